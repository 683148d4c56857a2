#include "cli/crawl_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/progress_line.h"
#include "cli/terminal_front_end.h"
#include "log/run_log.h"
#include "store/db_session.h"
#include "app/instance_guard.h"
#include "net/fetch_policy.h"
#include "net/page_fetcher.h"
#include "net/proxy_pool.h"
#include "app/scheduler.h"
#include "app/startup.h"
#include "app/status_text.h"
#include "app/task_host.h"
#include "app/task_start.h"
#include "text/control_bytes.h"
#include "text/file_names.h"
#include "text/encoding.h"
#include "text/web_address.h"

namespace vantrel::cli {

namespace {

constexpr char kRandomProxyFailed[] = "使用随机代理服务器失败！";

// The final table's status of a task that the interrupt stopped before it ended by itself.
constexpr const char* kStatusInterrupted = "中断获取";

using Clock = std::chrono::steady_clock;

void PrintOut(const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& utf8) { ErrorStream::Get().Write(utf8); }

// Whether the category is one the settings window would offer for this language.
bool CategoryOffered(const CrawlOptions& options, DbSession& db) {
  if (options.category.empty()) return true;
  const std::string all = options.english ? kCategoryAllEnglish : std::string(kCategoryAll);
  if (options.category == all) return true;
  auto keywords = db.QueryTextColumn("SELECT KeyWord FROM t_PicKeyWord WHERE IsEnglish = ?",
                                     {std::int32_t{options.english ? 1 : 0}}, "KeyWord");
  const std::string wanted = std::string(options.category);
  for (const auto& k : keywords)
    if (k == wanted) return true;
  return false;
}

// When each task's run began and ended, as the front end saw it (every 25 ms).
struct RunTime {
  std::optional<Clock::time_point> began;
  std::optional<Clock::time_point> ended;
  double Seconds(Clock::time_point now) const {
    if (!began) return 0;
    return std::chrono::duration<double>(ended.value_or(now) - *began).count();
  }
};

bool HasEnded(TaskStatus status) { return IsEndStatus(status); }

void NoteRunTimes(const std::vector<TaskEntry>& entries, std::map<TaskId, RunTime>& times) {
  const Clock::time_point now = Clock::now();
  for (const TaskEntry& entry : entries) {
    RunTime& time = times[entry.id];
    if (!time.began && entry.status != TaskStatus::kWaiting) time.began = now;
    if (time.began && !time.ended && HasEnded(entry.status)) time.ended = now;
  }
}

// What the table, the JSON document and the live line say about one task.
struct TaskSummary {
  int number = 0;
  TaskStatus status = TaskStatus::kWaiting;
  bool interrupted = false;  // the run was interrupted before this task ended
  bool refused = false;      // the address never became a task (the reason has been shown)
  std::string address;       // UTF-8, as typed
  std::string title;         // UTF-8
  std::int32_t pages_visited = 0;
  std::int32_t pages_pending = 0;
  std::int64_t pictures_saved = 0;
  std::int64_t already_saved = 0;
  std::map<std::string, std::int64_t> failed_downloads;  // by reason
  TaskHost::TaskLosses losses;
  std::int64_t bytes = 0;
  double seconds = 0;
  std::string folder;  // the task's own folder, as on disk
  std::string end_note;  // why a failed run failed

  // A stable English word for scripts: finished (everything kept), partial (some pages or
  // pictures lost), failed, stopped (by a limit, a full disk, its proxies) or interrupted.
  const char* StatusWord() const {
    if (refused) return "failed";
    if (interrupted) return "interrupted";
    switch (status) {
      case TaskStatus::kFinished:
        return "finished";
      case TaskStatus::kPartial:
        return "partial";
      case TaskStatus::kStopped:
      case TaskStatus::kCapacityReached:
      case TaskStatus::kTimeUp:
        return "stopped";
      default:
        return "failed";
    }
  }
  // Why the task's run ended, for scripts.
  const char* EndReasonWord() const {
    if (refused) return "refused";
    if (interrupted) return "interrupted";
    switch (status) {
      case TaskStatus::kFinished:
        return "complete";
      case TaskStatus::kPartial:
        return "losses";
      case TaskStatus::kFailed:
        return "local_faults";
      case TaskStatus::kCapacityReached:
        return "capacity";
      case TaskStatus::kTimeUp:
        return "run_time";
      case TaskStatus::kStopped:
        return "stopped";
      default:
        return "not_ended";
    }
  }
  std::string StatusText() const { return interrupted ? kStatusInterrupted : std::string(vantrel::StatusText(status)); }
};

TaskSummary SummaryOf(TaskHost& host, const TaskEntry& entry, int number, const RunTime& time,
                      const std::map<TaskId, bool>& interrupted) {
  TaskSummary summary;
  summary.number = number;
  summary.status = entry.status;
  const auto cut = interrupted.find(entry.id);
  summary.interrupted = cut != interrupted.end() && cut->second;
  summary.address = std::string(entry.url);
  summary.title = std::string(entry.title);
  summary.end_note = entry.end_note;
  summary.pictures_saved = entry.pictures.value_or(0);
  summary.losses = host.LossesOf(entry.url);
  summary.seconds = time.Seconds(Clock::now());
  summary.folder = host.settings.save_folder_path;
  if (!summary.folder.empty() && summary.folder.back() != '/') summary.folder += '/';
  summary.folder += std::string(TaskFolderName(entry.url));
  if (auto task = host.FindTask(entry.id)) {
    // A figure whose lock is busy keeps the last one shown (a live line skips it this time).
    const CrawlTask::Progress now = task->ProgressNow(std::chrono::milliseconds(20));
    summary.pages_visited = now.pages_visited;
    summary.pages_pending = now.pages_pending.value_or(0);
    summary.bytes = now.bytes_saved.value_or(0);
  } else if (auto final_figures = host.EndedTaskFigures(entry.id)) {
    // An ended task keeps the figures it ended with; one not yet run has none.
    summary.pages_visited = final_figures->pages_visited;
    summary.bytes = final_figures->bytes_saved;
  }
  summary.already_saved = summary.losses.already_saved;
  // What the servers did not give after the tries, by reason (the log names each address).
  summary.failed_downloads = summary.losses.unfetched_by_reason;
  return summary;
}

std::vector<TaskSummary> Summaries(TaskHost& host, const std::map<TaskId, RunTime>& times,
                                   const std::map<TaskId, bool>& interrupted) {
  std::vector<TaskSummary> summaries;
  int number = 0;
  for (const TaskEntry& entry : host.task_list.Entries()) {
    const auto time = times.find(entry.id);
    summaries.push_back(SummaryOf(host, entry, ++number, time == times.end() ? RunTime{} : time->second, interrupted));
  }
  return summaries;
}

// Failures: pictures that could not be saved / database records that could not be written;
// Unfetched: pages / pictures their servers did not give; Already: pictures in place from an
// earlier run, not fetched again; Robots: pages and pictures robots.txt kept out; Filtered:
// pictures the size filters left out; Duplicates: pictures whose content the task had saved
// already (kept, linked or skipped). New columns go last, so that scripts reading the columns
// before them by position still find them.
std::string FinalTable(const std::vector<TaskSummary>& summaries) {
  std::string out = "No.\tStatus\tPictures\tFailures\tUnfetched\tAlready\tAddress\tTitle\tRobots\tFiltered\tDuplicates\n";
  for (const TaskSummary& s : summaries)
    out += std::to_string(s.number) + "\t" + s.StatusText() + "\t" + std::to_string(s.pictures_saved) + "\t" +
           std::to_string(s.losses.failed_saves) + "/" + std::to_string(s.losses.failed_records) + "\t" +
           std::to_string(s.losses.unfetched_pages) + "/" + std::to_string(s.losses.unfetched_pictures) + "\t" +
           std::to_string(s.losses.already_saved) + "\t" + EscapeControls(s.address) + "\t" +
           EscapeControls(s.title) + "\t" + std::to_string(s.losses.robots_excluded) + "\t" +
           std::to_string(s.losses.filtered) + "\t" + std::to_string(s.losses.duplicates) + "\n";
  return out;
}

std::string JsonDocument(const std::vector<TaskSummary>& summaries, int exit_status) {
  nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
  for (const TaskSummary& s : summaries) {
    nlohmann::ordered_json failed = nlohmann::ordered_json::object();
    for (const auto& [reason, count] : s.failed_downloads) failed[reason] = count;
    tasks.push_back({{"number", s.refused ? nlohmann::ordered_json() : nlohmann::ordered_json(s.number)},
                     {"address", s.address},
                     {"title", s.title},
                     {"status", s.StatusWord()},
                     {"end_reason", s.EndReasonWord()},
                     {"pages_visited", s.pages_visited},
                     {"pictures_saved", s.pictures_saved},
                     {"already_saved", s.already_saved},
                     {"failed_downloads", failed},
                     {"robots_excluded", s.losses.robots_excluded},
                     {"filtered", s.losses.filtered},
                     {"duplicates", s.losses.duplicates},
                     {"local_losses",
                      {{"pictures_not_saved", s.losses.failed_saves}, {"records_not_written", s.losses.failed_records}}},
                     {"bytes", s.bytes},
                     {"seconds", std::round(s.seconds * 1000) / 1000},
                     {"folder", s.refused ? nlohmann::ordered_json() : nlohmann::ordered_json(s.folder)}});
    if (!s.end_note.empty()) tasks.back()["failure"] = s.end_note;
  }
  nlohmann::ordered_json document = {{"exit_status", exit_status}, {"tasks", tasks}};
  // A title that is not valid UTF-8 gets U+FFFD where its bad bytes were, not an exception.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Why a line of an address list cannot be a web address (empty: it may be one). Such a line is
// refused at once: asking the network about it (a name lookup that can only fail) would make
// each bad line of a long list cost a round trip to the name server.
std::string WhyNotAnAddress(const std::string& line) {
  for (const char c : line)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return "blanks or control characters inside";
  // Another scheme than http and https is the start check's to refuse, by its name and at once.
  const std::string scheme = AddressScheme(line);
  if (!scheme.empty() && scheme != "http" && scheme != "https") return {};
  const std::string address = NormalizeUrl(line);
  const std::string host = HostOf(address);
  if (host.empty()) return "no host";
  if (host.front() != '[') {  // an IPv6 literal is left to the request
    for (const char c : host) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 && !std::isalnum(byte) && c != '-' && c != '.' && c != '_') return "not a host name: " + host;
    }
  }
  // The port, when one is given, is a number ("javascript:alert(1)" names none).
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return {};
  const std::size_t start = scheme_end + 3;
  std::string authority = address.substr(start, address.find_first_of("/?#", start) - start);
  authority.erase(0, authority.rfind('@') + 1);
  if (authority.empty()) return "no host";
  const std::size_t colon = authority.find(':', authority.front() == '[' ? authority.find(']') : 0);
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return "not a port: " + port;
  }
  return {};
}

// Why a log file named with --log cannot be written, from the errno of the refusal.
std::string LogFileRefusal(int error) {
  if (error == ENOENT || error == ENOTDIR) return "its folder does not exist";
  if (error == ELOOP) return "it is a symbolic link, which is not followed";
  return std::strerror(error);
}

}  // namespace

std::string StartupFailureDocument(const std::string& error, const std::string& message, int exit_status) {
  nlohmann::ordered_json document = {{"exit_status", exit_status},
                                     {"error", error},
                                     {"message", message},
                                     {"tasks", nlohmann::ordered_json::array()}};
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// No task left anywhere: nothing delayed, nothing waiting for a slot, nothing running.
bool AllTasksEnded(TaskHost& host) {
  return host.delayed_queue.Empty() && host.waiting_queue.Empty() && host.running_tasks.load() == 0 &&
         host.LiveTasks().empty();
}

// Stops every task as a delete does, but keeps the rows for the final table.
void StopEverything(TaskHost& host) {
  host.delayed_queue.Clear();
  host.waiting_queue.Clear();
  host.Shutdown();
}

std::atomic<bool> terminal_resized{true};

void OnResize(int) { terminal_resized.store(true); }

// The live lines go to standard error when it is a terminal that can move its cursor.
bool LiveLinesWanted(const CrawlOptions& options) {
  if (options.quiet || !isatty(STDERR_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string(term) != "dumb";
}

// The terminal's width, re-read after SIGWINCH; one column is kept free, since a line that fills
// the last column makes some terminals wrap.
int TerminalColumns(int& columns) {
  if (terminal_resized.exchange(false)) {
    winsize size{};
    columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  }
  return columns > 1 ? columns - 1 : 1;
}

}  // namespace

int RunCrawl(const CrawlOptions& options, const std::atomic<bool>& interrupted, const std::atomic<int>& signal) {
  TerminalMessages messages;
  TerminalConsole console(options.verbose);
  SetProcessMessageSink(&messages);
  struct ResetSink {
    ~ResetSink() { SetProcessMessageSink(nullptr); }
  } reset_sink;

  // A start-up that fails says why on standard error (`said`: shown already) and, with --json,
  // in the document a script waits for.
  auto refuse = [&options](const char* error, const std::string& message, int status, bool said) {
    if (!said) PrintError("vantrel-crawl: " + message + "\n");
    if (options.json) PrintOut(StartupFailureDocument(error, message, status));
    return status;
  };

  // The run log must not be lost without a word: a file the user named is tried before anything
  // else is made.
  if (!options.log_file.empty()) {
    if (const int error = TryLogFile(options.log_file); error != 0)
      return refuse("log_file",
                    "--log " + options.log_file + ": cannot write the log file (" + LogFileRefusal(error) + ")", 2,
                    false);
  }
  std::error_code ec;
  const std::string working_dir = std::filesystem::current_path(ec).string();
  if (options.save) {
    // A missing save folder is made with its parents; only one that cannot be made is refused,
    // before anything else runs.
    std::filesystem::create_directories(*options.save, ec);
    if (ec || !std::filesystem::is_directory(*options.save)) {
      std::error_code dir_ec;
      const bool exists = std::filesystem::exists(*options.save, dir_ec);
      return refuse("save_folder",
                    "--save " + *options.save + ": cannot make the folder (" +
                        (ec ? ec.message() : exists ? "not a folder" : "unknown error") + ")",
                    2, false);
    }
  }
  if (!options.log_file.empty()) SetLogFilePath(options.log_file);

  InstanceGuard guard;
  DbSession startup_session;
  if (!ClaimInstanceAndDatabase(guard, startup_session, messages))
    return refuse("database", messages.LastMessage(), 1, true);
  if (!CategoryOffered(options, startup_session)) {
    return refuse("category",
                  "--category " + options.category + " is not a main keyword of the " +
                      (options.english ? "English" : "non-English") + " categories",
                  2, false);
  }

  TaskHost host(messages, console);
  // A signal ends transfers and start checks at once, before the loop below stops the tasks.
  host.SetStopSignal(&interrupted);
  SetFetchPolicy(options.net);
  if (options.netrc) UseNetrc(*options.netrc);
  ApplyToSettings(options, working_dir, host.settings);
  if (options.proxy_list) {
    std::vector<std::string> lines;
    std::string proxy;
    if (!PickRandomProxy(lines, proxy, messages)) return refuse("proxy_list", messages.LastMessage(), 2, true);
    if (proxy.empty()) {
      messages.ShowMessage(kRandomProxyFailed);
      return refuse("proxy_list", kRandomProxyFailed, 2, true);
    }
    host.settings.proxy_mode = ProxyMode::kFromList;
    host.settings.proxy = proxy;
  }

  if (options.verbose) SetConsoleSwitchOverride(std::string("true"));
  // A broken console switch has been shown; the crawl goes on without the console.
  if (StartTaskRun(host, console) == TaskRunStart::kTablesNotEmptied)
    return refuse("database", messages.LastMessage(), 1, true);

  std::vector<std::string> refused_addresses;
  for (std::size_t i = 0; i < options.arguments.size(); ++i) {
    if (interrupted.load()) break;
    const std::string& address = options.arguments[i];
    // A refusal names the line of the address list it came from, and what the line said.
    const std::string origin = i < options.argument_origins.size() ? options.argument_origins[i] : std::string();
    messages.SetSubject(origin.empty() ? std::string() : "vantrel-crawl: " + origin + ": " + address + ": ");
    if (!origin.empty()) {
      if (const std::string why = WhyNotAnAddress(address); !why.empty()) {
        messages.ShowMessage("not a web address (" + why + ")");
        refused_addresses.push_back(address);
        continue;
      }
    }
    std::string input = std::string(address);
    if (!OnStartButton(host, input)) refused_addresses.push_back(address);
  }
  messages.SetSubject({});
  bool refused = !refused_addresses.empty();

  const bool live = LiveLinesWanted(options);
  if (live) {
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
  }
  int columns = 80;
  std::uint64_t panel_position = 0;
  std::map<TaskId, RunTime> run_times;
  auto next_tick = Clock::now() + std::chrono::seconds(1);
  auto next_frame = Clock::now();

  while (!interrupted.load()) {
    if (Clock::now() >= next_tick) {
      SchedulerTick(host);
      next_tick += std::chrono::seconds(1);
    }
    NoteRunTimes(host.task_list.Entries(), run_times);
    // The end of the run is looked for whenever a task thread ends, and every 25 ms; the screen
    // is redrawn at its own, slower pace.
    // Everything is drawn once more after the tasks have ended, so no last line is left out.
    const bool ended = AllTasksEnded(host);
    const bool frame_due = ended || Clock::now() >= next_frame;
    if (frame_due) next_frame = Clock::now() + std::chrono::milliseconds(200);
    if (options.verbose && frame_due) {
      // The run log's panel lines, the trace a user asks for with -v.
      auto delta = host.log_panel.Pull(panel_position);
      panel_position = delta.position;
      std::string text;
      for (char c : std::string(delta.text))
        if (c != '\r') text.push_back(c);
      // Panel lines quote titles and addresses from the pages.
      if (!text.empty()) PrintError(EscapeControls(text, "\n"));
    }
    if (live && frame_due) {
      const int width = TerminalColumns(columns);
      std::vector<std::string> lines;
      for (const TaskSummary& s : Summaries(host, run_times, {})) {
        ProgressFigures figures{s.number,         s.StatusText(), s.pages_visited, s.pages_pending,
                                s.pictures_saved, s.bytes,        s.seconds,       EscapeControls(s.address)};
        lines.push_back(ProgressLine(figures, width));
      }
      ErrorStream::Get().DrawLive(lines);
    }
    // A task is in a queue or counted as running from the moment it is added until its thread
    // has ended (a delayed one moves to the waiting queue on this thread), so one look that
    // finds nothing is the end.
    if (ended) break;
    host.task_thread_ended.WaitFor(std::chrono::milliseconds(25));
  }

  std::map<TaskId, bool> cut_short;
  int status = 0;
  if (interrupted.load()) {
    // The tasks that had not ended by themselves when the interrupt came.
    for (const TaskEntry& entry : host.task_list.Entries()) cut_short[entry.id] = !HasEnded(entry.status);
    StopEverything(host);
    // As the shell expects of the signal: 143 for SIGTERM, 130 for SIGINT (and anything else).
    status = signal.load() == SIGTERM ? 128 + SIGTERM : 130;
  } else {
    host.Shutdown();
  }
  NoteRunTimes(host.task_list.Entries(), run_times);
  const std::vector<TaskSummary> summaries = Summaries(host, run_times, cut_short);
  if (status == 0) {
    bool lost = false, unfetched = false;
    for (const TaskSummary& s : summaries) {
      if (!HasEnded(s.status)) refused = true;
      if (s.losses.failed_saves != 0 || s.losses.failed_records != 0) lost = true;
      if (s.losses.unfetched_pages != 0 || s.losses.unfetched_pictures != 0) unfetched = true;
    }
    // A loss here is the user's to mend (a full disk, a locked database), so it is told first.
    status = refused ? 1 : lost ? kExitLostData : unfetched ? kExitUnfetched : 0;
  }
  if (!options.json) {
    PrintOut(FinalTable(summaries));
    return status;
  }
  // Scripts learn of the addresses that never became a task too.
  std::vector<TaskSummary> described = summaries;
  for (const std::string& address : refused_addresses) {
    TaskSummary summary;
    summary.refused = true;
    summary.address = address;
    described.push_back(std::move(summary));
  }
  PrintOut(JsonDocument(described, status));
  return status;
}

}  // namespace vantrel::cli
