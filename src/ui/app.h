// The program's start and end: one instance per logon, a reachable database, then the main
// window until it closes; closing it stops every task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QString>

#include "store/db_session.h"
#include "app/instance_guard.h"
#include "ui/gui_sinks.h"
#include "ui/picture_browser.h"
#include "ui/single_instance.h"

namespace vantrel {
class TaskHost;
}

namespace vantrel::ui {

class MainWindow;
class PictureBrowser;
class ShowRequestListener;

class Application {
 public:
  Application();  // construct after the QApplication, on its thread
  ~Application();

  // Runs the program until the main window closes (the process then ends). Returns at once
  // with a message when another instance runs or the database cannot be reached.
  void Run();

  GuiMessageSink& messages() { return messages_; }
  // Set while the main window exists (for tests that drive a running program).
  MainWindow* Window() const { return window_.get(); }
  // The longest the process waits for its stopped tasks after the window has closed.
  static constexpr std::chrono::milliseconds kQuitDeadline{8000};
  // Joins the host's tasks (already told to stop); when they have not ended within `deadline`,
  // calls `leave` (which ends the process) and then waits on.
  static void JoinTasksOrLeave(TaskHost& host, std::chrono::milliseconds deadline,
                               const std::function<void()>& leave);

  // Whether Run ended because another instance was asked to show its window.
  bool HandedOver() const { return handed_over_; }

 private:
  void OpenPictureBrowser(const QString& folder, const QString& address);

  GuiMessageSink messages_;
  GuiConsoleSink console_;
  InstanceGuard guard_;
  DbSession startup_session_;
  std::unique_ptr<TaskHost> host_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<ShowRequestListener> show_requests_;
  std::vector<QPointer<PictureBrowser>> browsers_;
  bool handed_over_ = false;
};

}  // namespace vantrel::ui
