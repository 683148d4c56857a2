#include "app/task_host.h"

#include <ctime>

#include "crawl/task_thread.h"

namespace vantrel {

TaskHost::TaskHost(MessageSink& messages, ConsoleSink& console)
    : messages_(messages), console_(console) {}

TaskHost::~TaskHost() { Shutdown(); }

std::int64_t TaskHost::Now() const {
  std::lock_guard lock(clock_mutex_);
  if (clock_) return clock_();
  return static_cast<std::int64_t>(std::time(nullptr));
}

void TaskHost::SetClock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(clock_mutex_);
  clock_ = std::move(clock);
}

void TaskHost::RegisterTask(const std::shared_ptr<CrawlTask>& task) {
  std::lock_guard lock(registry_mutex_);
  registry_[task->Id()] = task;
}

std::shared_ptr<CrawlTask> TaskHost::FindTask(TaskId id) const {
  std::lock_guard lock(registry_mutex_);
  auto it = registry_.find(id);
  return it == registry_.end() ? nullptr : it->second;
}

void TaskHost::UnregisterTask(TaskId id) {
  std::lock_guard lock(registry_mutex_);
  auto it = registry_.find(id);
  if (it == registry_.end()) return;
  // The task thread unregisters after its workers are joined: nobody writes these any more.
  ended_[id] = {it->second->PagesVisited(), it->second->BytesSaved()};
  registry_.erase(it);
}

std::optional<TaskHost::FinalFigures> TaskHost::EndedTaskFigures(TaskId id) const {
  std::lock_guard lock(registry_mutex_);
  auto it = ended_.find(id);
  if (it == ended_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::shared_ptr<CrawlTask>> TaskHost::LiveTasks() const {
  std::lock_guard lock(registry_mutex_);
  std::vector<std::shared_ptr<CrawlTask>> tasks;
  for (const auto& [id, task] : registry_) tasks.push_back(task);
  return tasks;
}

void TaskHost::AddTaskLosses(const std::string& root_url, const TaskLosses& losses) {
  std::lock_guard lock(registry_mutex_);
  TaskLosses& total = losses_[root_url];
  total.failed_saves += losses.failed_saves;
  total.failed_records += losses.failed_records;
  total.unfetched_pages += losses.unfetched_pages;
  total.unfetched_pictures += losses.unfetched_pictures;
  total.already_saved += losses.already_saved;
  for (const auto& [reason, count] : losses.unfetched_by_reason) total.unfetched_by_reason[reason] += count;
  total.robots_excluded += losses.robots_excluded;
  total.duplicates += losses.duplicates;
  total.filtered += losses.filtered;
}

TaskHost::TaskLosses TaskHost::LossesOf(const std::string& root_url) const {
  std::lock_guard lock(registry_mutex_);
  auto it = losses_.find(root_url);
  return it == losses_.end() ? TaskLosses{} : it->second;
}

void TaskHost::ShowMessageAsync(const std::string& text) { messages_.PostMessage(text); }

void TaskHost::StartOwnedThread(std::function<void()> body) {
  std::lock_guard lock(threads_mutex_);
  ReapFinishedThreads();
  auto done = std::make_shared<std::atomic<bool>>(false);
  OwnedThread owned;
  owned.done = done;
  owned.thread = std::thread([body = std::move(body), done] {
    body();
    done->store(true);
  });
  threads_.push_back(std::move(owned));
}

void TaskHost::Run(RunMode mode, std::function<void()> body) {
  if (mode == RunMode::kWait)
    body();
  else
    StartOwnedThread(std::move(body));
}

bool TaskHost::MarkBusy(const std::string& key) {
  std::lock_guard lock(busy_mutex_);
  return busy_.insert(key).second;
}

void TaskHost::ClearBusy(const std::string& key) {
  std::lock_guard lock(busy_mutex_);
  busy_.erase(key);
}

void TaskHost::ReapFinishedThreads() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskHost::StopTask(CrawlTask& task) {
  task.Stop();    // its threads waiting for a worker slot look at the flag again
  task.Resume();  // a paused task passes its gate to end
  run_slots.Wake();
}

void TaskHost::Shutdown() {
  shutting_down_.store(true);
  while (true) {
    for (const auto& task : LiveTasks()) StopTask(*task);
    run_slots.Wake();  // also the threads of tasks not yet registered
    std::list<OwnedThread> to_join;
    {
      std::lock_guard lock(threads_mutex_);
      to_join.swap(threads_);
    }
    if (to_join.empty()) break;
    for (auto& owned : to_join) owned.thread.join();
  }
}

bool TaskHost::HasTaskRow(TaskId task) const { return task_list.IndexOf(task) != -1; }

void TaskHost::ShowTaskStatus(TaskId task, TaskStatus status) { task_list.SetStatus(task, status); }

void TaskHost::ShowPictureCount(TaskId task, std::int32_t count) { task_list.SetPictures(task, count); }

void TaskHost::ShowTaskEnd(TaskId task, std::optional<TaskStatus> status, const TaskLossCounts& losses,
                           const std::string& note) {
  task_list.SetEnd(task, status, losses, note);
}

void WriteAppConsole(TaskHost& host, const std::string& text) {
  if (!host.app_console_enabled.load()) return;
  host.console().Write(text + "\n");
}

void TaskHost::StartTaskThread() {
  StartOwnedThread([this] { TaskThreadProc(*this); });
}

void TaskThreadProc(TaskHost& host) {
  if (host.waiting_queue.Empty() || host.ShuttingDown()) return;
  // Closing the program must never leave a thread waiting here for a slot.
  if (!host.run_slots.TakeUnless([&host] { return host.ShuttingDown(); })) return;
  host.running_tasks.fetch_add(1);

  auto record = host.waiting_queue.TakeHead();
  if (!record) {
    // Every started thread normally finds its record; a queue emptied meanwhile ends quietly.
    host.run_slots.Give();
    host.running_tasks.fetch_sub(1);
    return;
  }

  auto task = std::make_shared<CrawlTask>(*record, record->use_block_markers);
  task->HoldRunSlot();
  InitialiseTask(*task);
  host.RegisterTask(task);
  // A task that registers after the program began to close missed the shutdown's stop: it stops
  // itself, so closing never waits for a whole crawl.
  if (host.ShuttingDown()) host.StopTask(*task);

  PrepareSaveFolder(*task);
  RunTask(*task);
  host.AddTaskLosses(task->RootUrl(), {task->FailedSaves(), task->FailedRecords(), task->FailedPageFetches(),
                                       task->FailedPictureFetches(), task->AlreadySaved(), task->UnfetchedByReason(),
                                       task->RobotsExcluded(), task->Duplicates(), task->Filtered()});

  host.UnregisterTask(task->Id());
  // A command may still hold the task for a moment; the last holder destroys it, and the
  // workers are already joined.
  task.reset();
  host.running_tasks.fetch_sub(1);
  host.task_thread_ended.Signal();
}

}  // namespace vantrel
