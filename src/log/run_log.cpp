#include "log/run_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include "log/front_end.h"
#include "tasks/crawl_task.h"
#include "tasks/task_host.h"
#include "text/gbk.h"
#include "text/ini_reader.h"

namespace vantrel {

namespace {

constexpr std::size_t kPanelTextLimit = 150;
constexpr std::size_t kPanelLineLimit = 500000;

std::string Timestamp(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::mutex& LogFileMutex() {
  static std::mutex mutex;
  return mutex;
}

void AppendPanel(CrawlTask& task, TextPanel TaskHost::*panel, const std::string& text,
                 const std::string& suffix) {
  PauseGate(task);
  if (text.size() > kPanelTextLimit) return;
  if (task.host == nullptr) return;
  std::string line = Timestamp("[%m-%d %H:%M:%S]");
  line += text;
  line += suffix;
  line += "\r\n";
  (task.host->*panel).AppendOrReplace(line, kPanelLineLimit);
}

}  // namespace

void AppendLogFile(const std::string& text) {
  std::string body = GbkToUtf8(text) + "\r\n";
  std::lock_guard lock(LogFileMutex());
  // The time is taken under the lock, so the file's entries stay in time order. Binary mode: the
  // line carries its own CR LF and nothing may translate it. "e": the descriptor is not inherited
  // by a child process started meanwhile.
  std::string line = Timestamp("[%Y-%m-%d %H:%M:%S]") + body;
  std::FILE* file = std::fopen("log.log", "abe");
  if (!file) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void AppendLogPanel(CrawlTask& task, const std::string& text) {
  AppendPanel(task, &TaskHost::log_panel, text, "");
}

void AppendUrlPanel(CrawlTask& task, const std::string& text, std::int32_t number) {
  AppendPanel(task, &TaskHost::url_panel, text, " {" + std::to_string(number) + "} ");
}

void WriteTaskConsole(CrawlTask& task, const std::string& text) {
  if (!task.console_enabled.load() || task.console == nullptr) return;
  task.console->Write(text + "\n");
}

void WriteTaskConsoleNumber(CrawlTask& task, std::int32_t number) {
  if (!task.console_enabled.load() || task.console == nullptr) return;
  task.console->Write(std::to_string(number) + "\n");
}

void WriteAppConsole(TaskHost& host, const std::string& text) {
  if (!host.app_console_enabled.load()) return;
  host.console().Write(text + "\n");
}

namespace {
std::mutex console_override_mutex;
std::optional<std::string> console_override;
}  // namespace

void SetConsoleSwitchOverride(std::optional<std::string> value) {
  std::lock_guard lock(console_override_mutex);
  console_override = std::move(value);
}

std::string ReadConsoleSwitch() {
  {
    std::lock_guard lock(console_override_mutex);
    if (console_override) return *console_override;
  }
  std::string value = ReadIniString(".//SQL_Config.ini", "AllocConsole", "OpenConsole", "", 32);
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return value;
}

void DeleteLogFile() {
  std::error_code ec;
  if (std::filesystem::exists("./log.log", ec)) std::filesystem::remove("./log.log", ec);
}

}  // namespace vantrel
