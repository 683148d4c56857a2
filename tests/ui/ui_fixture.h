// A working folder with an SQLite configuration, a task host with recording sinks, and small
// helpers for finding controls by their ids.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QSettings>
#include <QTableView>
#include <QString>
#include <QWidget>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/test_support.h"
#include "app/task_host.h"
#include "text/encoding.h"
#include "ui/gui_sinks.h"

namespace vantrel::testing {

inline void WriteConfig(const std::filesystem::path& dir, const std::string& provider = "SQLite",
                        const std::string& console_switch = "false") {
  std::ofstream out(dir / "SQL_Config.ini", std::ios::binary);
  out << "[SQLConnection-SQLServer]\r\nProvider=" << provider
      << "\r\nServer=\r\nDatabase=test.db\r\nuid=\r\npwd=\r\n";
  if (!console_switch.empty()) out << "[AllocConsole]\r\nOpenConsole=" << console_switch << "\r\n";
}

// Saves what `widget` shows as <name>.png in the folder named by VANTREL_SHOTS_DIR, for a person
// to look at; nothing when it is unset.
inline void SaveShot(QWidget* widget, const char* name) {
  const QString folder = qEnvironmentVariable("VANTREL_SHOTS_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QApplication::processEvents();
  EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png")));
}

class UiTest : public ::testing::Test {
 protected:
  UiTest() : cwd_(dir_.path()) {
    WriteConfig(dir_.path());
    // What the program remembers goes to this test's own folder, never the user's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.str() + "/config"));
  }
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

  // A task-list entry made by hand (no task behind it); `title` is UTF-8.
  static TaskEntry Entry(const std::string& url, const std::string& title, TaskStatus status,
                         std::optional<std::int32_t> pictures = std::nullopt) {
    TaskEntry entry;
    entry.url = url;
    entry.title = std::string(title);
    entry.status = status;
    entry.pictures = pictures;
    entry.save_folder = "./";
    return entry;
  }
  // The text the list view shows in a cell, and its number of rows.
  static QString Cell(const QTableView* list, int row, int column) {
    return list->model()->index(row, column).data().toString();
  }
  static int RowCount(const QTableView* list) { return list->model()->rowCount(); }

  TempDir dir_;
  ScopedWorkingDir cwd_;
  RecordingMessages messages_;
  ui::GuiConsoleSink console_;
  TaskHost host_{messages_, console_};
};

}  // namespace vantrel::testing
