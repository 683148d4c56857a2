#include "crawl/sub_page_worker.h"

#include <mutex>

#include "discovery/url_collector.h"
#include "log/run_log.h"
#include "net/page_fetcher.h"
#include "net/proxy_pool.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kTakeTaskLock, "添加子线程资源锁")
VANTREL_GBK_TEXT(kFetchPage, "获取网页源代码")
VANTREL_GBK_TEXT(kAnalyseBegin, "开始分析网址源码...")
VANTREL_GBK_TEXT(kAnalyseEnd, "分析网址源码结束")
VANTREL_GBK_TEXT(kSwitchBegin, "进入更换代理服务器...")
VANTREL_GBK_TEXT(kSwitchEnd, "结束更换代理服务器")
VANTREL_GBK_TEXT(kWorkerEnding, "循环获取子网址线程正在结束...")
VANTREL_GBK_TEXT(kGiveTaskLock, "释放任务资源锁")
VANTREL_GBK_TEXT(kWorkerEnded, "循环获取子网址线程结束")

void ConsoleAndPanel(CrawlTask& task, const std::string& text) {
  WriteTaskConsole(task, text);
  AppendLogPanel(task, text);
}

void GiveBackWorkerSlot(CrawlTask& task) {
  task.worker_slots.Give();
  task.active_workers.fetch_sub(1);
  task.worker_ended.Signal();
}

// Fetches and analyses the entry's page. A failed fetch through a proxy moves to the next proxy
// and tries again; a failed direct fetch is analysed as an empty page (which yields nothing).
void VisitPage(CrawlTask& task, const PageEntry& entry) {
  UrlParts parts;
  ParseUrl(entry.url, parts);
  while (!task.stopped.load()) {
    AppendLogFile(kFetchPage());
    std::string source;
    const std::string proxy = task.CurrentProxy();
    const bool fetched = FetchPageSource(proxy, entry.url, source, task.connections);
    if (fetched) task.pages_visited.fetch_add(1);
    if (fetched || proxy.empty()) {
      if (task.stopped.load()) return;
      ConsoleAndPanel(task, kAnalyseBegin());
      if (!task.stopped.load()) CollectUrls(task, source, entry, parts);
      ConsoleAndPanel(task, kAnalyseEnd());
      return;
    }
    ConsoleAndPanel(task, kSwitchBegin());
    if (task.stopped.load()) return;
    SwitchProxy(task);
    ConsoleAndPanel(task, kSwitchEnd());
  }
}

}  // namespace

void SubPageWorker(CrawlTask& task, PageEntry entry) {
  if (task.stopped.load()) {
    GiveBackWorkerSlot(task);
    return;
  }
  AppendLogFile(kTakeTaskLock());
  {
    // Pages of one task are fetched and analysed one after another.
    std::lock_guard lock(task.task_mutex);
    if (entry.depth <= task.max_depth && !entry.url.empty()) VisitPage(task, entry);
    WriteTaskConsole(task, kWorkerEnding());
  }
  AppendLogFile(kGiveTaskLock());
  GiveBackWorkerSlot(task);
  // The task joins its workers before it is destroyed, so this line is safe after the slot is
  // back.
  WriteTaskConsole(task, kWorkerEnded());
}

}  // namespace vantrel
