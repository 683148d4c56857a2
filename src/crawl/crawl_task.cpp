#include "crawl/crawl_task.h"

#include <ctime>

#include "base/end_time.h"
#include "base/front_end.h"
#include "crawl/task_helpers.h"
#include "log/text_panel.h"
#include "net/page_fetcher.h"
#include "pictures/keyword_classification.h"
#include "pictures/picture_store.h"
#include "text/encoding.h"
#include "text/web_address.h"

namespace vantrel {

namespace {

constexpr char kRecordFailed[] = "写入数据库失败：";
constexpr char kProxiesFailed[] = "代理服务器均无法使用，任务已停止！";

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
                record.save_folder_path.empty() ? std::string(record.save_folder) : record.save_folder_path),
      proxies_(record.proxy),
      log_(owner_ != nullptr ? &owner_->LogPanel() : nullptr, owner_ != nullptr ? &owner_->UrlPanel() : nullptr) {
  log_.SetTaskNumber(task_id_);
}

CrawlTask::~CrawlTask() { JoinWorkers(); }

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
    EventLock lock(pending_lock_, wait);
    if (lock.owns()) progress.pages_pending = static_cast<int>(pending_.size());
  }
  {
    EventLock lock(pictures_.save_lock, wait);
    if (lock.owns()) progress.bytes_saved = pictures_.bytes_saved;
  }
  return progress;
}

std::int64_t CrawlTask::BytesSaved() {
  EventLock lock(pictures_.save_lock);
  return pictures_.bytes_saved;
}

std::int32_t CrawlTask::PicturesSaved() {
  EventLock lock(pictures_.save_lock);
  return pictures_.pictures_saved;
}

void CrawlTask::StartWorker(std::function<void()> body) {
  std::lock_guard lock(workers_mutex_);
  ReapWorkersLocked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([body = std::move(body), done] {
                        body();
                        done->store(true);
                      }),
                      done});
}

void CrawlTask::JoinWorkers() {
  std::list<WorkerThread> all;
  {
    std::lock_guard lock(workers_mutex_);
    all.swap(workers_);
  }
  for (auto& worker : all)
    if (worker.thread.joinable()) worker.thread.join();
}

void CrawlTask::ReapWorkersLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t CrawlTask::WorkerThreadCount() {
  std::lock_guard lock(workers_mutex_);
  return workers_.size();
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

bool CrawlTask::WantsPicturesOf(const std::string& title) { return KeywordFilter(*this, title); }

std::vector<BlockMarker> CrawlTask::BlockMarkers() { return ReadBlockMarkers(db_); }

void CrawlTask::FoundPageLink(const std::string& url, const PageEntry& child) { RecordSubUrl(*this, url, child); }

void CrawlTask::FoundPicture(const std::string& title, const std::string& url, const PageEntry& entry) {
  StorePicture(*this, title, url, entry);
}

void CrawlTask::CountFailedPage(const std::string& reason) {
  failed_pages_.fetch_add(1);
  std::lock_guard lock(failed_page_reasons_mutex_);
  ++failed_page_reasons_[reason];
}

std::map<std::string, std::int64_t> CrawlTask::UnfetchedByReason() {
  std::map<std::string, std::int64_t> counts;
  {
    std::lock_guard lock(failed_page_reasons_mutex_);
    counts = failed_page_reasons_;
  }
  EventLock save_lock(pictures_.save_lock);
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
  const std::int64_t lost = db_.FailedWrites();
  const std::int64_t reported = failed_records_.load();
  if (lost <= reported) return;
  failed_records_.store(lost);
  const std::string reason = db_.LastWriteError();
  const std::string line = kRecordFailed + reason;
  AppendLogFile(line);
  WaitWhilePaused();
  log_.Panel(CutToWidth(line, kPanelLineBytes));
  // A task whose session never connected has said so already ("连接数据库失败！").
  if (reported == 0 && db_.IsConnected()) ShowMessageAsync(reason);
}

bool CrawlTask::SwitchProxy() {
  const ProxySwitch result = proxies_.SwitchToNext(
      [this] { return stopped_.load() || (owner_ != nullptr && owner_->ShuttingDown()); },
      [this](const std::string& text) { ShowMessageAsync(text); }, CurrentFetchPolicy().proxy_fallback_direct);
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
