#include "cli/terminal_front_end.h"

#include <unistd.h>

#include <cstdio>

#include "text/control_bytes.h"
#include "text/encoding.h"

namespace vantrel::cli {

namespace {

void WriteOut(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // a closed or full stream loses the line, not the crawl
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

ErrorStream& ErrorStream::Get() {
  static ErrorStream stream;
  return stream;
}

std::string ErrorStream::EraseLive() const {
  // Up to the first live line, then clear to the end of the screen: lines that wrapped after the
  // terminal was narrowed go too.
  if (live_.empty()) return {};
  return "\x1b[" + std::to_string(live_.size()) + "A\r\x1b[J";
}

void ErrorStream::Write(const std::string& utf8) {
  std::lock_guard lock(mutex_);
  std::string out = EraseLive() + utf8;
  // The live lines start on a line of their own.
  if (!live_.empty() && !utf8.empty() && utf8.back() != '\n') out += '\n';
  for (const std::string& line : live_) out += line + "\n";
  WriteOut(STDERR_FILENO, out);
}

void ErrorStream::DrawLive(const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  std::string out = EraseLive();
  for (const std::string& line : lines) out += line + "\n";
  live_ = lines;
  WriteOut(STDERR_FILENO, out);
}

void TerminalMessages::ShowMessage(const std::string& text) {
  std::string subject;
  {
    std::lock_guard lock(mutex_);
    last_ = text;
    if (subject_thread_ == std::this_thread::get_id()) subject = subject_;
  }
  // Messages may quote what a page or the user typed: no control reaches the terminal.
  ErrorStream::Get().Write(EscapeControls(subject + text, "\n\t") + "\n");
}

void TerminalMessages::SetSubject(std::string subject) {
  std::lock_guard lock(mutex_);
  subject_ = std::move(subject);
  subject_thread_ = std::this_thread::get_id();
}

std::string TerminalMessages::LastMessage() {
  std::lock_guard lock(mutex_);
  return last_;
}

bool TerminalMessages::AskYesNo(const std::string& text) {
  ShowMessage(text);
  return true;
}

void TerminalConsole::Write(const std::string& bytes) {
  if (!enabled_) return;
  ErrorStream::Get().Write(EscapeControls(std::string(bytes), "\n\t"));
}

}  // namespace vantrel::cli
