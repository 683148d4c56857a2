// The running task: one object per task that holds a run slot, created and destroyed by its task
// thread. Every thread of the task (the task thread, its sub-page workers, the picture store)
// reaches it by reference; the commands reach it through its handle in the task host.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "store/db_session.h"
#include "net/connection_cache.h"
#include "crawl/pending_pages.h"
#include "base/sync.h"
#include "crawl/task_records.h"
#include "text/gbk.h"

namespace vantrel {

class ConsoleSink;

class CrawlTask {
 public:
  // Copies the parameters of the record; `use_block_markers` is the settings flag of the moment.
  CrawlTask(const TaskParams& record, bool use_block_markers)
      : max_depth(record.depth),
        proxy_mode(record.proxy_mode),
        capacity(record.capacity),
        host(record.main_window),
        task_id(record.task_id),
        save_folder(record.save_folder),
        folder_path(record.save_folder_path.empty() ? GbkToUtf8(record.save_folder) : record.save_folder_path),
        root_url(record.url),
        end_time(record.end_time),
        category(record.category),
        english(record.english),
        use_block_markers(use_block_markers),
        modern_pictures(record.modern_pictures),
        start_page(record.start_page),
        current_proxy_(record.proxy) {}
  CrawlTask(const CrawlTask&) = delete;
  CrawlTask& operator=(const CrawlTask&) = delete;
  // A worker still running would use the task after it is gone, so every one is joined first.
  ~CrawlTask() {
    JoinWorkers();
    if (folder_fd >= 0) ::close(folder_fd);
  }

  // --- parameters ---
  const std::int32_t max_depth;
  const ProxyMode proxy_mode;
  const std::int64_t capacity;
  TaskHost* const host;        // the window that shows the task's row
  const TaskId task_id;        // the task's entry in the host's task list
  std::string save_folder;     // becomes the task's own folder when the run begins
  // The same folder as the file system names it: the bytes it gave, which GBK may not hold.
  std::string folder_path;
  const std::string root_url;
  const std::int64_t end_time; // 0: no limit
  const std::string category;
  const std::int32_t english;
  const bool use_block_markers;
  const bool modern_pictures;
  // The start page fetched before the run (empty: the run fetches it); taken by the run.
  std::string start_page;

  // The proxy for page fetches (empty: direct). Read by every fetch while the proxy switch may
  // rewrite it, so it is copied out under its own small lock.
  std::string CurrentProxy() const {
    std::lock_guard lock(proxy_text_mutex_);
    return current_proxy_;
  }
  void SetCurrentProxy(const std::string& proxy) {
    std::lock_guard lock(proxy_text_mutex_);
    current_proxy_ = proxy;
  }

  // --- state of the run ---
  std::string domain;
  std::atomic<std::int32_t> list_row{-1};  // the place of the task's entry in the list (-1: gone)
  std::int64_t bytes_saved = 0;     // under picture_save_lock
  std::int32_t pictures_saved = 0;  // under picture_save_lock
  // The task's folder, opened when the run begins without following a link below the save
  // folder; pictures are written relative to it (-1: it could not be made). A task that never
  // prepared its folder opens save_folder as it stands at its first picture.
  int folder_fd = -1;
  bool folder_opened = false;  // under picture_save_lock once the run has begun
  // The start of the picture being downloaded (up to 1 MiB), kept between pictures so that its
  // memory is not taken and faulted in again for every picture; under picture_save_lock.
  std::string picture_start;
  std::atomic<EndReason> end_reason{EndReason::kNone};
  // What the run lost: pictures that could not be saved, and database writes of the task that
  // failed (as far as reported so far). A run that lost anything has not done its job, however
  // its status reads.
  std::atomic<std::int32_t> failed_saves{0};
  std::atomic<std::int64_t> failed_records{0};
  PendingPages pending;             // under pending_lock
  std::atomic<std::int32_t> active_workers{0};
  std::atomic<std::int32_t> pages_visited{0};  // pages fetched by the workers, for progress lines
  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> console_enabled{false};
  ConsoleSink* console = nullptr;   // the console output taken at initialisation
  std::vector<std::string> proxy_pool;
  std::int32_t proxy_index = 0;     // under proxy_lock
  std::vector<std::string> keywords;  // sub keywords of the category
  DbSession db;
  // Page and picture request handles kept between requests (keep-alive). Closed when the task is
  // destroyed, after its workers have been joined.
  ConnectionCache connections;

  // Handle in the task's list entry (0 until registered with the host).
  std::int32_t handle = 0;
  // Whether this task currently holds one of the host's run slots: a task gives a slot back
  // only when it holds one, so a paused task (which gave its slot back) that is deleted never
  // frees a slot another task holds.
  std::atomic<bool> holds_run_slot{false};

  // Gives the task's run slot back to `slots` if it holds one; true when it did.
  bool GiveBackRunSlot(SlotCounter& slots) {
    std::lock_guard lock(run_slot_mutex_);
    if (!holds_run_slot.load()) return false;
    holds_run_slot.store(false);
    slots.Give();
    return true;
  }
  // Records a slot just taken from `slots` for this task. Once the run has ended the slot goes
  // straight back and the result is false.
  bool AdoptRunSlot(SlotCounter& slots) {
    std::lock_guard lock(run_slot_mutex_);
    if (run_ended_) {
      slots.Give();
      return false;
    }
    holds_run_slot.store(true);
    return true;
  }
  // The end of the run: gives the slot back if held, and no slot is adopted afterwards.
  void EndRun(SlotCounter& slots) {
    std::lock_guard lock(run_slot_mutex_);
    run_ended_ = true;
    if (holds_run_slot.load()) {
      holds_run_slot.store(false);
      slots.Give();
    }
  }

  // Worker threads of the task. Only the task thread starts them; finished ones are joined as
  // the run goes, so a long crawl keeps no pile of ended threads.
  void StartWorker(std::function<void()> body) {
    std::lock_guard lock(workers_mutex_);
    ReapWorkersLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([body = std::move(body), done] {
                          body();
                          done->store(true);
                        }),
                        done});
  }
  void ReapWorkers() {
    std::lock_guard lock(workers_mutex_);
    ReapWorkersLocked();
  }
  void JoinWorkers() {
    std::list<WorkerThread> all;
    {
      std::lock_guard lock(workers_mutex_);
      all.swap(workers_);
    }
    for (auto& worker : all)
      if (worker.thread.joinable()) worker.thread.join();
  }
  std::size_t WorkerThreadCount() {
    std::lock_guard lock(workers_mutex_);
    return workers_.size();
  }

  // --- synchronisation ---
  SlotCounter worker_slots{5};
  std::mutex task_mutex;
  AutoResetEvent pending_lock{true};
  AutoResetEvent db_lock{true};
  AutoResetEvent picture_save_lock{true};
  AutoResetEvent proxy_lock{true};
  AutoResetEvent picture_url_lock{true};
  AutoResetEvent continue_event{false};  // the pause gate waits on it
  AutoResetEvent worker_ended{false};    // signalled by each worker after it gave its slot back

 private:
  struct WorkerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapWorkersLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  mutable std::mutex proxy_text_mutex_;
  std::string current_proxy_;
  std::mutex run_slot_mutex_;
  bool run_ended_ = false;
  std::mutex workers_mutex_;
  std::list<WorkerThread> workers_;
};

// The pause gate: while the task is paused, waits for the continue event and passes the signal
// on to the next waiting thread of the task once released. The paused flag is looked at again
// after every wake, so a signal left over from an earlier continue never lets a thread through a
// later pause; a stopped task (deleted, or the program closing) is let through so it can end.
inline void PauseGate(CrawlTask& task) {
  if (!task.paused.load()) return;
  while (task.paused.load() && !task.stopped.load())
    task.continue_event.WaitFor(std::chrono::milliseconds(200));
  task.continue_event.Signal();
}

}  // namespace vantrel
