#include "crawl/task_thread.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "discovery/url_collector.h"
#include "discovery/url_filters.h"
#include "log/run_log.h"
#include "pictures/keyword_classification.h"
#include "net/page_fetcher.h"
#include "net/proxy_pool.h"
#include "crawl/sub_page_worker.h"
#include "crawl/task_helpers.h"
#include "app/task_host.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kDbConnectFailed, "连接数据库失败！")
VANTREL_GBK_TEXT(kStartPageFailed, "获取源码失败！")
VANTREL_GBK_TEXT(kTaskOver, "任务结束！")
VANTREL_GBK_TEXT(kFolderFailed, "创建保存图片的文件夹失败:")
VANTREL_GBK_TEXT(kRunTimeOver, "任务执行时间已到")
VANTREL_GBK_TEXT(kCapacityFull, "数据抓取容量已满！")
VANTREL_GBK_TEXT(kAnalyseBegin, "开始分析网址源码...")
VANTREL_GBK_TEXT(kAnalyseEnd, "分析网址源码结束")
VANTREL_GBK_TEXT(kLoopEnter, "进入任务循环...")
VANTREL_GBK_TEXT(kLoop1, "正在进行任务循环1...")
VANTREL_GBK_TEXT(kLoop2, "正在进行任务循环2...")
VANTREL_GBK_TEXT(kLoop25, "正在进行任务循环2.5...")
VANTREL_GBK_TEXT(kLoop29, "正在进行任务循环2.9...")
VANTREL_GBK_TEXT(kLoop3, "正在进行任务循环3...")
VANTREL_GBK_TEXT(kLoopLeave, "结束任务循环")
VANTREL_GBK_TEXT(kEndEnter, "进入任务结束...")
VANTREL_GBK_TEXT(kEndDone, "结束任务")

void ConsoleAndPanel(CrawlTask& task, const std::string& text) {
  WriteTaskConsole(task, text);
  AppendLogPanel(task, text);
}

void EmptyPending(CrawlTask& task) {
  EventLock lock(task.pending_lock);
  task.pending.clear();
}

// Sets up everything a task needs before its run that may fail: the database session, the
// keyword list, the proxy pool and the console switch.
void InitialiseTask(TaskHost& host, CrawlTask& task) {
  if (!task.db.ConnectFromConfig()) {
    // The task thread waits until the message is closed; the task then runs on without its
    // database, keywords or proxy pool.
    host.messages().ShowMessage(kDbConnectFailed());
  } else {
    LoadKeywordList(task);
    LoadProxyPool(task);
    if (ReadConsoleSwitch() == "true") {
      task.console_enabled.store(true);
      host.console().Open();
    }
  }
  task.console = &host.console();
}

bool RunTimeOver(std::int64_t end_time, std::int64_t now) { return end_time != 0 && now >= end_time; }

}  // namespace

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
  task->holds_run_slot.store(true);
  InitialiseTask(host, *task);
  const std::int32_t handle = host.RegisterTask(task);
  // A task that registers after the program began to close missed the shutdown's stop: it stops
  // itself, so closing never waits for a whole crawl.
  if (host.ShuttingDown()) host.StopTask(*task);
  host.task_list.SetHandle(task->task_id, handle);

  PrepareSaveFolder(*task);
  RunTask(*task);
  host.AddTaskLosses(task->root_url, {task->failed_saves.load(), task->failed_records.load()});

  host.UnregisterTask(handle);
  // A command may still hold the task for a moment; the last holder destroys it, and the
  // workers are already joined.
  task.reset();
  host.running_tasks.fetch_sub(1);
}

bool PrepareSaveFolder(CrawlTask& task) {
  std::string name = task.root_url.size() > 7 ? task.root_url.substr(7) : std::string();
  name = ToSafeFileName(name);
  const std::string base = task.folder_path.empty() ? std::string(".") : task.folder_path;
  if (!task.save_folder.empty())
    task.save_folder = task.save_folder + (task.save_folder.back() == '/' ? "" : "/") + name;
  else
    task.save_folder = "./" + name;
  // Folder names are written in UTF-8 on this system; the save folder keeps its own bytes.
  const std::string disk_name = GbkToUtf8(name);
  task.folder_path = base + (base.back() == '/' ? "" : "/") + disk_name;

  if (task.folder_fd >= 0) ::close(task.folder_fd);
  task.folder_fd = -1;
  task.folder_opened = true;
  const auto fail = [&task] {
    ShowMessageAsync(task, kFolderFailed() + task.save_folder);
    return false;
  };
  // The task folder is one level inside the save folder: "", "." and ".." would name the save
  // folder or the one above it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return fail();

  // The save folder the user chose may be a link; below it nothing is followed, so a link
  // planted as the task folder cannot send pictures elsewhere.
  const int base_fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return fail();
  if (::mkdirat(base_fd, disk_name.c_str(), 0777) != 0 && errno != EEXIST) {
    ::close(base_fd);
    return fail();
  }
  task.folder_fd = OpenFolderNoFollow(base_fd, disk_name);
  const bool link = task.folder_fd < 0 && IsLinkAt(base_fd, disk_name);
  ::close(base_fd);
  if (link) {
    AppendLogFile(kFolderIsLink() + task.save_folder);
    AppendLogPanel(task, kFolderIsLink() + task.save_folder);
  }
  if (task.folder_fd < 0) return fail();
  return true;
}

void RunTask(CrawlTask& task) {
  TaskHost& host = *task.host;

  UrlParts parts;
  ParseUrl(task.root_url, parts);
  task.domain = parts.host;

  // The page fetched when the task was added (or came due) is not asked for again.
  std::string source = std::move(task.start_page);
  if (source.empty() && !FetchPageSource(task.CurrentProxy(), task.root_url, source, task.connections)) {
    host.messages().ShowMessage(kStartPageFailed());
    AppendLogPanel(task, kTaskOver());
    task.EndRun(host.run_slots);
    return;
  }

  FindTaskRow(task);
  if (task.list_row.load() == -1) {
    // The row was deleted (or the task stopped) while the task waited for its slot.
    task.EndRun(host.run_slots);
    return;
  }
  if (!task.stopped.load()) {
    host.task_list.SetStatus(task.task_id, TaskStatus::kRunning);
    host.task_list.SetPictures(task.task_id, 0);
  }

  task.domain = TaskDomainOf(parts.host);

  PageEntry seed;
  seed.url = task.root_url;
  seed.depth = 1;
  seed.site_domain = task.domain;
  seed.root_url = task.root_url;
  RecordSubUrl(task, task.root_url, seed);

  ConsoleAndPanel(task, kAnalyseBegin());
  CollectUrls(task, source, seed, parts);
  ConsoleAndPanel(task, kAnalyseEnd());
  ConsoleAndPanel(task, kLoopEnter());
  source.clear();
  source.shrink_to_fit();

  while (true) {
    WriteTaskConsole(task, kLoop1());
    {
      std::int64_t saved;
      {
        EventLock lock(task.picture_save_lock);
        saved = task.bytes_saved;
      }
      if (saved >= task.capacity) {
        EmptyPending(task);
        task.end_reason.store(EndReason::kCapacity);
        break;
      }
    }
    WriteTaskConsole(task, kLoop2());
    if (RunTimeOver(task.end_time, host.Now())) {
      EmptyPending(task);
      task.end_reason.store(EndReason::kTimeOver);
      break;
    }
    PauseGate(task);
    WriteTaskConsole(task, kLoop25());

    // A stopped task gives up waiting for a worker slot at once instead of waiting for a worker
    // to end; it leaves the loop below exactly as when the slot had been taken.
    const bool took_slot = task.worker_slots.TakeUnless([&task] { return task.stopped.load(); });
    if (took_slot) task.active_workers.fetch_add(1);
    WriteTaskConsole(task, kLoop29());
    if (task.stopped.load()) {
      if (took_slot) {
        task.worker_slots.Give();
        task.active_workers.fetch_sub(1);
      }
      WriteTaskConsoleNumber(task, task.active_workers.load());
      break;
    }
    WriteTaskConsole(task, kLoop3());

    PageEntry entry;
    bool wait_for_workers = false;
    {
      EventLock lock(task.pending_lock);
      if (task.pending.empty()) {
        task.worker_slots.Give();
        // Only an empty list with no worker left ends the run: a worker still visiting a page
        // may yet find sub-pages, and they are crawled rather than thrown away.
        if (task.active_workers.fetch_sub(1) == 1) {
          task.end_reason.store(EndReason::kNone);
          break;
        }
        wait_for_workers = true;
      } else {
        entry = task.pending.PopFront();
      }
    }
    if (wait_for_workers) {
      // Look again once a worker has ended (or the task is stopped).
      while (!task.worker_ended.WaitFor(std::chrono::milliseconds(200)) && !task.stopped.load()) {
      }
      continue;
    }
    // The worker owns the slot taken above from here on.
    task.StartWorker([&task, entry = std::move(entry)]() mutable { SubPageWorker(task, std::move(entry)); });
  }

  ConsoleAndPanel(task, kLoopLeave());

  // The run ends as soon as its last worker has ended.
  task.JoinWorkers();
  // Writes still waiting to be committed are committed now, so every loss is in the log before
  // the status says the run has ended.
  task.db.FlushWrites();
  ReportLostWrites(task);

  FindTaskRow(task);
  const bool stopped = task.stopped.load();
  switch (task.end_reason.load()) {
    case EndReason::kNone:  // the page list ran empty
      if (!stopped) host.task_list.SetStatus(task.task_id, TaskStatus::kFinished);
      break;
    case EndReason::kTimeOver:
      if (!stopped) host.task_list.SetStatus(task.task_id, TaskStatus::kStopped);
      ShowMessageAsync(task, kRunTimeOver());
      break;
    case EndReason::kCapacity:
      if (!stopped) host.task_list.SetStatus(task.task_id, TaskStatus::kFinished);
      ShowMessageAsync(task, kCapacityFull());
      break;
  }
  AppendLogPanel(task, kEndEnter());

  task.stopped.store(true);
  {
    EventLock lock(task.pending_lock, std::chrono::milliseconds(2000));
    if (lock.owns()) task.pending.clear();
  }
  task.EndRun(host.run_slots);
  ConsoleAndPanel(task, kEndDone());
}

}  // namespace vantrel
