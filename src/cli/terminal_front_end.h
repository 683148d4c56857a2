// The terminal as the core's front end: message boxes become lines on standard error (UTF-8),
// questions are answered Yes (the headless crawl only asks when deleting, where a careful user
// says yes), and the console lines go to standard output when asked for.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "base/front_end.h"

namespace vantrel::cli {

class TerminalMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
};

class TerminalConsole : public ConsoleSink {
 public:
  explicit TerminalConsole(bool enabled) : enabled_(enabled) {}
  void Open() override {}
  void Close() override {}
  void Write(const std::string& bytes) override;

 private:
  bool enabled_;
  std::mutex mutex_;
};

// Serialises everything the front end prints, so live lines and messages do not mix.
std::mutex& TerminalMutex();

}  // namespace vantrel::cli
