#include "crawl/page_pipeline.h"

#include <memory>
#include <utility>

#include "crawl/task_helpers.h"
#include "crawl/page_recording.h"
#include "discovery/page_analysis.h"
#include "log/run_log.h"
#include "net/page_fetcher.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kTakeTaskLock[] = "添加子线程资源锁";
constexpr char kFetchPage[] = "获取网页源代码";
constexpr char kAnalyseBegin[] = "开始分析网址源码...";
constexpr char kAnalyseEnd[] = "分析网址源码结束";
constexpr char kSwitchBegin[] = "进入更换代理服务器...";
constexpr char kSwitchEnd[] = "结束更换代理服务器";
constexpr char kWorkerEnding[] = "循环获取子网址线程正在结束...";
constexpr char kGiveTaskLock[] = "释放任务资源锁";
constexpr char kWorkerEnded[] = "循环获取子网址线程结束";
constexpr char kPageFailed[] = "获取源码失败！";

// A page that could not be fetched: counted, and named with `reason` (when the fetch gave one)
// on the console, the panel and in the log file (a panel line too long to show names no address).
void ReportFailedPage(CrawlTask& task, const std::string& address, const std::string& reason) {
  task.CountFailedPage(reason);
  const std::string head = reason.empty() ? kPageFailed : std::string(kPageFailed) + ShownReason(reason);
  const std::string line = head + " " + address;
  AppendLogFile(line);
  task.Log().Console(line);
  task.WaitWhilePaused();
  task.Log().Panel(TextWidth(line) <= 150 ? line : head);
}
// An address whose answer is no page (a picture, an archive, a text file): not analysed.
constexpr char kNotAPage[] = "不是网页，不再分析：";

}  // namespace

bool HandOutPages(CrawlTask& task) {
  // The block markers as they stand now go with the pages handed out now.
  std::shared_ptr<const MarkerSnapshot> markers;
  while (!task.Stopped() && task.worker_slots_.TryTake()) {
    PageEntry entry;
    bool found = false;
    {
      std::unique_lock lock(task.pending_lock_);
      while (!task.pending_.empty() && !found) {
        entry = task.pending_.PopFront();
        found = !entry.url.empty() && entry.depth <= task.Options().max_depth;
      }
    }
    if (!found) {
      task.worker_slots_.Give();
      break;
    }
    task.active_workers_.fetch_add(1);
    const std::uint64_t turn = task.turns_handed_out_++;
    if (!markers) markers = ReadMarkers(task);
    task.page_fetches_->Submit([&task, turn, entry = std::move(entry), markers]() mutable {
      FetchSubPage(task, turn, std::move(entry), *markers);
    });
  }
  return task.turns_handed_out_ != task.turns_recorded_;
}

void FetchSubPage(CrawlTask& task, std::uint64_t turn, PageEntry entry, const MarkerSnapshot& markers) {
  auto page = std::make_shared<FetchedPage>();
  page->entry = std::move(entry);
  std::string source;
  // A paused task lets the fetches under way end and begins no other.
  task.WaitWhilePaused();
  while (!task.Stopped()) {
    AppendLogFile(kFetchPage);
    source.clear();
    page->entry.served_from.clear();
    const std::string proxy = task.CurrentProxy();
    page->report = FetchReport{};
    FetchContext context = task.PageFetchContext();
    context.pages_only = true;
    const bool fetched =
        FetchPageSource(proxy, page->entry.url, source, context, &page->entry.served_from, &page->report);
    if (page->report.failure == FetchFailure::kNotAPage) {
      page->not_a_page = true;
      break;
    }
    if (!page->report.proxy_failed || proxy.empty()) {
      page->fetched = true;
      if (fetched) task.pages_visited_.fetch_add(1);
      break;
    }
    task.Say(kSwitchBegin);
    if (task.Stopped()) break;
    task.SwitchProxyFrom(proxy);
    task.Say(kSwitchEnd);
  }
  // The analysis needs nothing of the task but its options: it runs here, while the task thread
  // records the pages before this one, and only the findings wait for their turn.
  if (page->fetched && !task.Stopped())
    page->findings = AnalysePage(source, page->entry, task.Options(), markers.markers, markers.readable);
  task.PutFetchedPage(turn, std::move(page));
}

void RecordFetchedPage(CrawlTask& task, FetchedPage& page) {
  AppendLogFile(kTakeTaskLock);
  const PageEntry& entry = page.entry;
  if (page.not_a_page) {
    AppendLogFile(kNotAPage + entry.url);
    ConsoleAndPanel(task, kNotAPage + entry.url);
  } else if (page.fetched && !task.Stopped()) {
    // A page its server did not give (after the tries) is a loss; robots.txt keeping the
    // crawler out, or a stop, is not. Its findings are empty.
    if (page.report.lost()) ReportFailedPage(task, entry.url, page.report.Reason());
    task.NoteRobotsExclusion(page.report, entry.url);
    RecordServedAddress(task, entry);
    task.Say(kAnalyseBegin);
    if (!task.Stopped()) RecordFindings(task, page.findings, entry);
    task.Say(kAnalyseEnd);
  }
  task.Log().Console(kWorkerEnding);
  AppendLogFile(kGiveTaskLock);
  task.Log().Console(kWorkerEnded);
}

}  // namespace vantrel
