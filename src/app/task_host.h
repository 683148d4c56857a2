// The window as the core sees it: the task list, the delayed and waiting queues, the run slots
// and counts, the two log panels, the settings, and the front end's message and console sinks.
// The GUI, the headless front end and the tests each own one TaskHost and observe it; core threads
// never touch a widget.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/task_list.h"
#include "base/front_end.h"
#include "base/sync.h"
#include "crawl/crawl_task.h"
#include "crawl/task_owner.h"
#include "crawl/task_records.h"
#include "log/text_panel.h"

namespace vantrel {

inline constexpr int kMaxRunningTasks = 5;

// Where a command runs its slow part (a page fetch, a database delete, a wait): on the caller's
// thread, which waits for it (the headless program, the tests), or on a thread the host owns, so
// that a window's thread goes back to its events at once.
enum class RunMode { kWait, kInBackground };

class TaskHost final : public TaskOwner {
 public:
  TaskHost(MessageSink& messages, ConsoleSink& console);
  ~TaskHost();  // stops and joins every task thread and every thread it started
  TaskHost(const TaskHost&) = delete;
  TaskHost& operator=(const TaskHost&) = delete;

  TaskList task_list;
  FifoQueue<TaskParams> delayed_queue;
  FifoQueue<TaskParams> waiting_queue;
  SlotCounter run_slots{kMaxRunningTasks};  // Free() is the free run-slot count
  std::atomic<int> running_tasks{0};
  // Signalled each time a task thread has ended (after running_tasks counts it out), for a front
  // end that waits for the end of the run.
  AutoResetEvent task_thread_ended{false};
  TextPanel log_panel{kPanelKeptLines};
  TextPanel url_panel{kPanelKeptLines};
  TaskSettings settings;  // written by the settings dialog, copied by task start
  std::atomic<bool> app_console_enabled{false};
  // Set while a scheduler tick checks its due tasks (their start pages are fetched, a failure
  // message may be open); ticks meanwhile return at once.
  std::atomic<bool> scheduler_busy{false};
  // Held by a delete while it deletes database rows through the window's session, so two
  // deletes in the background never use that session at once.
  std::mutex window_session_mutex;

  MessageSink& messages() { return messages_; }
  ConsoleSink& console() { return console_; }

  // Seconds since 1970; replaceable so tests need not wait real hours.
  std::int64_t Now() const override;
  void SetClock(std::function<std::int64_t()> clock);

  // Live tasks by their task id, so an id read from the list can never reach a destroyed object.
  // A task is registered by its task thread for its run (a continue resumes the same object).
  void RegisterTask(const std::shared_ptr<CrawlTask>& task);
  std::shared_ptr<CrawlTask> FindTask(TaskId id) const;  // null before its run and after it
  void UnregisterTask(TaskId id);
  std::vector<std::shared_ptr<CrawlTask>> LiveTasks() const;
  // What a task had done when it was unregistered (its workers joined, its object about to go),
  // for progress lines drawn after the task ended; nothing for a task still live or unknown.
  struct FinalFigures {
    std::int32_t pages_visited = 0;
    std::int64_t bytes_saved = 0;
  };
  std::optional<FinalFigures> EndedTaskFigures(TaskId id) const;

  // What a task's runs lost, by start address: pictures that could not be saved and database
  // writes that failed (local losses), pages and pictures their servers did not give; and the
  // pictures found in place from an earlier run, and what robots.txt kept out. Kept after the task has ended, for the headless
  // crawl's final table and exit status.
  struct TaskLosses {
    std::int64_t failed_saves = 0;
    std::int64_t failed_records = 0;
    std::int64_t unfetched_pages = 0;
    std::int64_t unfetched_pictures = 0;
    std::int64_t already_saved = 0;
    std::map<std::string, std::int64_t> unfetched_by_reason;  // pages and pictures together
    std::int64_t robots_excluded = 0;  // pages and pictures robots.txt kept out (no loss)
    std::int64_t duplicates = 0;  // pictures whose content the run had saved already
    std::int64_t filtered = 0;    // pictures the size filters left out (no loss)
  };
  void AddTaskLosses(const std::string& root_url, const TaskLosses& losses);
  TaskLosses LossesOf(const std::string& root_url) const;

  // Posts the text to the front end as a message box; the caller goes on at once and no thread
  // waits for the box to be closed.
  void ShowMessageAsync(const std::string& text) override;
  // Starts one task thread (TaskThreadProc) owned by the host.
  void StartTaskThread();
  // Runs `body` on a thread owned by the host (joined at shutdown).
  void StartOwnedThread(std::function<void()> body);
  // Runs `body` now on the caller's thread (kWait) or on a thread owned by the host.
  void Run(RunMode mode, std::function<void()> body);

  // Keys of the commands now in flight in the background (a start address being checked, a task
  // being deleted), so a second press for the same one is ignored. Any thread.
  bool MarkBusy(const std::string& key);  // false when it is busy already
  void ClearBusy(const std::string& key);

  // Stops a task for good: sets its stop flag, lets a paused one through its pause gate, and
  // wakes its threads that wait for a worker slot and every thread waiting for a run slot, so each
  // of them looks at the stop flag at once. The run itself ends on its task thread, which gives
  // back the run slot if the task holds one. Any thread.
  void StopTask(CrawlTask& task);

  // Stops every live task (StopTask), wakes paused ones and threads waiting for a run
  // slot, and joins every thread the host started. Safe to call more than once.
  void Shutdown();
  // Also true once the flag given to SetStopSignal is set (a signal handler may set it), so that
  // transfers and start checks end before Shutdown is called.
  bool ShuttingDown() const override {
    return shutting_down_.load() || (stop_signal_ != nullptr && stop_signal_->load());
  }
  // A flag that, once set, counts as the program shutting down. Set before any task starts.
  void SetStopSignal(const std::atomic<bool>* flag) { stop_signal_ = flag; }

  // --- TaskOwner: what a running task asks of its window ---
  void ShowMessage(const std::string& text) override { messages_.PostMessage(text); }
  ConsoleSink& Console() override { return console_; }
  TextPanel& LogPanel() override { return log_panel; }
  TextPanel& UrlPanel() override { return url_panel; }
  SlotCounter& RunSlots() override { return run_slots; }
  bool HasTaskRow(TaskId task) const override;
  void ShowTaskStatus(TaskId task, TaskStatus status) override;
  void ShowPictureCount(TaskId task, std::int32_t count) override;
  void ShowTaskEnd(TaskId task, std::optional<TaskStatus> status, const TaskLossCounts& losses,
                   const std::string& note) override;

 private:
  void ReapFinishedThreads();

  MessageSink& messages_;
  ConsoleSink& console_;

  mutable std::mutex clock_mutex_;
  std::function<std::int64_t()> clock_;

  mutable std::mutex registry_mutex_;
  std::map<TaskId, std::shared_ptr<CrawlTask>> registry_;
  std::map<TaskId, FinalFigures> ended_;  // under registry_mutex_
  std::map<std::string, TaskLosses> losses_;  // under registry_mutex_

  struct OwnedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex busy_mutex_;
  std::set<std::string> busy_;
  std::mutex threads_mutex_;
  std::list<OwnedThread> threads_;
  std::atomic<bool> shutting_down_{false};
  const std::atomic<bool>* stop_signal_ = nullptr;
};

// Body of a task thread: waits for a run slot, takes the head of the waiting queue, builds,
// registers and runs its task, and unregisters it when the run is over.
void TaskThreadProc(TaskHost& host);

// Text + LF on the console when the window's console switch is on.
void WriteAppConsole(TaskHost& host, const std::string& text);

}  // namespace vantrel
