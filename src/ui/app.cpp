#include "ui/app.h"

#include <QApplication>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/startup.h"
#include "app/task_host.h"
#include "log/run_log.h"
#include "text/encoding.h"
#include "ui/block_marker_dialog.h"
#include "ui/keyword_manager_dialog.h"
#include "ui/main_window.h"
#include "ui/picture_browser.h"
#include "ui/remembered_settings.h"
#include "ui/single_instance.h"
#include "ui/program_icon.h"
#include "ui/translations.h"

namespace vantrel::ui {

namespace {

constexpr char kLeftRunningTasks[] = "退出时仍有任务未结束，程序直接退出";

}  // namespace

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
  // A second launch brings the running program's window forward and ends quietly.
  if (!ClaimInstanceAndDatabase(guard_, startup_session_, messages_, [this] {
        handed_over_ = AskRunningInstanceToShow(ShowRequestName(guard_.LockPath()));
        return handed_over_;
      }))
    return;

  host_ = std::make_unique<TaskHost>(messages_, console_);
  // What the user chose last time, or the defaults.
  host_->settings = DefaultTaskSettings();
  LoadTaskSettings(host_->settings);
  // Each task folder keeps the index of the pictures in it.
  host_->settings.picture_rules.index_in_task_folder = true;
  window_ = std::make_unique<MainWindow>(*host_, console_, &messages_);
  window_->JoinTasksLater(true);
  window_->open_picture_browser = [this](const QString& folder, const QString& address) {
    OpenPictureBrowser(folder, address);
  };
  show_requests_ = std::make_unique<ShowRequestListener>();
  show_requests_->Listen(ShowRequestName(guard_.LockPath()));
  QObject::connect(show_requests_.get(), &ShowRequestListener::showRequested, window_.get(),
                   &MainWindow::ShowFromElsewhere);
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
  show_requests_.reset();
  for (const QPointer<PictureBrowser>& browser : browsers_) delete browser.data();
  browsers_.clear();
  window_.reset();
  JoinTasksOrLeave(*host_, kQuitDeadline, [] {
    AppendLogFile(kLeftRunningTasks);
    // _Exit runs no exit handlers: the log's queue is written out here, this line included.
    FlushLogFile();
    std::_Exit(0);
  });
  host_.reset();
}

void Application::OpenPictureBrowser(const QString& folder, const QString& address) {
  // One browser per folder: asked again, the open one comes forward.
  for (auto it = browsers_.begin(); it != browsers_.end();) {
    if (!*it) {
      it = browsers_.erase(it);
      continue;
    }
    if ((*it)->Folder() == folder) {
      (*it)->showNormal();
      (*it)->raise();
      (*it)->activateWindow();
      return;
    }
    ++it;
  }
  auto* browser = new PictureBrowser(folder);
  browser->setAttribute(Qt::WA_DeleteOnClose);
  browser->setWindowTitle(QStringLiteral("查看图片 - %1").arg(address));
  browser->show();
  browsers_.emplace_back(browser);
}

void Application::JoinTasksOrLeave(TaskHost& host, std::chrono::milliseconds deadline,
                                   const std::function<void()>& leave) {
  // The window is gone and every task has been told to stop; a transfer that will not let go
  // must not keep a process the user has closed alive.
  auto joined = std::make_shared<std::promise<void>>();
  std::future<void> done = joined->get_future();
  std::thread joiner([&host, joined] {
    host.Shutdown();
    joined->set_value();
  });
  if (done.wait_for(deadline) == std::future_status::timeout) leave();
  joiner.join();
}

}  // namespace vantrel::ui
