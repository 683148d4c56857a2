// What the core asks of a front end (the GUI window, the terminal, or a test): message boxes and
// the console. Core threads call these from any thread; the front end decides how to carry the
// request to its own thread. Texts are UTF-8.
#pragma once

#include <functional>
#include <string>

namespace vantrel {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Shows a message with an OK button and returns when it has been closed.
  virtual void ShowMessage(const std::string& text) = 0;
  // Shows a message with an OK button without waiting for it: the caller goes on at once, and
  // `closed` (when given) runs once the message is gone (on the front end's thread). A thread
  // that must not wait on the user (a task, its workers, the host's background work) uses this.
  // The default shows it through ShowMessage, for front ends whose messages never wait.
  virtual void PostMessage(const std::string& text, std::function<void()> closed = {}) {
    ShowMessage(text);
    if (closed) closed();
  }
  // Asks a Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
};

// The console: a console window in the GUI (open = shown, close = hidden), standard output in the
// headless front end.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Receives UTF-8, like every text of the core, with the line end already added by the caller
  // (one call is one complete line, which the front end must not split or interleave). Called
  // from any thread without a lock held.
  virtual void Write(const std::string& bytes) = 0;
};

// The sink used where no window is at hand (the database's own error box). The default writes
// the text, converted to UTF-8, to standard error and answers questions with No.
MessageSink& ProcessMessageSink();
void SetProcessMessageSink(MessageSink* sink);  // nullptr restores the default

}  // namespace vantrel
