#include "app/task_start.h"

#include <cctype>
#include <ctime>
#include <utility>

#include "log/run_log.h"
#include "net/page_fetcher.h"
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
constexpr char kThroughProxy[] = "，代理服务器：";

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

std::string NormalizeUrl(const std::string& address) {
  // A scheme may be written in any letter case ("HTTP://"); the task keeps it in lower case, as
  // the links completed on its pages spell it.
  auto lower = [&address](std::size_t i) { return static_cast<char>(std::tolower(static_cast<unsigned char>(address[i]))); };
  if (address.size() >= 4 && lower(0) == 'h' && lower(1) == 't' && lower(2) == 't' && lower(3) == 'p') {
    const std::size_t colon = address.find("://");
    if (colon == std::string::npos || colon > 5) return address;
    std::string result = address;
    for (std::size_t i = 0; i < colon; ++i) result[i] = lower(i);
    return result;
  }
  return "http://" + address;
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
  // The pages are fetched side by side, but the outcomes (a message, a new row) come in the
  // order of the presses, as when each press waited for its page.
  const std::uint64_t turn = host.start_order.Issue();
  // The settings are read here, on the caller's thread, which is the one the settings dialog
  // writes them on.
  host.StartOwnedThread([&host, address, key, turn, settings = host.settings, done = std::move(done)] {
    StartPage page = FetchStartPage(host, address, settings);
    host.start_order.WaitTurn(turn);
    const bool added = AddTask(host, address, settings, std::move(page));
    host.start_order.Finish(turn);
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
  const std::string proxy = settings.proxy_mode == ProxyMode::kNone ? std::string() : settings.proxy;
  page.answered = FetchPageSource(proxy, address, page.source, context, &page.served_from, &page.report);
  page.proxy = proxy;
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
  record.proxy = settings.proxy;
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
