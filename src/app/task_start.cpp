#include "app/task_start.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string_view>
#include <utility>

#include "base/folders.h"
#include "log/run_log.h"
#include "net/fetch_policy.h"
#include "net/page_fetcher.h"
#include "net/proxy_pool.h"
#include "app/task_host.h"
#include "app/task_settings_rules.h"
#include "text/encoding.h"
#include "text/web_address.h"

namespace vantrel {

namespace {

constexpr char kEmptyAddress[] = "网址不能为空！";
constexpr char kAlreadyListed[] = "请求下载的网址已在下载列表，请删除后再下载！";
constexpr char kQuotesInAddress[] = "网址中不允许包含引号";
constexpr char kStartPageUnreachable[] = "获取首页源代码失败:网址错误或者网络连接异常！";
constexpr char kStartPageEmpty[] = "网址错误或者网络连接异常！";
// The scheme the user typed follows in quotes.
constexpr char kSchemeRefusedBefore[] = "不支持“";
constexpr char kSchemeRefusedAfter[] = "”网址，只能获取 http 和 https 网址！";
constexpr char kThroughProxy[] = "，代理服务器：";
constexpr char kProxyFailedAtCheck[] = "代理服务器无法使用，换下一个：";

// A start page as fetched: whether the site answered, and what it sent.
struct StartPage {
  bool answered = false;
  std::string source;
  std::string served_from;  // after redirects, where the page came from
  FetchReport report;       // why it did not answer, or its status
  std::string proxy;        // the proxy it was asked through (empty: none)
};
StartPage FetchStartPage(TaskHost& host, const std::string& address, const TaskSettings& settings);
// Shows why the page is no good, or adds the task (its entry and its queued record).
// `settings` were copied when the start button was pressed.
bool AddTask(TaskHost& host, const std::string& address, const TaskSettings& settings, StartPage page);

std::string LocalTimeText(std::int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

}  // namespace

std::string AddressScheme(const std::string& address) {
  // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t colon = 0;
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return {};
  while (colon < address.size() && address[colon] != ':') {
    const unsigned char c = static_cast<unsigned char>(address[colon]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    ++colon;
  }
  if (colon == address.size()) return {};
  if (address.compare(colon + 1, 2, "//") != 0) {
    // "localhost:8080/x" is a host and its port, "bob:pw@host/" a login: neither names a scheme.
    const std::size_t end = std::min(address.find_first_of("/?#", colon + 1), address.size());
    const std::string_view rest(address.data() + colon + 1, end - colon - 1);
    const bool port = rest.find_first_not_of("0123456789") == std::string_view::npos;
    const bool login = rest.find('@') != std::string_view::npos && address.compare(0, colon, "mailto") != 0;
    if (port || login) return {};
  }
  std::string scheme = address.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::string NormalizeUrl(const std::string& address) {
  const std::string scheme = AddressScheme(address);
  if (scheme.empty()) return "http://" + address;
  // A scheme may be written in any letter case ("HTTP://"); the task keeps it in lower case, as
  // the links completed on its pages spell it.
  return scheme + address.substr(scheme.size());
}

std::optional<std::string> CheckStartAddress(TaskHost& host, std::string& input_box) {
  std::string address;
  address.reserve(input_box.size());
  for (char c : input_box)
    if (c != ' ') address += c;
  if (address.empty()) {
    host.messages().ShowMessage(kEmptyAddress);
    return std::nullopt;
  }
  // Pages come over http and https only; any other scheme ("ftp://", "file:", "javascript:") is
  // named back to the user rather than taken for a host name.
  const std::string scheme = AddressScheme(address);
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    host.messages().ShowMessage(std::string(kSchemeRefusedBefore) + scheme + ":" + kSchemeRefusedAfter);
    return std::nullopt;
  }
  // The box is rewritten only when the scheme was added; otherwise it keeps what was typed.
  const std::string normalized = NormalizeUrl(address);
  if (normalized != address) input_box = normalized;
  // A login in the address is for the requests only: the task, its folder, the database, the
  // log and every screen get the address without it.
  const AddressLogin login = SplitLogin(normalized);
  address = login.address;
  if (host.task_list.FindByUrl(address) != 0) {
    host.messages().ShowMessage(kAlreadyListed);
    return std::nullopt;
  }
  if (address.find('\'') != std::string::npos || address.find('"') != std::string::npos) {
    host.messages().ShowMessage(kQuotesInAddress);
    return std::nullopt;
  }
  // The pictures' folder is made now, with its parents, so that a task never runs without it
  // (a first run into ~/Pictures/Vantrel-Picture); one that cannot be made stops the task here.
  const TaskSettings& settings = host.settings;
  const std::string& folder = settings.save_folder_path.empty() ? settings.save_folder : settings.save_folder_path;
  std::string reason;
  if (!folder.empty() && !MakeFolderWithParents(folder, reason)) {
    host.messages().ShowMessage(FolderNotMadeMessage(settings.save_folder, reason));
    return std::nullopt;
  }
  RememberLogin(login);
  return address;
}

bool OnStartButton(TaskHost& host, std::string& input_box) {
  const std::optional<std::string> address = CheckStartAddress(host, input_box);
  if (!address) return false;
  if (!StartTask(host, *address)) return false;
  input_box.clear();
  return true;
}

bool StartTaskInBackground(TaskHost& host, const std::string& address, std::function<void(bool added)> done) {
  std::string key = "start ";
  key += address;
  if (!host.MarkBusy(key)) return false;
  // The settings are read here, on the caller's thread, which is the one the settings dialog
  // writes them on. Each check adds its task (or shows its message) as soon as its own page has
  // answered: a start page that drips in for a minute holds back no other address.
  host.StartOwnedThread([&host, address, key, settings = host.settings, done = std::move(done)] {
    StartPage page = FetchStartPage(host, address, settings);
    const bool added = AddTask(host, address, settings, std::move(page));
    host.ClearBusy(key);
    if (done) done(added);
  });
  return true;
}

bool StartTask(TaskHost& host, const std::string& address) {
  const TaskSettings settings = host.settings;
  return AddTask(host, address, settings, FetchStartPage(host, address, settings));
}

namespace {

StartPage FetchStartPage(TaskHost& host, const std::string& address, const TaskSettings& settings) {
  // The start page goes through the proxy the task will use: the site never sees the user's own
  // address in a proxy mode. A closing program ends the fetch at once.
  StartPage page;
  FetchContext context;
  context.stopped = [&host] { return host.ShuttingDown(); };
  // A proxy's own failure moves the check along the proxy list (and, when allowed, on to a
  // direct fetch) as the task's pages would; the task then starts with the proxy that answered.
  ProxyRotation proxies(settings.proxy_mode == ProxyMode::kNone ? std::string() : settings.proxy);
  if (settings.proxy_mode == ProxyMode::kFromList) proxies.LoadPool();  // its skipped lines are the task's to log
  while (true) {
    page.proxy = proxies.Current();
    page.source.clear();
    page.report = {};
    page.answered = FetchPageSource(page.proxy, address, page.source, context, &page.served_from, &page.report);
    if (page.answered || !page.report.proxy_failed || page.proxy.empty() || host.ShuttingDown()) break;
    AppendLogFile(std::string(kProxyFailedAtCheck) + page.proxy + " " + address);
    const ProxySwitch next = proxies.SwitchToNext([&host] { return host.ShuttingDown(); },
                                                  [&host](const std::string& text) { host.ShowMessageAsync(text); },
                                                  CurrentFetchPolicy().proxy_fallback_direct, &page.proxy);
    if (next != ProxySwitch::kNext && next != ProxySwitch::kDirect) break;
  }
  return page;
}

// A start check that failed, in the words of `head`, with the reason the fetch gave, the address
// and the proxy it went through; the message box and the log file say the same.
void RefuseStartPage(TaskHost& host, const char* head, const std::string& address, const StartPage& page) {
  std::string said = head;
  if (page.report.failed()) said += ShownReason(page.report.Reason());
  said += " " + address;
  if (!page.proxy.empty()) said += kThroughProxy + page.proxy;
  AppendLogFile(said);
  host.messages().PostMessage(said);
}

bool AddTask(TaskHost& host, const std::string& address, const TaskSettings& settings, StartPage page) {
  if (!page.answered) {
    if (host.ShuttingDown()) return false;  // stopped, not unreachable
    RefuseStartPage(host, kStartPageUnreachable, address, page);
    return false;
  }
  std::string& source = page.source;
  if (source.empty()) {
    RefuseStartPage(host, kStartPageEmpty, address, page);
    return false;
  }
  // A window that is closing adds nothing more.
  if (host.ShuttingDown()) return false;

  const std::string title = GetPageTitle(source);

  TaskEntry entry;
  entry.url = address;
  entry.title = title;
  entry.status = TaskStatus::kWaiting;
  entry.save_folder = settings.save_folder;
  const TaskId id = host.task_list.Add(std::move(entry));

  const std::int64_t now = host.Now();
  TaskParams record;
  record.depth = settings.depth;
  record.title = title;
  // The proxy the start check got through (empty: the check went direct, as allowed).
  record.proxy = settings.proxy_mode == ProxyMode::kNone ? settings.proxy : page.proxy;
  record.proxy_mode = settings.proxy_mode;
  record.capacity = settings.capacity;
  record.main_window = &host;
  record.task_id = id;
  record.save_folder = settings.save_folder;
  record.save_folder_path = settings.save_folder_path;
  record.url = address;
  record.start_time = TaskStartTime(now, settings);
  record.end_time = TaskEndTime(now, settings);
  record.category = settings.category;
  record.english = settings.english_categories ? 1 : 0;
  record.use_block_markers = settings.use_block_markers;
  record.modern_pictures = settings.modern_pictures;
  record.picture_rules = settings.picture_rules;

  if (record.start_time <= host.Now()) {
    // The run starts from the page just fetched rather than asking the site for it again.
    record.start_page = std::move(source);
    record.start_page_served_from = std::move(page.served_from);
    // The record is in the queue before the thread that takes it starts.
    host.waiting_queue.Append(record);
    host.StartTaskThread();
  } else {
    // A delayed task fetches its start page afresh when it comes due.
    WriteAppConsole(host, LocalTimeText(record.start_time));
    host.delayed_queue.Append(record);
  }
  return true;
}

}  // namespace

}  // namespace vantrel
