// The program's start and end: one instance per logon, a reachable database, then the main
// window until it closes; closing it stops every task.
#pragma once

#include <memory>

#include "store/db_session.h"
#include "app/instance_guard.h"
#include "ui/gui_sinks.h"

namespace vantrel {
class TaskHost;
}

namespace vantrel::ui {

class MainWindow;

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

 private:
  GuiMessageSink messages_;
  GuiConsoleSink console_;
  InstanceGuard guard_;
  DbSession startup_session_;
  std::unique_ptr<TaskHost> host_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace vantrel::ui
