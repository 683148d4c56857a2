// What the desktop program remembers between runs, in its settings file under the user's config
// folder ($XDG_CONFIG_HOME/Vantrel-Picture/Vantrel-Picture.ini): the settings dialog's values,
// the main window's geometry, column widths and last tab. GUI thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "crawl/task_records.h"

namespace vantrel::ui {

// The settings a task receives before the user has chosen any (and after "恢复默认"). The
// program started from the menu saves into the user's pictures folder, not the hidden folder
// it works in.
TaskSettings DefaultTaskSettings();
void SetDefaultSaveFolder(const QString& folder);  // empty: the working folder
// The user's pictures folder / Vantrel-Picture.
QString PicturesSaveFolder();

// The save folder as the dialog shows it and as the task's files are written.
QString SaveFolderText(const TaskSettings& settings);
void SetSaveFolder(TaskSettings& settings, const QString& folder);

// The settings dialog's values: saved when "确定" applied them, loaded at start (false and
// `settings` untouched when none were saved).
void SaveTaskSettings(const TaskSettings& settings);
bool LoadTaskSettings(TaskSettings& settings);

struct WindowState {
  QByteArray geometry;
  QList<int> column_widths;  // empty: the columns share the list's width
  int tab = 0;
};
void SaveWindowState(const WindowState& state);
WindowState LoadWindowState();

}  // namespace vantrel::ui
