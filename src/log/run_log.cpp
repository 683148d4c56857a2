#include "log/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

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
constexpr char kLogFileIsLink[] = "日志文件是符号链接，不写入日志：";

// Opens the log file `path` for appending, never through a symbolic link planted under its name
// (the entries would go wherever the link points). Append mode: the line carries its own CR LF
// and nothing may translate it. Close-on-exec: the descriptor is not inherited by a child process
// started meanwhile. Only the user may read it: it names every address crawled, as
// SQL_Config.ini holds the password.
int OpenLogForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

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

// Only the writer touches the open file; SetLogFilePath and DeleteLogFile take this lock too.
std::mutex& LogFileMutex() {
  static std::mutex mutex;
  return mutex;
}

// log.log stays open between entries. Only touched under LogFileMutex. Before each batch of
// entries the name is looked up again: once the file was deleted, replaced or the working folder
// changed, the entries go to the file the name now stands for, as a fresh open would.
struct OpenLogFile {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;  // as far as this process knows; other writers only make it larger
  std::string link_reported;  // the name last refused as a link, told once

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
    fd = OpenLogForAppend(LogNames().current);
    if (fd < 0 && errno == ELOOP && link_reported != LogNames().current) {
      // Said once, without waiting: the writer thread holds the file's lock.
      link_reported = LogNames().current;
      std::error_code ec;
      const std::filesystem::path full = std::filesystem::absolute(link_reported, ec);
      ProcessMessageSink().PostMessage(std::string(kLogFileIsLink) +
                                       (ec ? link_reported : full.lexically_normal().string()));
    }
    struct stat opened;
    if (fd >= 0 && ::fstat(fd, &opened) == 0) {
      device = opened.st_dev;
      inode = opened.st_ino;
      size = opened.st_size;
    }
    return fd;
  }
  // Counts entries written; a full file becomes the old one and the next entry starts anew.
  void Wrote(std::size_t bytes) {
    size += static_cast<off_t>(bytes);
    if (size < kLogFileLimit) return;
    struct stat now;
    if (::fstat(fd, &now) == 0) size = now.st_size;
    if (size < kLogFileLimit) return;
    ::rename(LogNames().current.c_str(), LogNames().old.c_str());
    Close();
  }
  // Writes complete lines, starting a new file where the limit falls between two of them.
  void WriteLines(const std::string& lines) {
    std::size_t from = 0;
    while (from < lines.size()) {
      const int out = Current();
      if (out < 0) return;  // the entries cannot be written: dropped, the next batch tries again
      // As many whole lines as fit below the limit, but always at least one.
      const off_t room = kLogFileLimit - size;
      std::size_t to = lines.find("\r\n", from);
      to = to == std::string::npos ? lines.size() : to + 2;
      while (to < lines.size() && static_cast<off_t>(to - from) < room) {
        const std::size_t next = lines.find("\r\n", to);
        const std::size_t end = next == std::string::npos ? lines.size() : next + 2;
        if (static_cast<off_t>(end - from) > room) break;
        to = end;
      }
      Wrote(WriteAll(out, lines.data() + from, to - from));
      from = to;
    }
  }
};

OpenLogFile& LogFile() {
  static OpenLogFile file;
  return file;
}

// One writer thread owns the file: a crawl thread only appends its line to a queue and goes on,
// so no thread of a task waits for the disk or for another task's entry. The writer gathers what
// comes for up to kGatherTime and writes it in one call: a busy crawl makes thousands of entries
// a second, and waking the writer for each cost every entry a wake-up, a look at the file's name
// and a write of its own, and kept the crawl's threads queueing for the lock the writer held.
// FlushLogFile cuts the gathering short. At exit the queue is written out before the process
// ends; an entry made after that is written at once by its own thread.
constexpr auto kGatherTime = std::chrono::milliseconds(50);
// A batch buffer larger than this is given back after a burst instead of kept for the next.
constexpr std::size_t kKeptBufferBytes = 1u << 20;

class LogWriter {
 public:
  static LogWriter& Get() {
    // Never destroyed: threads still running while the process exits may log.
    static LogWriter* writer = new LogWriter;
    return *writer;
  }

  // Queues `body` (one line without its time, CR LF included).
  void Append(const std::string& body) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      // The time is taken in queue order, so the file's entries stay in time order.
      std::string line = FileTime() + body;
      lock.unlock();
      std::lock_guard file_lock(LogFileMutex());
      LogFile().WriteLines(line);
      return;
    }
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { Run(); });
      std::atexit([] { LogWriter::Get().Stop(); });
    }
    // A writer that is gathering already is not woken: it comes back on its own.
    const bool was_empty = queue_.empty();
    queue_ += FileTime();
    queue_ += body;
    ++queued_;
    if (was_empty) wake_.notify_one();
  }

  // Returns when every entry queued before the call has been written (or dropped).
  void Flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    if (written_ >= target || stopped_) return;
    flush_target_ = std::max(flush_target_, target);
    wake_.notify_one();
    written_cv_.wait(lock, [&] { return written_ >= target || stopped_; });
  }

  // Writes what is queued and ends the writer; later entries are written by their callers.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || !thread_.joinable()) {
        stopped_ = true;
        return;
      }
      stop_requested_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::lock_guard lock(mutex_);
    stopped_ = true;
    written_cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || stop_requested_; });
      wake_.wait_for(lock, kGatherTime, [&] { return stop_requested_ || flush_target_ > written_; });
      if (queue_.empty()) return;  // asked to stop and nothing left
      std::string batch;
      batch.swap(queue_);
      queue_.swap(spare_);
      const std::uint64_t batch_end = queued_;
      lock.unlock();
      {
        std::lock_guard file_lock(LogFileMutex());
        LogFile().WriteLines(batch);
      }
      batch.clear();
      // Keeps the buffer for the batch after next, unless a burst made it large.
      if (batch.capacity() > kKeptBufferBytes) batch = std::string();
      lock.lock();
      spare_.swap(batch);
      written_ = batch_end;
      written_cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::string queue_;               // complete lines, in order
  std::string spare_;               // an empty buffer for the next queue
  std::uint64_t queued_ = 0;        // entries ever queued
  std::uint64_t written_ = 0;       // entries ever taken and written
  std::uint64_t flush_target_ = 0;  // what a waiting FlushLogFile needs written
  bool stop_requested_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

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
  std::string line = EscapeControls(text);
  line += "\r\n";
  LogWriter::Get().Append(line);
}

void FlushLogFile() { LogWriter::Get().Flush(); }

void TaskLog::SetTaskNumber(std::int64_t number) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "#%lld ", static_cast<long long>(number));
  prefix_.assign(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void TaskLog::Panel(const std::string& text) { AppendPanel(log_panel_, prefix_, text, ""); }

void TaskLog::News(const std::string& text) {
  AppendPanel(log_panel_, prefix_, text, "");
  AppendLogFile(text);
}

void TaskLog::Trace(const std::string& text) { AppendLogFile(text); }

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

int TryLogFile(const std::string& path) {
  const int fd = OpenLogForAppend(path);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

void SetLogFilePath(const std::string& path) {
  // Entries made before the change go to the file they were made for.
  FlushLogFile();
  std::lock_guard lock(LogFileMutex());
  LogFile().Close();
  LogNames() = LogFileNames{path, path + ".1", true};
}

void DeleteLogFile() {
  FlushLogFile();
  std::lock_guard lock(LogFileMutex());
  LogFile().Close();
  if (LogNames().chosen) return;
  std::error_code ec;
  for (const char* name : {"./log.log", "./log.log.1"})
    if (std::filesystem::exists(name, ec)) std::filesystem::remove(name, ec);
}

}  // namespace vantrel
