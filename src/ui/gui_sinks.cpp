#include "ui/gui_sinks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QScrollBar>
#include <QThread>

#include "text/encoding.h"
#include "ui/program_icon.h"

namespace vantrel::ui {

namespace {

const QString kBoxCaption = QStringLiteral("Vantrel-Picture");

// A box's text wraps where a line may break: between Chinese characters and at blanks, but an
// address or a path is one unbroken word that would run off the box's right edge. A zero-width
// space after each "/" and every few characters of a long word lets it wrap there too.
QString WrappableText(const QString& text) {
  constexpr int kLongestPiece = 24;
  const QChar zero_width_space(0x200B);
  QString result;
  result.reserve(text.size() + text.size() / 8);
  int piece = 0;
  for (const QChar c : text) {
    result += c;
    if (c.isSpace() || c.unicode() >= 0x2E80) {  // a blank or a CJK character: a break already
      piece = 0;
      continue;
    }
    if (c == QLatin1Char('/') || ++piece >= kLongestPiece) {
      result += zero_width_space;
      piece = 0;
    }
  }
  return result;
}

bool OnGuiThread() {
  return QCoreApplication::instance() != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

GuiMessageSink::GuiMessageSink() = default;
GuiMessageSink::~GuiMessageSink() { CancelAll(); }

void GuiMessageSink::ShowMessage(const std::string& text) { Handle(false, text); }
bool GuiMessageSink::AskYesNo(const std::string& text) { return Handle(true, text); }

void GuiMessageSink::SetAutoAnswer(bool enabled, bool yes) {
  std::lock_guard lock(mutex_);
  auto_answer_ = enabled;
  auto_yes_ = yes;
}

std::vector<std::string> GuiMessageSink::Recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

bool GuiMessageSink::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool GuiMessageSink::Handle(bool question, const std::string& text) {
  std::shared_ptr<Request> request;
  {
    std::lock_guard lock(mutex_);
    if (auto_answer_) {
      std::string entry = question ? "?" : "";
      entry += std::string(text);
      recorded_.push_back(std::move(entry));
      return question ? auto_yes_ : true;
    }
    if (cancelled_) return false;
    if (!OnGuiThread()) {
      request = std::make_shared<Request>();
      request->question = question;
      request->text = text;
      pending_.push_back(request);
    }
  }
  if (request == nullptr) return ShowBox(question, text);

  QMetaObject::invokeMethod(this, [this, request] { Serve(request); }, Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return request->done; });
  return request->answer;
}

void GuiMessageSink::Serve(const std::shared_ptr<Request>& request) {
  {
    std::lock_guard lock(mutex_);
    if (request->done) return;  // cancelled before its turn came
  }
  bool answer = ShowBox(request->question, request->text);
  std::lock_guard lock(mutex_);
  if (!request->done) {
    request->done = true;
    request->answer = answer;
  }
  pending_.remove(request);
  answered_.notify_all();
}

QWidget* GuiMessageSink::BoxParent() const {
  // A box belongs to the window that raised it: the dialog in front when one is open (the box
  // is then centred on it, closes with it and is not blocked by it), the main window otherwise.
  QWidget* parent = QApplication::activeModalWidget();
  if (parent == nullptr) parent = owner_.data();
  return parent;
}

void GuiMessageSink::PostMessage(const std::string& text, std::function<void()> closed) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;  // the window is going: nothing is shown, nothing waits for it
    if (auto_answer_) {
      recorded_.push_back(text);
    } else {
      // Queued even on the GUI thread: the caller goes on before the box is open.
      QMetaObject::invokeMethod(
          this, [this, text, closed = std::move(closed)]() mutable { OpenPosted(text, std::move(closed)); },
          Qt::QueuedConnection);
      return;
    }
  }
  if (closed) closed();
}

void GuiMessageSink::OpenPosted(const std::string& text, std::function<void()> closed) {
  if (Cancelled()) return;
  auto* box = new QMessageBox(QMessageBox::NoIcon, kBoxCaption, WrappableText(QString::fromStdString(text)),
                              QMessageBox::Ok, BoxParent());
  box->setWindowIcon(ProgramIcon());
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Not modal: the window stays usable while a task's message waits for the user, as the task
  // itself does not wait for it.
  box->setWindowModality(Qt::NonModal);
  if (closed) connect(box, &QDialog::finished, this, [closed = std::move(closed)] { closed(); });
  std::erase_if(posted_, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
  posted_.emplace_back(box);
  box->show();
}

bool GuiMessageSink::ShowBox(bool question, const std::string& text) {
  QMessageBox box(question ? QMessageBox::Question : QMessageBox::NoIcon, kBoxCaption,
                  WrappableText(QString::fromStdString(text)),
                  question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, BoxParent());
  box.setWindowIcon(ProgramIcon());
  box.setWindowModality(Qt::ApplicationModal);
  if (question) box.setDefaultButton(QMessageBox::Yes);
  int result = box.exec();
  return question ? result == QMessageBox::Yes : true;
}

void GuiMessageSink::CancelAll() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (const auto& request : pending_) {
      request->done = true;
      request->answer = false;
    }
    pending_.clear();
    answered_.notify_all();
  }
  if (!OnGuiThread()) return;
  // The posted boxes go with the window; what waited for their closing is being shut down too,
  // so it is not told.
  for (const QPointer<QMessageBox>& box : posted_) {
    if (box.isNull()) continue;
    box->disconnect(this);
    box->hide();
    box->deleteLater();
  }
  posted_.clear();
}

void GuiConsoleSink::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void GuiConsoleSink::Close() {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  // A closed console is gone with its text; the next one starts empty.
  open_ = false;
  fresh_ = true;
  buffer_.clear();
}

void GuiConsoleSink::Write(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (open_) buffer_ += bytes;
}

GuiConsoleSink::Pending GuiConsoleSink::Take() {
  std::lock_guard lock(mutex_);
  Pending pending;
  pending.open = open_;
  pending.fresh = fresh_;
  pending.text.swap(buffer_);
  fresh_ = false;
  return pending;
}

bool GuiConsoleSink::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

ConsoleWindow::ConsoleWindow(GuiConsoleSink& sink) : sink_(sink) {
  setObjectName(QStringLiteral("console"));
  setWindowTitle(QStringLiteral("Vantrel-Picture - Console"));
  setWindowIcon(ProgramIcon());
  setReadOnly(true);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: #c0c0c0; }"));
  resize(640, 400);
}

void ConsoleWindow::Pull() {
  GuiConsoleSink::Pending pending = sink_.Take();
  if (pending.fresh) clear();
  if (!pending.text.empty()) {
    QString text = QString::fromStdString(std::string(pending.text));
    text.remove(QLatin1Char('\r'));
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  }
  if (pending.open && !isVisible()) show();
  if (!pending.open && isVisible()) hide();
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
  // Closing the window closes the console (writes are dropped until it is opened again); it
  // never ends the program.
  event->ignore();
  sink_.Close();
  Pull();
}

}  // namespace vantrel::ui
