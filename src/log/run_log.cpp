#include "log/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/folders.h"
#include "base/front_end.h"
#include "log/text_panel.h"
#include "text/control_bytes.h"
#include "text/encoding.h"
#include "text/ini_reader.h"

namespace vantrel {

namespace {

constexpr std::size_t kPanelTextLimit = 150;
constexpr std::size_t kPanelLineLimit = 500000;
// log.log is moved to log.log.1 (replacing the one before) once it holds this much, so a crawl
// that logs without end keeps at most two files of this size.
constexpr off_t kLogFileLimit = 64LL * 1024 * 1024;
constexpr const char* kLogFileName = "log.log";
constexpr const char* kOldLogFileName = "log.log.1";

// The file the entries go to: "log.log" in the working directory unless a front end chose
// another one. Under LogFileMutex.
struct LogFileNames {
  std::string current = kLogFileName;
  std::string old = kOldLogFileName;
  bool chosen = false;
};

LogFileNames& LogNames() {
  static LogFileNames names;
  return names;
}

// The current second as text, formatted once per second: a crawl writes hundreds of entries a
// second. Each caller keeps its own thread_local SecondText per format.
struct SecondText {
  std::time_t second = -1;
  std::string text;
};

const std::string& Timestamp(const char* format, SecondText& last) {
  const std::time_t now = std::time(nullptr);
  if (now != last.second) {
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    last.text.assign(buffer, std::strftime(buffer, sizeof buffer, format, &local));
    last.second = now;
  }
  return last.text;
}

const std::string& PanelTime() {
  thread_local SecondText last;
  return Timestamp("[%m-%d %H:%M:%S]", last);
}

const std::string& FileTime() {
  thread_local SecondText last;
  return Timestamp("[%Y-%m-%d %H:%M:%S]", last);
}

std::mutex& LogFileMutex() {
  static std::mutex mutex;
  return mutex;
}

// log.log stays open between entries (one open and close per line cost more than the line).
// Only touched under LogFileMutex. Before each entry the name is looked up again: once the file
// was deleted, replaced or the working folder changed, the entry goes to the file the name now
// stands for, as a fresh open would.
struct OpenLogFile {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;  // as far as this process knows; other writers only make it larger

  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // The descriptor for "log.log" as the name stands now, or -1.
  int Current() {
    struct stat named;
    if (fd >= 0 && ::stat(LogNames().current.c_str(), &named) == 0 && named.st_dev == device && named.st_ino == inode)
      return fd;
    Close();
    // Append mode: the line carries its own CR LF and nothing may translate it. Close-on-exec:
    // the descriptor is not inherited by a child process started meanwhile. Only the user may
    // read it: it names every address crawled, as SQL_Config.ini holds the password.
    fd = ::open(LogNames().current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat opened;
    if (fd >= 0 && ::fstat(fd, &opened) == 0) {
      device = opened.st_dev;
      inode = opened.st_ino;
      size = opened.st_size;
    }
    return fd;
  }
  // Counts an entry written; a full file becomes the old one and the next entry starts anew.
  void Wrote(std::size_t bytes) {
    size += static_cast<off_t>(bytes);
    if (size < kLogFileLimit) return;
    struct stat now;
    if (::fstat(fd, &now) == 0) size = now.st_size;
    if (size < kLogFileLimit) return;
    ::rename(LogNames().current.c_str(), LogNames().old.c_str());
    Close();
  }
};

OpenLogFile& LogFile() {
  static OpenLogFile file;
  return file;
}

void AppendPanel(TextPanel* panel, const std::string& prefix, const std::string& text, const std::string& suffix) {
  if (TextWidth(text) > kPanelTextLimit) return;
  if (panel == nullptr) return;
  std::string line = prefix;
  line += PanelTime();
  line += text;
  line += suffix;
  line += "\r\n";
  panel->AppendOrReplace(line, kPanelLineLimit);
}

}  // namespace

void AppendLogFile(const std::string& text) {
  // One entry is one line, and nothing a page put in it can drive the terminal that shows it.
  std::string body = EscapeControls(std::string(text)) + "\r\n";
  std::lock_guard lock(LogFileMutex());
  // The time is taken under the lock, so the file's entries stay in time order.
  std::string line = FileTime() + body;
  const int fd = LogFile().Current();
  if (fd < 0) return;
  LogFile().Wrote(WriteAll(fd, line.data(), line.size()));
}

void TaskLog::SetTaskNumber(std::int64_t number) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "#%lld ", static_cast<long long>(number));
  prefix_.assign(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void TaskLog::Panel(const std::string& text) { AppendPanel(log_panel_, prefix_, text, ""); }

void TaskLog::UrlPanel(const std::string& text, std::int32_t number) {
  AppendPanel(url_panel_, prefix_, text, " {" + std::to_string(number) + "} ");
}

void TaskLog::Console(const std::string& text) {
  if (!console_enabled_.load() || console_ == nullptr) return;
  console_->Write(text + "\n");
}

bool TaskLog::FirstTime(const std::string& key) {
  std::lock_guard lock(once_mutex_);
  return once_.insert(key).second;
}

std::string SkippedAddressText(std::size_t limit) {
  return std::string("跳过超过 " + std::to_string(limit) + " 字节的网址：");
}

void TaskLog::ConsoleNumber(std::int32_t number) {
  if (!console_enabled_.load() || console_ == nullptr) return;
  console_->Write(std::to_string(number) + "\n");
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
  std::string value = ReadIniString(".//SQL_Config.ini", "AllocConsole", "OpenConsole", "");
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return value;
}

void SetLogFilePath(const std::string& path) {
  std::lock_guard lock(LogFileMutex());
  LogFile().Close();
  LogNames() = LogFileNames{path, path + ".1", true};
}

void DeleteLogFile() {
  std::lock_guard lock(LogFileMutex());
  LogFile().Close();
  if (LogNames().chosen) return;
  std::error_code ec;
  for (const char* name : {"./log.log", "./log.log.1"})
    if (std::filesystem::exists(name, ec)) std::filesystem::remove(name, ec);
}

}  // namespace vantrel
