#include "cli/terminal_front_end.h"

#include <cstdio>

#include "text/control_bytes.h"
#include "text/gbk.h"

namespace vantrel::cli {

std::mutex& TerminalMutex() {
  static std::mutex mutex;
  return mutex;
}

void TerminalMessages::ShowMessage(const std::string& text) {
  // Messages may quote what a page or the user typed: no control reaches the terminal.
  std::string line = EscapeControls(GbkToUtf8(text), "\n\t") + "\n";
  std::lock_guard lock(TerminalMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool TerminalMessages::AskYesNo(const std::string& text) {
  ShowMessage(text);
  return true;
}

void TerminalConsole::Write(const std::string& bytes) {
  if (!enabled_) return;
  std::string utf8 = EscapeControls(GbkToUtf8(bytes), "\n\t");
  std::lock_guard lock(TerminalMutex());
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vantrel::cli
