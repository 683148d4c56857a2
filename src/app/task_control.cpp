#include "app/task_control.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/front_end.h"
#include "log/run_log.h"
#include "store/db_session.h"
#include "store/instance_registry.h"
#include "app/task_host.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kPauseFailed[] = "暂停失败！";
constexpr char kRunLimit[] = "同时运行的任务最多为5个，请暂停其他的任务完成后再继续该任务！";
constexpr char kContinueFailed[] = "继续任务失败！";
constexpr char kDeleteRunning[] = "此任务正在执行中，确定删除吗？";
constexpr char kDeleteTask[] = "确定删除此任务吗？";
constexpr char kDeletePicturesFailed[] = "删除图片记录失败！";
constexpr char kDeleteUrlsFailed[] = "删除网址记录失败！";

// The live task behind an entry; none before its run has registered it, or after it ended.
std::shared_ptr<CrawlTask> TaskOf(TaskHost& host, const TaskEntry& entry) {
  return host.FindTask(entry.id);
}

// Wakes a paused task so that it can wind down after a delete; takes no run slot.
void ResumeForDelete(TaskHost& host, TaskId id, const std::shared_ptr<CrawlTask>& task) {
  host.task_list.SetStatus(id, TaskStatus::kWaiting);
  host.task_list.SetStatus(id, TaskStatus::kRunning);
  if (!task) return;
  task->Resume();
}

// What a delete does once it has been confirmed: the slow part (a wait, the database rows).
void FinishDelete(TaskHost& host, const TaskEntry& entry, const std::shared_ptr<CrawlTask>& task,
                  DbSession& window_session) {
  if (entry.status == TaskStatus::kRunning || entry.status == TaskStatus::kPaused) {
    if (entry.status == TaskStatus::kPaused) {
      ResumeForDelete(host, entry.id, task);
      // Gives the woken threads a moment to leave their pause gates; the row stays visible
      // meanwhile, as the user expects.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    if (task) {
      const std::int32_t before = task->ActiveWorkers();
      host.StopTask(*task);
      WriteAppConsole(host, std::to_string(before));
      WriteAppConsole(host, std::to_string(task->ActiveWorkers()));
    }
  } else if (entry.status == TaskStatus::kWaiting) {
    // A waiting task may already have its task object: a paused task whose continue waits for a
    // run slot, or a task between its initialisation and its run. Without its row it must not
    // run on unseen, so it is stopped; one that is paused passes its pause gate to end.
    if (task) host.StopTask(*task);
    host.delayed_queue.Walk([&entry](TaskParams& record, bool& stop) {
      if (record.task_id != entry.id) return false;
      stop = true;
      return true;
    });
  }

  {
    std::lock_guard lock(host.window_session_mutex);
    DeleteTaskRecords(window_session, entry.url, host.messages());
  }
  host.task_list.Remove(entry.id);
}

}  // namespace

TaskMenuState MenuStateFor(TaskHost& host, TaskId id) {
  TaskMenuState state{false, false, false};
  const std::optional<TaskEntry> entry = host.task_list.Find(id);
  if (!entry) return state;
  state.remove = true;
  state.pause = entry->status == TaskStatus::kRunning;
  state.resume = entry->status == TaskStatus::kPaused;
  return state;
}

void PauseTask(TaskHost& host, TaskId id) {
  const std::optional<TaskEntry> entry = host.task_list.Find(id);
  if (!entry) return;
  host.task_list.SetStatus(id, TaskStatus::kPaused);
  auto task = TaskOf(host, *entry);
  if (!task) {
    host.messages().ShowMessage(kPauseFailed);
    return;
  }
  task->Pause();
  task->GiveBackRunSlot(host.run_slots);
}

void ContinueTask(TaskHost& host, TaskId id) {
  const std::optional<TaskEntry> entry = host.task_list.Find(id);
  if (!entry) return;
  // The task is read now, when the command is given.
  std::weak_ptr<CrawlTask> weak_task = TaskOf(host, *entry);
  const bool has_task = !weak_task.expired();

  host.StartOwnedThread([&host, id, weak_task, has_task] {
    if (host.run_slots.Free() == 0 || host.task_list.CountStatus(TaskStatus::kRunning) >= kMaxRunningTasks) {
      host.messages().PostMessage(kRunLimit);
      return;
    }
    if (!has_task) {
      host.messages().PostMessage(kContinueFailed);
      return;
    }
    host.task_list.SetStatus(id, TaskStatus::kWaiting);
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
    host.task_list.SetStatus(id, TaskStatus::kRunning);
    task->Resume();
  });
}

bool DeleteTask(TaskHost& host, TaskId id, DbSession& window_session, RunMode mode, std::function<void()> done) {
  const std::optional<TaskEntry> entry = host.task_list.Find(id);
  if (!entry) return false;
  std::string key = "delete ";
  key += std::to_string(id);
  if (!host.MarkBusy(key)) return false;  // this task is being deleted already

  // Every delete asks: a finished task's rows and its place in the list cannot be had back.
  const bool live = entry->status == TaskStatus::kRunning || entry->status == TaskStatus::kPaused;
  if (!host.messages().AskYesNo(live ? kDeleteRunning : kDeleteTask)) {
    host.ClearBusy(key);
    return false;
  }
  // The task is read now, when the command is given.
  auto task = TaskOf(host, *entry);
  host.Run(mode, [&host, entry = *entry, task, &window_session, key, done = std::move(done)] {
    FinishDelete(host, entry, task, window_session);
    host.ClearBusy(key);
    if (done) done();
  });
  return true;
}

void DeleteTaskRecords(DbSession& window_session, const std::string& start_url, MessageSink& messages) {
  if (!window_session.ConnectFromConfig()) return;
  // The address comes from the user: it is bound, never pasted into the statement.
  // Only this instance's rows: another program on the same server database may crawl the same
  // address.
  if (!window_session.Execute("DELETE FROM t_Picture WHERE InstanceId = ? AND RootUrl = ?",
                              {CurrentInstanceId(), start_url}))
    messages.PostMessage(kDeletePicturesFailed);
  if (!window_session.Execute("DELETE FROM t_Url WHERE InstanceId = ? AND RootUrl = ?",
                              {CurrentInstanceId(), start_url}))
    messages.PostMessage(kDeleteUrlsFailed);
}

bool ExitNeedsConfirmation(TaskHost& host) {
  return !host.delayed_queue.Empty() || !host.waiting_queue.Empty() || host.running_tasks.load() != 0;
}

}  // namespace vantrel
