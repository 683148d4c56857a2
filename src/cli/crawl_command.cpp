#include "cli/crawl_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "cli/terminal_front_end.h"
#include "log/run_log.h"
#include "store/db_session.h"
#include "app/instance_guard.h"
#include "net/fetch_policy.h"
#include "net/proxy_pool.h"
#include "app/scheduler.h"
#include "app/startup.h"
#include "app/status_text.h"
#include "app/task_host.h"
#include "app/task_start.h"
#include "text/control_bytes.h"
#include "text/gbk.h"

namespace vantrel::cli {

namespace {

VANTREL_GBK_TEXT(kRandomProxyFailed, "使用随机代理服务器失败！")

using Clock = std::chrono::steady_clock;

void Print(FILE* stream, const std::string& utf8) {
  std::lock_guard lock(TerminalMutex());
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

// Whether the category is one the settings window would offer for this language.
bool CategoryOffered(const CrawlOptions& options, DbSession& db) {
  if (options.category.empty()) return true;
  const std::string all = options.english ? kCategoryAllEnglish : GbkToUtf8(kCategoryAll());
  if (options.category == all) return true;
  auto keywords = db.QueryTextColumn("SELECT KeyWord FROM t_PicKeyWord WHERE IsEnglish = ?",
                                     {std::int32_t{options.english ? 1 : 0}}, "KeyWord");
  const std::string wanted = Utf8ToGbk(options.category);
  for (const auto& k : keywords)
    if (k == wanted) return true;
  return false;
}

// Counts of one task for its live line.
struct TaskProgress {
  int pages_visited = 0;
  int pages_pending = 0;
  double megabytes = 0;
};

TaskProgress ProgressOf(TaskHost& host, const TaskEntry& entry) {
  TaskProgress progress;
  auto task = host.FindTask(entry.id);
  if (!task) {
    // An ended task keeps the figures it ended with; one not yet run has none.
    if (auto final_figures = host.EndedTaskFigures(entry.id)) {
      progress.pages_visited = final_figures->pages_visited;
      progress.megabytes = static_cast<double>(final_figures->bytes_saved) / (1024.0 * 1024.0);
    }
    return progress;
  }
  // A figure whose lock is busy just skips this redraw.
  const CrawlTask::Progress now = task->ProgressNow(std::chrono::milliseconds(20));
  progress.pages_visited = now.pages_visited;
  if (now.pages_pending) progress.pages_pending = *now.pages_pending;
  if (now.bytes_saved) progress.megabytes = static_cast<double>(*now.bytes_saved) / (1024.0 * 1024.0);
  return progress;
}

// `number` counts the tasks from 1 in the order they were added.
std::string LiveLine(TaskHost& host, const TaskEntry& entry, int number) {
  TaskProgress p = ProgressOf(host, entry);
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "  visited %d  pending %d  pictures %d  %.1f MB", p.pages_visited,
                p.pages_pending, entry.pictures.value_or(0), p.megabytes);
  std::string line = "[";
  line += std::to_string(number);
  line += "] ";
  line += GbkToUtf8(StatusText(entry.status));
  line += numbers;
  return line;
}

// Failures: pictures that could not be saved / database records that could not be written;
// Unfetched: pages / pictures their servers did not give; Already: pictures in place from an
// earlier run, not fetched again.
void PrintFinalTable(TaskHost& host) {
  std::string out = "No.\tStatus\tPictures\tFailures\tUnfetched\tAlready\tAddress\tTitle\n";
  int number = 0;
  for (const TaskEntry& entry : host.task_list.Entries()) {
    const TaskHost::TaskLosses losses = host.LossesOf(entry.url);
    out += std::to_string(++number) + "\t" + GbkToUtf8(StatusText(entry.status)) + "\t" +
           std::to_string(entry.pictures.value_or(0)) + "\t" + std::to_string(losses.failed_saves) + "/" +
           std::to_string(losses.failed_records) + "\t" + std::to_string(losses.unfetched_pages) + "/" +
           std::to_string(losses.unfetched_pictures) + "\t" + std::to_string(losses.already_saved) + "\t" +
           EscapeControls(GbkToUtf8(entry.url)) + "\t" + EscapeControls(GbkToUtf8(entry.title)) + "\n";
  }
  Print(stdout, out);
}

// A run lost something here: a picture it could not save or a record it could not write.
bool AnyLocalLosses(TaskHost& host) {
  for (const TaskEntry& entry : host.task_list.Entries()) {
    const TaskHost::TaskLosses losses = host.LossesOf(entry.url);
    if (losses.failed_saves != 0 || losses.failed_records != 0) return true;
  }
  return false;
}

// A server did not give a page or a picture.
bool AnyUnfetched(TaskHost& host) {
  for (const TaskEntry& entry : host.task_list.Entries()) {
    const TaskHost::TaskLosses losses = host.LossesOf(entry.url);
    if (losses.unfetched_pages != 0 || losses.unfetched_pictures != 0) return true;
  }
  return false;
}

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

}  // namespace

int RunCrawl(const CrawlOptions& options, const std::atomic<bool>& interrupted) {
  TerminalMessages messages;
  TerminalConsole console(options.console);
  SetProcessMessageSink(&messages);
  struct ResetSink {
    ~ResetSink() { SetProcessMessageSink(nullptr); }
  } reset_sink;

  std::error_code ec;
  const std::string working_dir = std::filesystem::current_path(ec).string();
  if (options.save) {
    // A missing save folder is made with its parents; only one that cannot be made is refused,
    // before anything else runs.
    std::filesystem::create_directories(*options.save, ec);
    if (ec || !std::filesystem::is_directory(*options.save)) {
      std::error_code dir_ec;
      const bool exists = std::filesystem::exists(*options.save, dir_ec);
      Print(stderr, "vantrel-crawl: --save " + *options.save + ": cannot make the folder (" +
                        (ec ? ec.message() : exists ? "not a folder" : "unknown error") + ")\n");
      return 2;
    }
  }

  InstanceGuard guard;
  DbSession startup_session;
  if (!ClaimInstanceAndDatabase(guard, startup_session, messages)) return 1;
  if (!CategoryOffered(options, startup_session)) {
    Print(stderr, "vantrel-crawl: --category " + options.category + " is not a main keyword of the " +
                      (options.english ? "English" : "non-English") + " categories\n");
    return 2;
  }

  TaskHost host(messages, console);
  // A signal ends transfers and start checks at once, before the loop below stops the tasks.
  host.SetStopSignal(&interrupted);
  SetFetchPolicy(options.net);
  ApplyToSettings(options, working_dir, host.settings);
  if (options.proxy_list) {
    std::vector<std::string> lines;
    std::string proxy;
    if (!PickRandomProxy(lines, proxy, messages)) return 2;
    if (proxy.empty()) {
      messages.ShowMessage(kRandomProxyFailed());
      return 2;
    }
    host.settings.proxy_mode = ProxyMode::kFromList;
    host.settings.proxy = proxy;
  }

  if (options.console) SetConsoleSwitchOverride(std::string("true"));
  // A broken console switch has been shown; the crawl goes on without the console.
  if (StartTaskRun(host, console) == TaskRunStart::kTablesNotEmptied) return 1;

  bool refused = false;
  for (const auto& address : options.arguments) {
    if (interrupted.load()) break;
    std::string input = Utf8ToGbk(address);
    if (!OnStartButton(host, input)) refused = true;
  }

  const bool live = !options.quiet && isatty(STDOUT_FILENO);
  const bool panel_lines = !options.quiet && !live;
  std::uint64_t panel_position = 0;
  int live_lines_shown = 0;
  auto next_tick = Clock::now() + std::chrono::seconds(1);
  auto next_frame = Clock::now();
  int quiet_polls = 0;

  while (!interrupted.load()) {
    if (Clock::now() >= next_tick) {
      SchedulerTick(host);
      next_tick += std::chrono::seconds(1);
    }
    // The end of the run is looked for every 25 ms, so the program ends soon after its last
    // task; the screen is redrawn at its own, slower pace.
    // Everything is drawn once more after the tasks have ended, so no last line is left out.
    const bool ended = AllTasksEnded(host);
    const bool frame_due = ended || Clock::now() >= next_frame;
    if (frame_due) next_frame = Clock::now() + std::chrono::milliseconds(200);
    if (panel_lines && frame_due) {
      auto delta = host.log_panel.Pull(panel_position);
      panel_position = delta.position;
      std::string text;
      for (char c : GbkToUtf8(delta.text))
        if (c != '\r') text.push_back(c);
      // Panel lines quote titles and addresses from the pages.
      if (!text.empty()) Print(stdout, EscapeControls(text, "\n"));
    }
    if (live && frame_due) {
      std::string frame;
      for (int i = 0; i < live_lines_shown; ++i) frame += "\x1b[1A\x1b[2K";
      const std::vector<TaskEntry> entries = host.task_list.Entries();
      int number = 0;
      for (const TaskEntry& entry : entries) frame += LiveLine(host, entry, ++number) + "\n";
      live_lines_shown = static_cast<int>(entries.size());
      Print(stdout, frame);
    }
    // Two quiet looks in a row, so a task thread between two steps is not missed.
    quiet_polls = ended ? quiet_polls + 1 : 0;
    if (quiet_polls >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  if (interrupted.load()) {
    StopEverything(host);
    PrintFinalTable(host);
    return 130;
  }
  host.Shutdown();
  PrintFinalTable(host);
  if (refused) return 1;
  for (const TaskEntry& entry : host.task_list.Entries())
    if (entry.status != TaskStatus::kFinished && entry.status != TaskStatus::kStopped) return 1;
  // A loss here is the user's to mend (a full disk, a locked database), so it is told first.
  if (AnyLocalLosses(host)) return kExitLostData;
  if (AnyUnfetched(host)) return kExitUnfetched;
  return 0;
}

}  // namespace vantrel::cli
