#include "crawl/crawl_task.h"

#include <algorithm>
#include <ctime>

#include "base/end_time.h"
#include "base/front_end.h"
#include "crawl/page_pipeline.h"
#include "crawl/task_helpers.h"
#include "log/text_panel.h"
#include "net/page_fetcher.h"
#include "crawl/picture_saving.h"
#include "text/encoding.h"
#include "text/web_address.h"

namespace vantrel {

namespace {

constexpr char kRecordFailed[] = "写入数据库失败：";
constexpr char kProxiesFailed[] = "代理服务器均无法使用，任务已停止！";

// The first page or picture of a host that its robots.txt keeps out: the rule, the file, the address.
constexpr char kRobotsRule[] = "robots.txt 禁止抓取（规则“";
constexpr char kRobotsRuleFile[] = "”）：";
constexpr char kRobotsFirstAddress[] = " 首个被排除的地址：";
// A host whose robots.txt could not be read: the reason, the file.
constexpr char kRobotsUnreadable[] = "robots.txt 无法读取";
constexpr char kRobotsUnreadableFile[] = "，本次运行不再抓取该主机的网页和图片：";

// Lines longer than this do not reach the log panel.
constexpr std::size_t kPanelLineBytes = 150;

}  // namespace

CrawlTask::CrawlTask(const TaskParams& record, bool use_block_markers)
    : proxy_mode_(record.proxy_mode),
      owner_(record.main_window),
      task_id_(record.task_id),
      root_url_(record.url),
      start_page_(record.start_page),
      start_page_served_from_(record.start_page_served_from),
      end_time_(record.end_time),
      discovery_{record.depth, record.modern_pictures, use_block_markers},
      keywords_{record.category, record.english, {}},
      pictures_(record.capacity, record.save_folder,
                record.save_folder_path.empty() ? std::string(record.save_folder) : record.save_folder_path,
                record.picture_rules),
      proxies_(record.proxy),
      log_(owner_ != nullptr ? &owner_->LogPanel() : nullptr, owner_ != nullptr ? &owner_->UrlPanel() : nullptr),
      worker_slots_(std::clamp(CurrentFetchPolicy().connections, 1, kMaxConnections)) {
  log_.SetTaskNumber(task_id_);
}

CrawlTask::~CrawlTask() {
  // The pools' jobs use the task's members: they end before anything else goes.
  page_fetches_.reset();
  picture_downloads_.reset();
}

bool CrawlTask::GiveBackRunSlot(SlotCounter& slots) {
  std::lock_guard lock(run_slot_mutex_);
  if (!holds_run_slot_.load()) return false;
  holds_run_slot_.store(false);
  slots.Give();
  return true;
}

bool CrawlTask::AdoptRunSlot(SlotCounter& slots) {
  std::lock_guard lock(run_slot_mutex_);
  if (run_ended_) {
    slots.Give();
    return false;
  }
  // Two continues given quickly to one paused task each take a slot; the task holds one.
  if (holds_run_slot_.load()) slots.Give();
  holds_run_slot_.store(true);
  return true;
}

void CrawlTask::EndRun(SlotCounter& slots) {
  std::lock_guard lock(run_slot_mutex_);
  run_ended_ = true;
  if (holds_run_slot_.load()) {
    holds_run_slot_.store(false);
    slots.Give();
  }
}

CrawlTask::Progress CrawlTask::ProgressNow(std::chrono::milliseconds wait) {
  Progress progress;
  progress.pages_visited = pages_visited_.load();
  {
    std::unique_lock lock = LockWithin(pending_lock_, wait);
    if (lock.owns_lock()) progress.pages_pending = static_cast<int>(pending_.size());
  }
  {
    std::unique_lock lock = LockWithin(pictures_.save_lock, wait);
    if (lock.owns_lock()) progress.bytes_saved = pictures_.bytes_saved;
  }
  return progress;
}

std::int64_t CrawlTask::BytesSaved() {
  std::unique_lock lock(pictures_.save_lock);
  return pictures_.bytes_saved;
}

bool CrawlTask::CapacityReached() {
  if (pictures_.capacity_reached.load()) return true;
  std::unique_lock lock(pictures_.save_lock);
  return pictures_.bytes_saved >= pictures_.capacity;
}

std::int32_t CrawlTask::PicturesSaved() {
  std::unique_lock lock(pictures_.save_lock);
  return pictures_.pictures_saved;
}

void CrawlTask::PutFetchedPage(std::uint64_t turn, std::shared_ptr<FetchedPage> page) {
  {
    std::lock_guard lock(fetched_mutex_);
    fetched_[turn] = std::move(page);
  }
  fetched_ready_.notify_all();
}

std::shared_ptr<FetchedPage> CrawlTask::TakeFetchedPage(std::uint64_t turn) {
  std::unique_lock lock(fetched_mutex_);
  while (!Stopped()) {
    const auto it = fetched_.find(turn);
    if (it != fetched_.end()) {
      std::shared_ptr<FetchedPage> page = std::move(it->second);
      fetched_.erase(it);
      return page;
    }
    // The program closing stops the task without Stop(): looked at again now and then.
    fetched_ready_.wait_for(lock, std::chrono::milliseconds(200));
    if (owner_ != nullptr && owner_->ShuttingDown()) break;
  }
  return nullptr;
}

void CrawlTask::DownloadLater(RecordedPicture picture) {
  if (!pipelined_.load()) {
    std::string held;
    if (SaveRecordedPicture(*this, picture, held) == SaveOutcome::kUnfetched) ForgetPicture(*this, picture);
    return;
  }
  // Pictures found faster than they download wait in a list of bounded length: the analysis
  // waits for room rather than holding a whole site's picture addresses.
  constexpr std::size_t kMostWaitingPictures = 4096;
  picture_downloads_->WaitBelow(kMostWaitingPictures, [this] { return Stopped(); });
  std::string server = OriginOf(picture.url);
  picture_downloads_->Submit([this, picture = std::move(picture)] {
    // A paused task begins no new download; one that is stopped meanwhile begins none at all.
    WaitWhilePaused();
    if (Stopped()) return;
    // Each picture thread keeps the start of its pictures in one buffer from picture to picture.
    thread_local std::string held;
    if (SaveRecordedPicture(*this, picture, held) == SaveOutcome::kUnfetched) {
      std::lock_guard lock(unfetched_pictures_mutex_);
      unfetched_pictures_.push_back(picture);
    }
  }, std::move(server));
}

void CrawlTask::FetchAhead() {
  if (pipelined_.load() && page_fetches_) HandOutPages(*this);
}

void CrawlTask::ForgetUnfetchedPictures() {
  std::vector<RecordedPicture> pictures;
  {
    std::lock_guard lock(unfetched_pictures_mutex_);
    pictures.swap(unfetched_pictures_);
  }
  for (const RecordedPicture& picture : pictures) ForgetPicture(*this, picture);
}

void CrawlTask::FinishTransfers() {
  const auto stopped = [this] { return Stopped() || (owner_ != nullptr && owner_->ShuttingDown()); };
  if (page_fetches_) {
    page_fetches_->DropWaiting();
    page_fetches_->WaitBelow(1, {});
  }
  if (picture_downloads_) {
    if (!picture_downloads_->WaitBelow(1, stopped)) {
      picture_downloads_->DropWaiting();
      picture_downloads_->WaitBelow(1, {});
    }
  }
  pipelined_.store(false);
  // Pages handed out and never recorded (the run ended by its own rule, or was stopped) give
  // their slots back.
  for (; turns_recorded_ < turns_handed_out_; ++turns_recorded_) {
    worker_slots_.Give();
    active_workers_.fetch_sub(1);
  }
  page_fetches_.reset();
  picture_downloads_.reset();
  std::lock_guard lock(fetched_mutex_);
  fetched_.clear();
}

void CrawlTask::WaitWhilePaused() {
  if (!paused_.load()) return;
  while (paused_.load() && !stopped_.load()) continue_event_.WaitFor(std::chrono::milliseconds(200));
  continue_event_.Signal();
}

std::int64_t CrawlTask::Now() const {
  if (owner_ != nullptr) return owner_->Now();
  return static_cast<std::int64_t>(std::time(nullptr));
}

bool CrawlTask::EndTimeReached() const { return vantrel::EndTimeReached(end_time_, Now()); }

void CrawlTask::CountFailedPage(const std::string& reason) {
  failed_pages_.fetch_add(1);
  std::lock_guard lock(failed_page_reasons_mutex_);
  ++failed_page_reasons_[reason];
}

void CrawlTask::NoteRobotsExclusion(const FetchReport& report, const std::string& address) {
  const RobotsExclusion& why = report.robots;
  if (why.robots_url.empty()) return;
  if (report.failure == FetchFailure::kRobots) robots_excluded_.fetch_add(1);
  {
    std::lock_guard lock(robots_said_mutex_);
    if (!robots_said_.insert(why.robots_url).second) return;
  }
  const std::string line = why.unreachable
                               ? kRobotsUnreadable + ShownReason(why.rule) + kRobotsUnreadableFile + why.robots_url
                               : kRobotsRule + why.rule + kRobotsRuleFile + why.robots_url + kRobotsFirstAddress +
                                     address;
  AppendLogFile(line);
  log_.Console(line);
}

std::map<std::string, std::int64_t> CrawlTask::UnfetchedByReason() {
  std::map<std::string, std::int64_t> counts;
  {
    std::lock_guard lock(failed_page_reasons_mutex_);
    counts = failed_page_reasons_;
  }
  std::unique_lock save_lock(pictures_.save_lock);
  for (const auto& [address, reason] : pictures_.unfetched) ++counts[reason];
  return counts;
}

bool CrawlTask::FetchStyleSheet(const std::string& url, std::string& text) {
  if (!IsSameSite(HostOf(root_url_), HostOf(url))) return false;
  {
    std::lock_guard lock(style_sheets_mutex_);
    if (!style_sheets_.insert(url).second) return false;
  }
  if (Stopped()) return false;
  // A style sheet is no page: it is neither counted nor recorded in t_Url.
  // It goes the way the task's pages go: its proxy, robots.txt, the wait, the stop.
  FetchReport report;
  if (!FetchPageSource(CurrentProxy(), url, text, PageFetchContext(), nullptr, &report) || report.failed())
    text.clear();
  return !text.empty();
}

void CrawlTask::ReportLostWrites() {
  const std::int64_t lost = records_.FailedWrites();
  const std::int64_t reported = failed_records_.load();
  if (lost <= reported) return;
  failed_records_.store(lost);
  const std::string reason = records_.LastWriteError();
  const std::string line = kRecordFailed + reason;
  AppendLogFile(line);
  WaitWhilePaused();
  log_.Panel(CutToWidth(line, kPanelLineBytes));
  // A task whose session never connected has said so already ("连接数据库失败！").
  if (reported == 0 && db_.IsConnected()) ShowMessageAsync(reason);
}

bool CrawlTask::SwitchProxyFrom(const std::string& failed) { return Switch(&failed); }

bool CrawlTask::Switch(const std::string* failed) {
  const ProxySwitch result = proxies_.SwitchToNext(
      [this] { return stopped_.load() || (owner_ != nullptr && owner_->ShuttingDown()); },
      [this](const std::string& text) { ShowMessageAsync(text); }, CurrentFetchPolicy().proxy_fallback_direct,
      failed);
  if (result == ProxySwitch::kExhausted) StopForFailedProxies();
  return result == ProxySwitch::kNext || result == ProxySwitch::kDirect;
}

void CrawlTask::StopForFailedProxies() {
  if (stopped_.exchange(true)) return;
  ShowStatus(TaskStatus::kStopped);
  worker_slots_.Wake();
  const std::string line = kProxiesFailed + proxies_.Current();
  AppendLogFile(line);
  log_.Panel(CutToWidth(line, kPanelLineBytes));
  ShowMessageAsync(kProxiesFailed);
}

void CrawlTask::LoadProxyPool() {
  if (proxy_mode_ != ProxyMode::kFromList) return;
  for (const std::string& warning : proxies_.LoadPool()) {
    AppendLogFile(warning);
    log_.Panel(CutToWidth(warning, kPanelLineBytes));
  }
}

FetchContext CrawlTask::PageFetchContext(bool obey_robots) {
  FetchContext context;
  context.cache = &connections_;
  context.stopped = [this] { return stopped_.load() || (owner_ != nullptr && owner_->ShuttingDown()); };
  context.obey_robots = obey_robots;
  return context;
}

bool CrawlTask::HasRow() const {
  // A stopped task no longer looks: its row may be gone or going.
  if (stopped_.load()) return false;
  return owner_ != nullptr && owner_->HasTaskRow(task_id_);
}

void CrawlTask::ShowStatus(TaskStatus status) {
  if (owner_ != nullptr) owner_->ShowTaskStatus(task_id_, status);
}

void CrawlTask::ShowEnd(std::optional<TaskStatus> status, const TaskLossCounts& losses, const std::string& note) {
  if (owner_ != nullptr) owner_->ShowTaskEnd(task_id_, status, losses, note);
}

void CrawlTask::ShowPictureCount(std::int32_t count) {
  if (owner_ != nullptr) owner_->ShowPictureCount(task_id_, count);
}

void CrawlTask::StopForFullDisk(const std::string& message) {
  ShowStatus(TaskStatus::kStopped);
  stopped_.store(true);
  ShowMessageAsync(message);
}

void CrawlTask::ShowMessageAsync(const std::string& text) {
  if (owner_ != nullptr) owner_->ShowMessageAsync(text);
}

}  // namespace vantrel
