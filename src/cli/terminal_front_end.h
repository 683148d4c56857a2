// The terminal as the core's front end: message boxes become lines on standard error (UTF-8),
// questions are answered Yes (the headless crawl only asks when deleting, where a careful user
// says yes), and the console lines go to standard error when asked for (-v). Standard output
// carries only the final table (or JSON document) and the keyword and marker listings.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/front_end.h"

namespace vantrel::cli {

// Standard error, shared by the messages, the trace and the live lines: a line written while
// live lines are shown goes above them, and they are drawn again below it.
class ErrorStream {
 public:
  static ErrorStream& Get();
  void Write(const std::string& utf8);
  // Replaces the live lines shown (none at first) by `lines`, each fitted to the terminal.
  void DrawLive(const std::vector<std::string>& lines);

 private:
  std::string EraseLive() const;
  std::mutex mutex_;
  std::vector<std::string> live_;
};

class TerminalMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  // The last message shown (empty: none), for the reason of a failed start-up.
  std::string LastMessage();
  // Written in front of the messages the calling thread shows until changed (empty: nothing):
  // what they are about, such as the line of an address list being started. Messages of other
  // threads (the running tasks) are about something else and go without it.
  void SetSubject(std::string subject);

 private:
  std::mutex mutex_;
  std::string last_;
  std::string subject_;
  std::thread::id subject_thread_;
};

class TerminalConsole : public ConsoleSink {
 public:
  explicit TerminalConsole(bool enabled) : enabled_(enabled) {}
  void Open() override {}
  void Close() override {}
  void Write(const std::string& bytes) override;

 private:
  bool enabled_;
};

}  // namespace vantrel::cli
