// The run log: the log file "log.log" in the working directory, the console, and the window's two
// panels. Write-only; no operation reports a failure. Texts are GBK: the panels and the console
// sink receive GBK (the front end converts for display), the file is written in UTF-8. The panel
// appends are also the pause gate of a paused task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

class CrawlTask;
class TaskHost;

// "[%Y-%m-%d %H:%M:%S]" + text + CR LF in UTF-8, appended to "log.log" in the working directory;
// open, write and close happen under one process-wide lock, so entries from different threads
// never mix. Control characters are written escaped ("\x1B"). At 64 MiB the file becomes
// "log.log.1" (replacing the one before) and a new one begins. An entry that cannot be written
// is dropped silently.
void AppendLogFile(const std::string& text);
// Pause gate, then "[%m-%d %H:%M:%S]" + text + CR LF on the log panel (texts over 150 bytes are
// dropped; a panel of more than 500,000 lines is replaced by the new line).
void AppendLogPanel(CrawlTask& task, const std::string& text);
// As AppendLogPanel, on the URL panel, with " {number} " after the text.
void AppendUrlPanel(CrawlTask& task, const std::string& text, std::int32_t number);
// Text + LF on the task's console output when the task's console switch is on.
void WriteTaskConsole(CrawlTask& task, const std::string& text);
// "%d\n" on the task's console output when the task's console switch is on.
void WriteTaskConsoleNumber(CrawlTask& task, std::int32_t number);
// Text + LF on the console when the window's console switch is on.
void WriteAppConsole(TaskHost& host, const std::string& text);

// The console switch ("AllocConsole"/"OpenConsole" of SQL_Config.ini), lower-cased, at most 31
// bytes; empty when absent.
std::string ReadConsoleSwitch();
// Makes ReadConsoleSwitch answer `value` instead of reading the file (the headless crawl's
// --console); nothing restores the file's answer.
void SetConsoleSwitchOverride(std::optional<std::string> value);

// Deletes "./log.log" and "./log.log.1" where they exist (start-up); a failure is ignored.
void DeleteLogFile();

}  // namespace vantrel
