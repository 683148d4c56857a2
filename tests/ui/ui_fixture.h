// A working folder with an SQLite configuration, a task host with recording sinks, and small
// helpers for finding controls by their ids.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QWidget>

#include <fstream>
#include <memory>
#include <string>

#include "support/test_support.h"
#include "app/task_host.h"
#include "ui/gui_sinks.h"

namespace vantrel::testing {

inline void WriteConfig(const std::filesystem::path& dir, const std::string& provider = "SQLite",
                        const std::string& console_switch = "false") {
  std::ofstream out(dir / "SQL_Config.ini", std::ios::binary);
  out << "[SQLConnection-SQLServer]\r\nProvider=" << provider
      << "\r\nServer=\r\nDatabase=test.db\r\nuid=\r\npwd=\r\n";
  if (!console_switch.empty()) out << "[AllocConsole]\r\nOpenConsole=" << console_switch << "\r\n";
}

class UiTest : public ::testing::Test {
 protected:
  UiTest() : cwd_(dir_.path()) { WriteConfig(dir_.path()); }
  ~UiTest() override {
    host_.Shutdown();
    QApplication::processEvents();
  }

  template <typename T>
  static T* Find(QWidget* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  TempDir dir_;
  ScopedWorkingDir cwd_;
  RecordingMessages messages_;
  ui::GuiConsoleSink console_;
  TaskHost host_{messages_, console_};
};

}  // namespace vantrel::testing
