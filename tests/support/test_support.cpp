/*
 * Supplies scope guards that change process-wide or disk state and undo it in their destructors,
 * and sinks that store what they are given. The sinks lock a mutex in each method and hand out
 * copies, so a test can read them while other threads still write. Log entries may still be
 * pending when a call returns, so code that moves the working directory or reads a file flushes
 * them first.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "log/run_log.h"
#include "text/encoding.h"

namespace vantrel::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied before the change, because setenv may invalidate the pointer from getenv. A variable
  // that was unset leaves `old_` without a value, which is different from an empty string: the
  // destructor then unsets it again.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_, old_->c_str(), 1);
  else
    unsetenv(name_);
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  do {
    path_ = base / ("vantrel-test-" + std::to_string(rd()));
  } while (std::filesystem::exists(path_));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedWorkingDir::ScopedWorkingDir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  // Entries made before the change belong in the folder they were made in.
  FlushLogFile();
  std::filesystem::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() {
  // Entries made inside the scope must reach this folder before the path changes back.
  FlushLogFile();
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

void RecordingMessages::ShowMessage(const std::string& text) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::string(text));
}

bool RecordingMessages::AskYesNo(const std::string& text) {
  std::lock_guard lock(mutex_);
  questions_.push_back(std::string(text));
  return answer;
}

std::vector<std::string> RecordingMessages::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> RecordingMessages::Questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

// `answer` keeps its value; only the recorded texts go.
void RecordingMessages::Clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
  questions_.clear();
}

void RecordingConsole::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void RecordingConsole::Close() {
  std::lock_guard lock(mutex_);
  // Output stays readable after closing, and a later Open adds to it.
  open_ = false;
}

void RecordingConsole::Write(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  output_ += std::string(bytes);
}

std::string RecordingConsole::Output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

bool RecordingConsole::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string ReadFile(const std::filesystem::path& path) {
  FlushLogFile();  // the file read may be the log, whose entries are written behind the caller
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, hence the empty result.
  return std::string(std::istreambuf_iterator<char>(in), {});
}


std::string AsJpeg(const std::string& body) { return "\xFF\xD8\xFF\xE0" + body; }

}  // namespace vantrel::testing
