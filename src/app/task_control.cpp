#include "app/task_control.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <thread>

#include "base/front_end.h"
#include "log/run_log.h"
#include "store/db_session.h"
#include "app/task_host.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kPauseFailed, "暂停失败！")
VANTREL_GBK_TEXT(kRunLimit, "同时运行的任务最多为5个，请暂停其他的任务完成后再继续该任务！")
VANTREL_GBK_TEXT(kContinueFailed, "继续任务失败！")
VANTREL_GBK_TEXT(kDeleteRunning, "此任务正在执行中，确定删除吗？")
VANTREL_GBK_TEXT(kDeletePicturesFailed, "删除图片记录失败！")
VANTREL_GBK_TEXT(kDeleteUrlsFailed, "删除网址记录失败！")

// The handle in column 5 ("%d"); 0 when the cell is empty or not a number.
std::int32_t HandleOfRow(TaskHost& host, int row) {
  const std::string cell = host.task_list.GetCell(row, kColHandle);
  return static_cast<std::int32_t>(std::atol(cell.c_str()));
}

std::shared_ptr<CrawlTask> TaskOfRow(TaskHost& host, int row) {
  const std::int32_t handle = HandleOfRow(host, row);
  return handle == 0 ? nullptr : host.FindTask(handle);
}

bool RowExists(TaskHost& host, int row) { return row >= 0 && row < host.task_list.RowCount(); }

}  // namespace

TaskMenuState MenuStateForRow(TaskHost& host, int row) {
  TaskMenuState state{false, false, false};
  if (!RowExists(host, row)) return state;
  const std::string status = host.task_list.GetCell(row, kColStatus);
  state.remove = true;
  if (status == kStatusRunning())
    state.pause = true;
  else if (status == kStatusPaused())
    state.resume = true;
  return state;
}

void PauseTask(TaskHost& host, int row) {
  if (!RowExists(host, row)) return;
  host.task_list.SetCell(row, kColStatus, kStatusPaused());
  auto task = TaskOfRow(host, row);
  if (!task) {
    host.messages().ShowMessage(kPauseFailed());
    return;
  }
  task->paused.store(true);
  task->GiveBackRunSlot(host.run_slots);
}

void ContinueTask(TaskHost& host, int row) {
  if (!RowExists(host, row)) return;
  // The row is read now: by the time the thread runs, a delete may have moved the rows.
  const std::string url = host.task_list.GetCell(row, kColUrl);
  const std::int32_t handle = HandleOfRow(host, row);
  std::weak_ptr<CrawlTask> weak_task;
  if (handle != 0) weak_task = host.FindTask(handle);
  const bool has_task = handle != 0 && !weak_task.expired();

  host.StartOwnedThread([&host, url, weak_task, has_task] {
    if (host.run_slots.Free() == 0 || host.task_list.CountStatus(kStatusRunning()) >= kMaxRunningTasks) {
      host.messages().ShowMessage(kRunLimit());
      return;
    }
    if (!has_task) {
      host.messages().ShowMessage(kContinueFailed());
      return;
    }
    host.task_list.SetCellByUrl(url, kColStatus, kStatusWaiting());
    const bool took = host.run_slots.TakeUnless([&] {
      auto task = weak_task.lock();
      return host.ShuttingDown() || !task || task->stopped.load();
    });
    if (!took) return;
    auto task = weak_task.lock();
    if (!task || !task->AdoptRunSlot(host.run_slots)) {
      if (!task) host.run_slots.Give();
      return;
    }
    host.task_list.SetCellByUrl(url, kColStatus, kStatusRunning());
    task->paused.store(false);
    task->continue_event.Signal();
  });
}

namespace {

// Wakes a paused task so that it can wind down after a delete; takes no run slot. The row is
// found by its address, as the rows may have moved since the command was given.
void ResumeForDelete(TaskHost& host, const std::string& url, const std::shared_ptr<CrawlTask>& task) {
  host.task_list.SetCellByUrl(url, kColStatus, kStatusWaiting());
  host.task_list.SetCellByUrl(url, kColStatus, kStatusRunning());
  if (!task) return;
  task->paused.store(false);
  task->continue_event.Signal();
}

// What a delete does once it has been confirmed: the slow part (a wait, the database rows).
void FinishDelete(TaskHost& host, const std::string& url, const std::string& status,
                  const std::shared_ptr<CrawlTask>& task, DbSession& window_session) {
  if (status == kStatusRunning() || status == kStatusPaused()) {
    if (status == kStatusPaused()) {
      ResumeForDelete(host, url, task);
      // Gives the woken threads a moment to leave their pause gates; the row stays visible
      // meanwhile, as the user expects.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    if (task) {
      const std::int32_t before = task->active_workers.load();
      task->stopped.store(true);
      // Threads of the task waiting for a worker slot or a run slot look at the stop flag again.
      task->worker_slots.Wake();
      host.run_slots.Wake();
      WriteAppConsole(host, std::to_string(before));
      WriteAppConsole(host, std::to_string(task->active_workers.load()));
    }
  } else if (status == kStatusWaiting()) {
    // A waiting row may already have its task object: a paused task whose continue waits for a
    // run slot, or a task between its initialisation and its run. Without its row it must not
    // run on unseen, so it is stopped; one that is paused passes its pause gate to end.
    if (task) {
      task->stopped.store(true);
      task->worker_slots.Wake();
      host.run_slots.Wake();
    }
    host.delayed_queue.Walk([&url](TaskParams& record, bool& stop) {
      if (record.url != url) return false;
      stop = true;
      return true;
    });
  }

  {
    std::lock_guard lock(host.window_session_mutex);
    DeleteTaskRecords(window_session, url, host.messages());
  }
  const int current = host.task_list.FindRowByUrl(url);
  if (current >= 0) host.task_list.DeleteRow(current);
  host.task_list.Renumber();
}

}  // namespace

bool DeleteTask(TaskHost& host, int row, DbSession& window_session, RunMode mode, std::function<void()> done) {
  if (!RowExists(host, row)) return false;
  const std::string status = host.task_list.GetCell(row, kColStatus);
  const std::string url = host.task_list.GetCell(row, kColUrl);
  std::string key = "delete ";
  key += url;
  if (!host.MarkBusy(key)) return false;  // this task is being deleted already

  if ((status == kStatusRunning() || status == kStatusPaused()) && !host.messages().AskYesNo(kDeleteRunning())) {
    host.ClearBusy(key);
    return false;
  }
  // The task is read now, when the command is given.
  auto task = TaskOfRow(host, row);
  host.Run(mode, [&host, url, status, task, &window_session, key, done = std::move(done)] {
    FinishDelete(host, url, status, task, window_session);
    host.ClearBusy(key);
    if (done) done();
  });
  return true;
}

void DeleteTaskRecords(DbSession& window_session, const std::string& start_url, MessageSink& messages) {
  if (!window_session.ConnectFromConfig()) return;
  // The address comes from the user: it is bound, never pasted into the statement.
  if (!window_session.Execute("DELETE FROM t_Picture WHERE RootUrl = ?", {start_url}))
    messages.ShowMessage(kDeletePicturesFailed());
  if (!window_session.Execute("DELETE FROM t_Url WHERE RootUrl = ?", {start_url}))
    messages.ShowMessage(kDeleteUrlsFailed());
}

bool ExitNeedsConfirmation(TaskHost& host) {
  return !host.delayed_queue.Empty() || !host.waiting_queue.Empty() || host.running_tasks.load() != 0;
}

}  // namespace vantrel
