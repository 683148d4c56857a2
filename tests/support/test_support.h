// Shared pieces for the tests: a temporary working folder, and in-memory message and console
// sinks that record what the core showed and answer questions without blocking.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/front_end.h"

namespace vantrel::testing {

// Sets an environment variable for a scope (unsets it for a null or empty optional value) and
// puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Makes a fresh folder under the system's temporary folder and removes it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Changes the working directory for a scope (the configuration and log files live there).
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir);
  ~ScopedWorkingDir();

 private:
  std::filesystem::path previous_;
};

// Records messages (as UTF-8) and answers every question with `answer`.
class RecordingMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  std::vector<std::string> Messages() const;  // UTF-8, in order
  std::vector<std::string> Questions() const;
  void Clear();
  bool answer = true;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
};

// Records console output (as UTF-8) and whether the console is open.
class RecordingConsole : public ConsoleSink {
 public:
  void Open() override;
  void Close() override;
  void Write(const std::string& bytes) override;
  std::string Output() const;  // UTF-8
  bool IsOpen() const;

 private:
  mutable std::mutex mutex_;
  std::string output_;
  bool open_ = false;
};

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// `body` behind the first bytes of a JPEG file: the crawler keeps only bodies that start as a
// picture format does, so the test sites serve their made-up pictures this way.
std::string AsJpeg(const std::string& body);

}  // namespace vantrel::testing
