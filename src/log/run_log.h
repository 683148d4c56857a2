// The run log: the log file "log.log" in the working directory, the console, and the window's two
// panels. Write-only; no operation reports a failure. Texts are UTF-8, in the panels, the console
// and the file alike. Nothing
// here waits for anything but the file's own lock: a paused task waits at its own pause gate.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "text/encoding.h"

namespace vantrel {

class ConsoleSink;
class TextPanel;

// "[%Y-%m-%d %H:%M:%S]" + text + CR LF in UTF-8, appended to "log.log" in the working directory.
// The caller only queues the entry: one writer thread keeps the file open and writes what is
// queued in order, within a twentieth of a second, so entries from different threads never mix
// and stay in time order. Control
// characters are written escaped ("\x1B"). At 64 MiB the file becomes "log.log.1" (replacing the
// one before) and a new one begins. An entry that cannot be written is dropped silently; a file
// name that is a symbolic link is never written through (the process's message sink is told
// once). What is queued is written before the process exits.
void AppendLogFile(const std::string& text);
// Returns once every entry queued before the call is in the file (or dropped): before the file is
// read, or before the working folder changes.
void FlushLogFile();

// Where one task's lines go besides the log file: the window's log and URL panels (none without
// a window) and the console sink, which takes the task's lines only while the task's console
// switch is on. Every thread of the task writes through the task's one TaskLog; the panels and
// the sink lock themselves. The outputs are set before the task's threads start.
// "跳过超过 N 字节的网址：", the start of the line for an address too long to record.
std::string SkippedAddressText(std::size_t limit);

class TaskLog {
 public:
  TaskLog() = default;
  TaskLog(TextPanel* log_panel, TextPanel* url_panel) : log_panel_(log_panel), url_panel_(url_panel) {}
  TaskLog(const TaskLog&) = delete;
  TaskLog& operator=(const TaskLog&) = delete;

  // The console output of the task and whether its lines reach it.
  void SetConsole(ConsoleSink* console, bool enabled) {
    console_ = console;
    console_enabled_.store(enabled);
  }
  bool ConsoleEnabled() const { return console_enabled_.load(); }
  // The task's number ("#" + number + " ") begins each of its panel lines, so the lines of tasks
  // running side by side can be told apart and picked out. Set before the task's threads start.
  void SetTaskNumber(std::int64_t number);

  // The log panel is news for the user: what happened to the task's pages and pictures. The
  // steps the task goes through on the way are a trace, kept in the log file (and shown on the
  // console) for whoever looks into a run.
  //
  // The task number, "[%m-%d %H:%M:%S]", text and CR LF on the log panel (texts over 150 bytes
  // are dropped; a panel of more than 500,000 lines is replaced by the new line). For a line
  // whose caller writes it (or a fuller form of it) to the log file itself.
  void Panel(const std::string& text);
  // Panel, and the text as a log file entry.
  void News(const std::string& text);
  // A step of the task's work: a log file entry, never a panel line.
  void Trace(const std::string& text);
  // As Panel, on the URL panel, with " {number} " after the text.
  void UrlPanel(const std::string& text, std::int32_t number);
  // Text + LF on the console output when the console switch is on.
  void Console(const std::string& text);
  // "%d\n" on the console output when the console switch is on.
  void ConsoleNumber(std::int32_t number);
  // True the first time `key` is given to this log, false after: for a notice worth one line
  // however often its cause is met.
  bool FirstTime(const std::string& key);

 private:
  TextPanel* log_panel_ = nullptr;
  TextPanel* url_panel_ = nullptr;
  ConsoleSink* console_ = nullptr;
  std::atomic<bool> console_enabled_{false};
  std::mutex once_mutex_;
  std::unordered_set<std::string> once_;
  std::string prefix_;
};

// Notes, once per task and address, that an address longer than the database records is skipped:
// the log file gets the address, the panel and the console a short line.
template <typename Task>
void NoteSkippedAddress(Task& task, const std::string& address, std::size_t limit) {
  if (!task.Log().FirstTime(address)) return;
  AppendLogFile(SkippedAddressText(limit) + address);
  ConsoleAndPanel(task, SkippedAddressText(limit) + CutToWidth(address, 60) + "...");
}

// One line a task shows on its console and on its log panel: the console line first, then the
// task's own pause point (a paused task waits there, as it always has before a panel line), then
// the panel line. `task` is the running task or a part's mediator of it: anything with Log() and
// WaitWhilePaused(). The log itself never waits for a pause.
template <typename Task>
void ConsoleAndPanel(Task& task, const std::string& text) {
  task.Log().Console(text);
  task.WaitWhilePaused();
  task.Log().Panel(text);
}

// As ConsoleAndPanel, for news that the log file gets too.
template <typename Task>
void ConsoleAndNews(Task& task, const std::string& text) {
  task.Log().Console(text);
  task.WaitWhilePaused();
  task.Log().News(text);
}

// A step of the task's work: the console line, the task's pause point, and the log file entry.
template <typename Task>
void ConsoleAndTrace(Task& task, const std::string& text) {
  task.Log().Console(text);
  task.WaitWhilePaused();
  task.Log().Trace(text);
}

// A step whose log file entry the caller writes in its own words: the console line and the
// task's pause point only.
template <typename Task>
void ConsoleStep(Task& task, const std::string& text) {
  task.Log().Console(text);
  task.WaitWhilePaused();
}

// The console switch ("AllocConsole"/"OpenConsole" of SQL_Config.ini), lower-cased; empty when
// absent.
std::string ReadConsoleSwitch();
// Makes ReadConsoleSwitch answer `value` instead of reading the file (the headless crawl's
// --console); nothing restores the file's answer.
void SetConsoleSwitchOverride(std::optional<std::string> value);

// Deletes "./log.log" and "./log.log.1" where they exist (start-up); a failure is ignored. After
// SetLogFilePath it deletes nothing: a file the user named keeps the runs before.
void DeleteLogFile();

// Opens (making it when missing) the log file `path` as the writer will, without following a
// symbolic link: 0 when it can be written, else the errno of the refusal (ENOENT: its folder is
// missing; ELOOP: the name is a link). A front end checks a file the user named before the run.
int TryLogFile(const std::string& path);

// Sends the log file's entries to `path` (rotated to `path` + ".1") instead of "./log.log"; the
// headless crawl's --log. An absolute path stays put when the working directory changes.
void SetLogFilePath(const std::string& path);

}  // namespace vantrel
