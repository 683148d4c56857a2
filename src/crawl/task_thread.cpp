#include "crawl/task_thread.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/end_time.h"
#include "base/folders.h"
#include "base/front_end.h"
#include "crawl/loss_text.h"
#include "crawl/page_pipeline.h"
#include "crawl/task_helpers.h"
#include "crawl/page_recording.h"
#include "crawl/picture_index.h"
#include "log/run_log.h"
#include "net/page_fetcher.h"
#include "crawl/task_keywords.h"
#include "text/file_names.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kDbConnectFailed[] = "连接数据库失败！";
constexpr char kStartPageFailed[] = "获取源码失败！";
constexpr char kTaskOver[] = "任务结束！";
constexpr char kRunTimeOver[] = "任务执行时间已到";
constexpr char kCapacityFull[] = "数据抓取容量已满！";
constexpr char kRunFailed[] = "任务获取失败：";
constexpr char kRunPartial[] = "任务部分失败：";
constexpr char kNotSavedNote[] = "图片保存失败 ";
constexpr char kPicturesUnit[] = " 张";
constexpr char kSaveFolderLabel[] = "，保存位置：";
constexpr char kRecordsLostNote[] = "数据库记录写入失败 ";
constexpr char kRecordsUnit[] = " 条";
constexpr char kAnalyseBegin[] = "开始分析网址源码...";
constexpr char kAnalyseEnd[] = "分析网址源码结束";
constexpr char kLoopEnter[] = "进入任务循环...";
constexpr char kLoop1[] = "正在进行任务循环1...";
constexpr char kLoop2[] = "正在进行任务循环2...";
constexpr char kLoop25[] = "正在进行任务循环2.5...";
constexpr char kLoop29[] = "正在进行任务循环2.9...";
constexpr char kLoop3[] = "正在进行任务循环3...";
constexpr char kLoopLeave[] = "结束任务循环";
constexpr char kEndEnter[] = "进入任务结束...";
constexpr char kEndDone[] = "结束任务";

void EmptyPending(CrawlTask& task) {
  std::unique_lock lock(task.PendingLock());
  task.Pending().clear();
}

// Why a run that saved nothing failed, in the user's words: what was lost here and where.
std::string FailureNote(CrawlTask& task, const TaskLossCounts& losses) {
  std::string note;
  if (losses.failed_saves != 0)
    note += kNotSavedNote + std::to_string(losses.failed_saves) + kPicturesUnit + kSaveFolderLabel +
            task.Pictures().save_folder;
  if (losses.failed_records != 0) {
    if (!note.empty()) note += "；";
    note += kRecordsLostNote + std::to_string(losses.failed_records) + kRecordsUnit;
    const std::string reason = task.Records().LastWriteError();
    if (!reason.empty()) note += "（" + reason + "）";
  }
  return note;
}

// Shows how the run ended: stopped runs keep the status their stop gave them; a run that came to
// its end says whether it ended by a limit, lost something, or kept everything it found.
void ShowRunEnd(CrawlTask& task) {
  const TaskLossCounts losses{task.FailedSaves(), task.FailedRecords(), task.FailedPageFetches(),
                              task.FailedPictureFetches()};
  const EndReason reason = task.RunEndReason();
  if (reason == EndReason::kTimeOver) {
    task.Log().News(kRunTimeOver);
    task.ShowMessageAsync(kRunTimeOver);
  } else if (reason == EndReason::kCapacity) {
    task.Log().News(kCapacityFull);
    task.ShowMessageAsync(kCapacityFull);
  }
  TaskStatus status = TaskStatus::kFinished;
  std::string note;
  if (reason == EndReason::kTimeOver) {
    status = TaskStatus::kTimeUp;
  } else if (reason == EndReason::kCapacity) {
    status = TaskStatus::kCapacityReached;
  } else if (losses.Local() != 0 && task.PicturesSaved() == 0) {
    status = TaskStatus::kFailed;
    note = FailureNote(task, losses);
    const std::string line = std::string(kRunFailed) + note;
    task.Log().News(line);
    task.ShowMessageAsync(line);
  } else if (losses.Any()) {
    status = TaskStatus::kPartial;
    task.Log().News(kRunPartial + LossesDetail(losses));
  }
  // A stopped task (by the user, a full disk, its proxies) keeps the status its stop showed; its
  // losses are still shown.
  task.ShowEnd(task.Stopped() ? std::nullopt : std::optional<TaskStatus>(status), losses, note);
}

}  // namespace

void InitialiseTask(CrawlTask& task) {
  TaskOwner& owner = *task.owner_;
  if (!task.db_.ConnectFromConfig()) {
    // The message is posted; the task runs on without its database, keywords or proxy pool.
    owner.ShowMessage(kDbConnectFailed);
    task.log_.SetConsole(&owner.Console(), false);
    return;
  }
  LoadKeywordList(task);
  task.LoadProxyPool();
  const bool console = ReadConsoleSwitch() == "true";
  if (console) owner.Console().Open();
  task.log_.SetConsole(&owner.Console(), console);
}

bool PrepareSaveFolder(CrawlTask& task) {
  PictureState& pictures = task.pictures_;
  const std::string name = TaskFolderName(task.root_url_);
  const std::string base = pictures.folder_path.empty() ? std::string(".") : pictures.folder_path;
  // The save folder is made with its parents where it is missing (a first run into ~/Pictures/...).
  std::string reason;
  if (!MakeFolderWithParents(base, reason)) {
    task.ShowMessageAsync(FolderNotMadeMessage(pictures.save_folder.empty() ? base : pictures.save_folder, reason));
    return false;
  }
  if (!pictures.save_folder.empty()) {
    if (pictures.save_folder.back() != '/') pictures.save_folder += '/';
    pictures.save_folder += name;
  } else {
    pictures.save_folder = "./";
    pictures.save_folder += name;
  }
  // Folder names are written in UTF-8 on this system; the save folder keeps its own bytes.
  const std::string disk_name = std::string(name);
  pictures.folder_path = base;
  if (base.back() != '/') pictures.folder_path += '/';
  pictures.folder_path += disk_name;

  if (pictures.folder_fd >= 0) ::close(pictures.folder_fd);
  pictures.folder_fd = -1;
  pictures.folder_opened = true;
  const auto fail = [&task, &pictures](int error) {
    task.ShowMessageAsync(FolderNotMadeMessage(pictures.save_folder, FolderErrorReason(error)));
    return false;
  };
  // The task folder is one level inside the save folder: "", "." and ".." would name the save
  // folder or the one above it.
  if (!CanNameFolder(name)) return fail(EINVAL);

  // The save folder the user chose may be a link; below it nothing is followed, so a link
  // planted as the task folder cannot send pictures elsewhere.
  const int base_fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return fail(errno);
  if (::mkdirat(base_fd, disk_name.c_str(), 0777) != 0 && errno != EEXIST) {
    const int error = errno;
    ::close(base_fd);
    return fail(error);
  }
  pictures.folder_fd = OpenFolderNoFollow(base_fd, disk_name);
  const bool link = pictures.folder_fd < 0 && IsLinkAt(base_fd, disk_name);
  ::close(base_fd);
  if (link) {
    AppendLogFile(kFolderIsLink + pictures.save_folder);
    task.WaitWhilePaused();
    task.log_.Panel(kFolderIsLink + pictures.save_folder);
  }
  if (pictures.folder_fd < 0) return fail(link ? ELOOP : ENOTDIR);
  pictures.index_path = pictures.rules.index_path;
  if (pictures.rules.index_in_task_folder && pictures.index_path.empty())
    pictures.index_path = pictures.folder_path + "/" + kTaskIndexFileName;
  return true;
}

void RunTask(CrawlTask& task) {
  TaskOwner& owner = *task.owner_;

  UrlParts parts;
  ParseUrl(task.root_url_, parts);
  task.domain_ = parts.host;

  // The page fetched when the task was added (or came due), through the task's proxy, is not
  // asked for again.
  const std::string proxy = task.CurrentProxy();
  std::string source = std::move(task.start_page_);
  std::string served_from = std::move(task.start_page_served_from_);
  FetchReport report;
  if (source.empty() &&
      !FetchPageSource(proxy, task.root_url_, source, task.PageFetchContext(false), &served_from, &report)) {
    // The message names the page and, where the fetch knows it, why it failed.
    const std::string said =
        std::string(kStartPageFailed) + (report.lost() ? ShownReason(report.Reason()) : "") + " " + task.root_url_;
    if (report.lost()) {
      task.CountFailedPage(report.Reason());
      AppendLogFile(said);
    }
    owner.ShowMessage(said);
    task.WaitWhilePaused();
    task.log_.News(kTaskOver);
    task.EndRun(owner.RunSlots());
    return;
  }

  if (!task.HasRow()) {
    // The row was deleted (or the task stopped) while the task waited for its slot.
    task.EndRun(owner.RunSlots());
    return;
  }
  if (!task.Stopped()) {
    // Rows are written by address: a delete above this row may renumber the list meanwhile.
    task.ShowStatus(TaskStatus::kRunning);
    task.ShowPictureCount(0);
  }

  task.domain_ = TaskDomainOf(parts.host);

  PageEntry seed;
  seed.url = task.root_url_;
  seed.depth = 1;
  seed.site_domain = task.domain_;
  seed.root_url = task.root_url_;
  // Recorded, not queued: the page is analysed once, here.
  RecordStartPage(task, seed);
  seed.served_from = std::move(served_from);
  RecordServedAddress(task, seed);
  task.pages_visited_.fetch_add(1);
  // The pictures of the start page are downloaded on the picture threads too, while the pages it
  // links are fetched.
  const int connections = task.worker_slots_.Maximum();
  task.page_fetches_ = std::make_unique<JobPool>(connections);
  // Pictures of one server take at most a few threads while pictures of others wait.
  constexpr std::size_t kPictureThreadsPerServer = 3;
  task.picture_downloads_ = std::make_unique<JobPool>(connections, kPictureThreadsPerServer);
  task.pipelined_.store(true);
  task.Say(kAnalyseBegin);
  CollectUrls(task, source, seed);
  task.Say(kAnalyseEnd);
  task.Say(kLoopEnter);
  source.clear();
  source.shrink_to_fit();

  while (true) {
    task.log_.Console(kLoop1);
    task.ForgetUnfetchedPictures();
    if (task.CapacityReached()) {
      EmptyPending(task);
      task.SetRunEnd(EndReason::kCapacity);
      break;
    }
    task.log_.Console(kLoop2);
    if (task.EndTimeReached()) {
      EmptyPending(task);
      task.SetRunEnd(EndReason::kTimeOver);
      break;
    }
    // A paused task hands out no new page; the fetches under way end on their own.
    task.WaitWhilePaused();
    task.log_.Console(kLoop25);
    const bool in_flight = HandOutPages(task);
    task.log_.Console(kLoop29);
    if (task.Stopped()) {
      task.log_.ConsoleNumber(task.active_workers_.load());
      break;
    }
    task.log_.Console(kLoop3);
    // Only an empty list with no page in flight ends the run: a page still to be analysed may
    // yet add sub-pages, and they are crawled rather than thrown away.
    if (!in_flight) {
      task.SetRunEnd(EndReason::kNone);
      break;
    }
    // The next page in the list's order; the pages fetched after it wait for it.
    const std::shared_ptr<FetchedPage> page = task.TakeFetchedPage(task.turns_recorded_);
    if (!page) continue;  // stopped: the top of the loop sees it
    RecordFetchedPage(task, *page);
    ++task.turns_recorded_;
    task.worker_slots_.Give();
    task.active_workers_.fetch_sub(1);
  }

  task.Say(kLoopLeave);

  // The run ends once its last transfer has ended: the pictures recorded are downloaded (unless
  // the task was stopped).
  task.FinishTransfers();
  // Every picture of the run is in its index now.
  if (!task.Pictures().index_path.empty()) CloseIndex(task.Pictures().index_path);
  task.ForgetUnfetchedPictures();
  // The last pictures may reach the capacity after the last page: the run still ended there.
  if (!task.Stopped() && !task.RunEnded() && task.CapacityReached()) task.SetRunEnd(EndReason::kCapacity);
  // Writes still waiting to be committed are committed now, so every loss is in the log before
  // the status says the run has ended.
  task.db_.FlushWrites();
  task.ReportLostWrites();

  ShowRunEnd(task);
  task.WaitWhilePaused();
  task.log_.Trace(kEndEnter);

  task.stopped_.store(true);
  {
    std::unique_lock lock = LockWithin(task.pending_lock_, std::chrono::milliseconds(2000));
    if (lock.owns_lock()) task.pending_.clear();
  }
  task.EndRun(owner.RunSlots());
  ConsoleAndNews(task, kEndDone);
}

}  // namespace vantrel
