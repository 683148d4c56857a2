#include "crawl/sub_page_worker.h"

#include <mutex>

#include "crawl/task_helpers.h"
#include "discovery/url_collector.h"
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
  const std::string head = reason.empty() ? kPageFailed : std::string(kPageFailed) + "(" + reason + ")";
  const std::string line = head + " " + address;
  AppendLogFile(line);
  task.Log().Console(line);
  task.WaitWhilePaused();
  task.Log().Panel(TextWidth(line) <= 150 ? line : head);
}
// An address whose answer is no page (a picture, an archive, a text file): not analysed.
constexpr const char* kNotAPage = "not a page: ";

}  // namespace

// Gives the worker's slot back and tells the task thread a worker has ended.
void GiveBackWorkerSlot(CrawlTask& task) {
  task.worker_slots_.Give();
  task.active_workers_.fetch_sub(1);
  task.worker_ended_.Signal();
}

// Fetches and analyses the entry's page (under the task's page lock). A fetch that failed
// because of the proxy moves to the next proxy and tries again (or stops the task once none is
// left); a page that could not be fetched otherwise is counted and analysed as an empty page
// (which yields nothing). An answer that is no page is logged and not analysed.
void VisitPage(CrawlTask& task, const PageEntry& entry) {
  UrlParts parts;
  ParseUrl(entry.url, parts);
  while (!task.Stopped()) {
    AppendLogFile(kFetchPage);
    std::string source;
    std::string served_from;
    const std::string proxy = task.CurrentProxy();
    FetchReport report;
    FetchContext context = task.PageFetchContext();
    context.pages_only = true;
    const bool fetched = FetchPageSource(proxy, entry.url, source, context, &served_from, &report);
    if (report.failure == FetchFailure::kNotAPage) {
      AppendLogFile(kNotAPage + entry.url);
      ConsoleAndPanel(task, kNotAPage + entry.url);
      return;
    }
    if (!report.proxy_failed || proxy.empty()) {
      if (fetched) task.pages_visited_.fetch_add(1);
      if (task.Stopped()) return;
      // A page its server did not give (after the tries) is a loss; robots.txt keeping the
      // crawler out, or a stop, is not.
      if (report.lost()) ReportFailedPage(task, entry.url, report.Reason());
      PageEntry page = entry;
      page.served_from = std::move(served_from);
      RecordServedAddress(task, page);
      task.Say(kAnalyseBegin);
      if (!task.Stopped()) CollectUrls(task, source, page, parts);
      task.Say(kAnalyseEnd);
      return;
    }
    task.Say(kSwitchBegin);
    if (task.Stopped()) return;
    task.SwitchProxy();
    task.Say(kSwitchEnd);
  }
}

void SubPageWorker(CrawlTask& task, PageEntry entry) {
  if (task.Stopped()) {
    GiveBackWorkerSlot(task);
    return;
  }
  AppendLogFile(kTakeTaskLock);
  {
    // Pages of one task are fetched and analysed one after another.
    std::lock_guard lock(task.task_mutex_);
    if (entry.depth <= task.Options().max_depth && !entry.url.empty()) VisitPage(task, entry);
    task.Log().Console(kWorkerEnding);
  }
  AppendLogFile(kGiveTaskLock);
  GiveBackWorkerSlot(task);
  // The task joins its workers before it is destroyed, so this line is safe after the slot is
  // back.
  task.Log().Console(kWorkerEnded);
}

}  // namespace vantrel
