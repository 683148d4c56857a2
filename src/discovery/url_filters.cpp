#include "discovery/url_filters.h"

#include <ctime>
#include <exception>

#include "log/run_log.h"
#include "base/sync.h"
#include "crawl/task_helpers.h"
#include "app/task_host.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kGotSubUrl, "获取一个子网址地址")

constexpr std::string_view kPictureExtensions[] = {".jpg", ".bmp", ".gif", ".png",
                                                   ".tiff", ".jpeg", ".ico"};
constexpr std::string_view kModernPictureExtensions[] = {".webp", ".avif", ".svg"};

void AppendPending(CrawlTask& task, PageEntry entry) {
  EventLock lock(task.pending_lock);
  task.pending.push_back(std::move(entry));
}

}  // namespace

std::int64_t TaskNow(const CrawlTask& task) {
  if (task.host != nullptr) return task.host->Now();
  return static_cast<std::int64_t>(std::time(nullptr));
}

bool IsPageLink(std::string_view address) {
  if (GbkContains(address, ".js")) return false;
  std::size_t dot = GbkFindLast(address, ".");
  if (dot == std::string_view::npos) return true;
  return address.substr(dot, 4) != ".css";
}

bool IsPictureUrl(std::string_view address) {
  if (GbkContains(address, ".js") || GbkContains(address, "=")) return false;
  std::size_t dot = GbkFindLast(address, ".");
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = address.substr(dot);
  for (std::string_view known : kPictureExtensions)
    if (extension == known) return true;
  return false;
}

bool IsModernPictureUrl(std::string_view address) {
  if (GbkContains(address, ".js")) return false;
  // The path ends at the query or the fragment ("?" and "#" are never GBK trail bytes).
  const std::string_view path = address.substr(0, address.find_first_of("?#"));
  const std::size_t dot = GbkFindLast(path, ".");
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = path.substr(dot);
  auto same = [extension](std::string_view known) {
    if (known.size() != extension.size()) return false;
    for (std::size_t i = 0; i < known.size(); ++i) {
      char c = extension[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != known[i]) return false;
    }
    return true;
  };
  for (std::string_view known : kPictureExtensions)
    if (same(known)) return true;
  for (std::string_view known : kModernPictureExtensions)
    if (same(known)) return true;
  return false;
}

std::string SiteKeyOf(const std::string& site_domain) {
  std::size_t dot = GbkFind(site_domain, ".");
  if (dot == std::string::npos) return site_domain;
  return site_domain.substr(dot);
}

void RecordSubUrl(CrawlTask& task, const std::string& sub_url, PageEntry entry) {
  WriteTaskConsole(task, kGotSubUrl());
  AppendLogPanel(task, kGotSubUrl());
  WriteTaskConsole(task, sub_url);
  AppendLogPanel(task, sub_url);

  if (sub_url.size() > kMaxSubUrlBytes) return;
  if (task.end_reason.load() != EndReason::kNone) return;
  if (task.stopped.load()) return;
  if (task.end_time != 0 && TaskNow(task) >= task.end_time) return;
  if (entry.depth > task.max_depth) return;
  if (sub_url.empty() || GbkContains(sub_url, "'") || GbkContains(sub_url, "\"") ||
      GbkContains(sub_url, "javascript:") || GbkContains(sub_url, ".js") ||
      GbkContains(sub_url, ".css"))
    return;

  // A key found at the very start (or not at all) marks an address of another site; its
  // placeholder keeps the main loop turning but is never fetched.
  std::size_t key_at = GbkFind(sub_url, SiteKeyOf(entry.site_domain));
  if (key_at == std::string::npos || key_at == 0) {
    entry.url.clear();
    AppendPending(task, std::move(entry));
    return;
  }

  // Only the main loop's call for the start page (depth 1) records the start address.
  if (sub_url == entry.root_url && entry.depth != 1) return;

  try {
    std::vector<std::int32_t> known =
        task.db.QueryIntColumn("SELECT ID FROM t_Url WHERE Url = ? AND RootUrl = ?",
                               {sub_url, entry.root_url}, "ID");
    if (!known.empty()) return;
    // The row comes before the queue entry: a page is queued only once its row exists, so the
    // look-up above keeps every page of a task to one visit.
    const bool inserted = task.db.Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth) VALUES (?, ?, ?, ?)",
                                          {sub_url, entry.root_url, entry.parent_url, entry.depth});
    // This insert commits the picture addresses waiting before it too: a loss of either shows here.
    ReportLostWrites(task);
    if (!inserted) return;
    AppendUrlPanel(task, sub_url, entry.depth);
    entry.url = sub_url;
    EventLock lock(task.pending_lock);
    if (task.stopped.load()) return;  // the row stays; a stopping task queues nothing more
    task.pending.push_back(std::move(entry));
  } catch (const std::exception&) {
    // Nothing queued; the address may be found and tried again later.
  }
}

}  // namespace vantrel
