// The GUI's side of the core's message and console interfaces. Core threads call them from any
// thread; every widget is touched only by the GUI thread.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/front_end.h"

namespace vantrel::ui {

// Message boxes. On the GUI thread a box is shown at once. A core thread posts its request to
// the GUI thread and waits until the box has been answered, as a modal box makes it wait.
// A posted message (PostMessage) is an event: the GUI thread opens the box when it comes to it,
// without a modal loop, and nobody waits for it to close; the box stays until the user closes it.
// At shutdown the GUI thread calls CancelAll before it joins the task threads: every waiting
// request is answered (a question with No), later ones return at once and the posted boxes still
// open go, so the GUI thread and the task threads never wait for each other.
class GuiMessageSink : public QObject, public MessageSink {
  Q_OBJECT

 public:
  GuiMessageSink();  // construct on the GUI thread
  ~GuiMessageSink() override;

  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void PostMessage(const std::string& text, std::function<void()> closed = {}) override;

  void CancelAll();
  bool Cancelled() const;

  // The window that owns the boxes (none: the boxes stand alone).
  void SetOwner(QWidget* owner) { owner_ = owner; }

  // For tests: record every message and question (as UTF-8) and answer at once with `yes`
  // instead of showing a box, from whichever thread asks.
  void SetAutoAnswer(bool enabled, bool yes = true);
  std::vector<std::string> Recorded() const;  // questions are recorded with a leading "?"

 private:
  struct Request {
    bool question = false;
    std::string text;
    bool done = false;
    bool answer = false;
  };
  bool Handle(bool question, const std::string& text);
  bool ShowBox(bool question, const std::string& text);  // GUI thread
  void Serve(const std::shared_ptr<Request>& request);    // GUI thread
  void OpenPosted(const std::string& text, std::function<void()> closed);  // GUI thread
  QWidget* BoxParent() const;                                             // GUI thread

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::list<std::shared_ptr<Request>> pending_;
  bool cancelled_ = false;
  bool auto_answer_ = false;
  bool auto_yes_ = true;
  std::vector<std::string> recorded_;
  QPointer<QWidget> owner_;
  std::vector<QPointer<QMessageBox>> posted_;  // GUI thread only
};

// The console: a buffer that any thread writes to and the GUI pulls from on its timer, so a
// busy crawl never floods the GUI thread with one queued call per line.
class GuiConsoleSink : public ConsoleSink {
 public:
  void Open() override;
  void Close() override;
  void Write(const std::string& bytes) override;  // dropped while the console is closed

  struct Pending {
    bool open = false;
    bool fresh = false;  // the console was closed since the last pull: start empty
    std::string text;    // UTF-8
  };
  Pending Take();
  bool IsOpen() const;

 private:
  mutable std::mutex mutex_;
  bool open_ = false;
  bool fresh_ = false;
  std::string buffer_;
};

// Forwards a manager window's messages to the window's sink after `sync` has brought the window's
// widgets up to date: what a box reports is already on screen behind it.
// A message that `note` takes (it returns true: a report of success, shown on the window's own
// status line) raises no box.
class SyncingMessageSink : public MessageSink {
 public:
  SyncingMessageSink(std::function<void()> sync, MessageSink& target,
                     std::function<bool(const std::string&)> note = {})
      : sync_(std::move(sync)), target_(target), note_(std::move(note)) {}
  void ShowMessage(const std::string& text) override {
    sync_();
    if (note_ && note_(text)) return;
    target_.ShowMessage(text);
  }
  bool AskYesNo(const std::string& text) override {
    sync_();
    return target_.AskYesNo(text);
  }

 private:
  std::function<void()> sync_;
  MessageSink& target_;
  std::function<bool(const std::string&)> note_;
};

// The console window: shown while the console is open, hidden while it is closed.
class ConsoleWindow : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ConsoleWindow(GuiConsoleSink& sink);
  // Applies what the sink gathered since the last pull.
  void Pull();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  GuiConsoleSink& sink_;
};

}  // namespace vantrel::ui
