#include "crawl/task_helpers.h"

#include <exception>
#include <utility>

#include "crawl/crawl_task.h"
#include "discovery/url_filters.h"
#include "store/schema.h"
#include "text/encoding.h"
#include "text/link_kinds.h"
#include "text/web_address.h"

namespace vantrel {

namespace {

constexpr char kGotSubUrl[] = "获取一个子网址地址";

enum class Queue { kYes, kNo };

void Record(CrawlTask& task, const std::string& sub_url, PageEntry entry, Queue queue) {
  ConsoleAndTrace(task, kGotSubUrl);
  ConsoleAndTrace(task, sub_url);

  if (sub_url.size() > kMaxAddressBytes) {
    NoteSkippedAddress(task, sub_url, kMaxAddressBytes);
    return;
  }
  if (task.RunEnded()) return;
  if (task.Stopped()) return;
  if (task.EndTimeReached()) return;
  if (entry.depth > task.Options().max_depth) return;
  // Scripts and style sheets are known by the extension of the last path segment alone (IsPageLink):
  // "api.js_thing.html" is a page.
  if (sub_url.empty() || Contains(sub_url, "'") || Contains(sub_url, "\"") ||
      Contains(sub_url, "javascript:") || !IsPageLink(sub_url))
    return;

  // An address of another site queues a placeholder that keeps the main loop turning but is
  // never fetched.
  if (!IsSameSite(HostOf(entry.root_url), HostOf(sub_url))) {
    if (queue == Queue::kNo) return;
    entry.url.clear();
    std::unique_lock lock(task.PendingLock());
    task.Pending().push_back(std::move(entry));
    return;
  }

  // Only the main loop's call for the start page (depth 1) records the start address.
  if (sub_url == entry.root_url && entry.depth != 1) return;

  try {
    CrawlRecords& records = task.Records();
    if (records.PageKnown(entry.root_url, sub_url)) return;
    // The row comes before the queue entry: a page is queued only once its row exists, so the
    // look-up above keeps every page of a task to one visit.
    const bool inserted = records.AddPage(sub_url, entry.root_url, entry.parent_url, entry.depth);
    // A batch of rows committed meanwhile (this page's and the pictures' before it) shows its
    // loss here.
    task.ReportLostWrites();
    if (!inserted) return;
    task.WaitWhilePaused();
    task.Log().UrlPanel(sub_url, entry.depth);
    if (queue == Queue::kNo) return;
    entry.url = sub_url;
    std::unique_lock lock(task.PendingLock());
    if (task.Stopped()) return;  // the row stays; a stopping task queues nothing more
    task.Pending().push_back(std::move(entry));
  } catch (const std::exception&) {
    // Nothing queued; the address may be found and tried again later.
    return;
  }
  // A fetch thread that is free takes the page now, while the rest of this page is recorded.
  task.FetchAhead();
}

}  // namespace

void RecordSubUrl(CrawlTask& task, const std::string& sub_url, PageEntry entry) {
  Record(task, sub_url, std::move(entry), Queue::kYes);
}

void RecordStartPage(CrawlTask& task, const PageEntry& seed) { Record(task, seed.url, seed, Queue::kNo); }

void RecordServedAddress(CrawlTask& task, const PageEntry& entry) {
  if (entry.served_from.empty() || entry.served_from == entry.url) return;
  Record(task, entry.served_from, entry, Queue::kNo);
}

}  // namespace vantrel
