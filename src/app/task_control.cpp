#include "app/task_control.h"

#include <chrono>
#include <cstdlib>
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
  task->Pause();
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
      return host.ShuttingDown() || !task || task->Stopped();
    });
    if (!took) return;
    auto task = weak_task.lock();
    if (!task || !task->AdoptRunSlot(host.run_slots)) {
      if (!task) host.run_slots.Give();
      return;
    }
    host.task_list.SetCellByUrl(url, kColStatus, kStatusRunning());
    task->Resume();
  });
}

void ResumeForDelete(TaskHost& host, int row) {
  if (!RowExists(host, row)) return;
  host.task_list.SetCell(row, kColStatus, kStatusWaiting());
  host.task_list.SetCell(row, kColStatus, kStatusRunning());
  auto task = TaskOfRow(host, row);
  if (!task) return;
  task->Resume();
}

void DeleteTask(TaskHost& host, int row, DbSession& window_session) {
  if (!RowExists(host, row)) return;
  const std::string status = host.task_list.GetCell(row, kColStatus);
  const std::string url = host.task_list.GetCell(row, kColUrl);

  if (status == kStatusRunning() || status == kStatusPaused()) {
    if (!host.messages().AskYesNo(kDeleteRunning())) return;
    if (status == kStatusPaused()) {
      ResumeForDelete(host, row);
      // Gives the woken threads a moment to leave their pause gates; the row stays visible
      // meanwhile, as the user expects.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    auto task = TaskOfRow(host, row);
    if (task) {
      const std::int32_t before = task->ActiveWorkers();
      // Threads of the task waiting for a worker slot or a run slot look at the stop flag again.
      task->Stop();
      host.run_slots.Wake();
      WriteAppConsole(host, std::to_string(before));
      WriteAppConsole(host, std::to_string(task->ActiveWorkers()));
    }
  } else if (status == kStatusWaiting()) {
    // A waiting row may already have its task object: a paused task whose continue waits for a
    // run slot, or a task between its initialisation and its run. Without its row it must not
    // run on unseen, so it is stopped; one that is paused passes its pause gate to end.
    if (auto task = TaskOfRow(host, row)) {
      task->Stop();
      host.run_slots.Wake();
    }
    host.delayed_queue.Walk([&url](TaskParams& record, bool& stop) {
      if (record.url != url) return false;
      stop = true;
      return true;
    });
  }

  DeleteTaskRecords(window_session, url, host.messages());
  const int current = host.task_list.FindRowByUrl(url);
  host.task_list.DeleteRow(current >= 0 ? current : row);
  host.task_list.Renumber();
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
