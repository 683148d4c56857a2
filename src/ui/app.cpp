#include "ui/app.h"

#include <QApplication>

#include "app/startup.h"
#include "app/task_host.h"
#include "ui/block_marker_dialog.h"
#include "ui/keyword_manager_dialog.h"
#include "ui/main_window.h"
#include "ui/program_icon.h"
#include "ui/translations.h"

namespace vantrel::ui {

Application::Application() = default;

Application::~Application() {
  messages_.CancelAll();
  window_.reset();
  host_.reset();
  SetProcessMessageSink(nullptr);
}

void Application::Run() {
  QApplication::setWindowIcon(ProgramIcon());
  LoadQtTranslations();
  // The window hides to the tray, and message boxes come and go while it is hidden: the
  // program ends when the main window closes, not when the last visible window does.
  QApplication::setQuitOnLastWindowClosed(false);

  // The database's own error boxes go through the window's message boxes too.
  SetProcessMessageSink(&messages_);
  if (!ClaimInstanceAndDatabase(guard_, startup_session_, messages_)) return;

  host_ = std::make_unique<TaskHost>(messages_, console_);
  window_ = std::make_unique<MainWindow>(*host_, console_, &messages_);
  messages_.SetOwner(window_.get());
  QObject::connect(window_.get(), &MainWindow::closed, qApp, &QApplication::quit,
                   Qt::QueuedConnection);
  window_->open_keyword_manager = [](TaskHost& host, QWidget* parent) {
    KeywordManagerDialog dialog(host, parent);
    dialog.exec();
  };
  window_->open_block_manager = [](TaskHost& host, QWidget* parent) {
    BlockMarkerDialog dialog(host, parent);
    dialog.exec();
  };
  window_->OnInitDialog();
  window_->show();
  QApplication::exec();

  // However the loop ended, no task may still wait on a box while the tasks are joined.
  messages_.CancelAll();
  messages_.SetOwner(nullptr);
  window_.reset();
  host_.reset();
  return;
}

}  // namespace vantrel::ui
