/*
 * Turns task settings and the window's state into keys of one INI file and back. Each save or load
 * opens its own QSettings through Store and works in a group of its own, Task or Window, with the
 * same key names on both sides. Loading a task starts from DefaultTaskSettings and checks the
 * numbers before they replace a default, so a folder meant as the fallback must be given to
 * SetDefaultSaveFolder before the load.
 */
#include "ui/remembered_settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include "text/encoding.h"

namespace vantrel::ui {

namespace {

// A static inside a function, made at first use; the reference lets SetDefaultSaveFolder assign to
// it. While it is empty, DefaultTaskSettings leaves the folder a new TaskSettings starts with.
QString& DefaultSaveFolder() {
  static QString folder;
  return folder;
}

// An INI file, so the user can read and edit it; the folder and file are named after the program.
QSettings Store() {
  // QSettings cannot be copied, so it is built straight into the caller's variable; a named local
  // could not be returned. Changes are written out at the latest when the caller's object is
  // destroyed.
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Vantrel-Picture"),
                   QStringLiteral("Vantrel-Picture"));
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }
std::string Std(const QString& text) { return text.toStdString(); }

}  // namespace

QString PicturesSaveFolder() {
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty()) pictures = QDir::homePath();
  return pictures + QStringLiteral("/Vantrel-Picture");
}

void SetDefaultSaveFolder(const QString& folder) { DefaultSaveFolder() = folder; }

TaskSettings DefaultTaskSettings() {
  TaskSettings settings;
  if (!DefaultSaveFolder().isEmpty()) SetSaveFolder(settings, DefaultSaveFolder());
  return settings;
}

// "./" becomes the absolute working folder at the time of the call, and SaveTaskSettings stores
// that, so a later run started elsewhere still gets the same folder. Otherwise the file system's
// bytes win over the text, which is used only when there are none.
QString SaveFolderText(const TaskSettings& settings) {
  if (settings.save_folder == "./") return QDir::currentPath();
  if (!settings.save_folder_path.empty())
    return QFile::decodeName(QByteArray::fromStdString(settings.save_folder_path));
  return Utf8(settings.save_folder);
}

// Both fields must change together: SaveFolderText prefers save_folder_path, so setting
// save_folder alone could leave the old folder showing.
void SetSaveFolder(TaskSettings& settings, const QString& folder) {
  settings.save_folder = Std(folder);
  // The file system's own bytes are kept beside it (a name need not be UTF-8).
  settings.save_folder_path = QFile::encodeName(folder).toStdString();
}

void SaveTaskSettings(const TaskSettings& settings) {
  QSettings store = Store();
  store.beginGroup(QStringLiteral("Task"));
  store.setValue(QStringLiteral("SaveFolder"), SaveFolderText(settings));
  store.setValue(QStringLiteral("Depth"), settings.depth);
  store.setValue(QStringLiteral("Capacity"), static_cast<qlonglong>(settings.capacity));
  store.setValue(QStringLiteral("ProxyMode"), static_cast<int>(settings.proxy_mode));
  store.setValue(QStringLiteral("Proxy"), Utf8(settings.proxy));
  store.setValue(QStringLiteral("StartDelay"), static_cast<qlonglong>(settings.start_delay));
  store.setValue(QStringLiteral("EndOffset"), static_cast<qlonglong>(settings.end_offset));
  store.setValue(QStringLiteral("BlockMarkers"), settings.use_block_markers);
  store.setValue(QStringLiteral("ModernPictures"), settings.modern_pictures);
  store.setValue(QStringLiteral("Duplicates"), static_cast<int>(settings.picture_rules.duplicates));
  store.setValue(QStringLiteral("Category"), Utf8(settings.category));
  store.setValue(QStringLiteral("EnglishCategories"), settings.english_categories);
  store.endGroup();
}

bool LoadTaskSettings(TaskSettings& settings) {
  QSettings store = Store();
  // childGroups lists the groups below the current one, so this is asked before beginGroup.
  if (!store.childGroups().contains(QStringLiteral("Task"))) return false;
  store.beginGroup(QStringLiteral("Task"));
  TaskSettings loaded = DefaultTaskSettings();
  const QString folder = store.value(QStringLiteral("SaveFolder")).toString();
  if (!folder.isEmpty()) SetSaveFolder(loaded, folder);
  // A value out of its range (an edited file) keeps the default.
  const int depth = store.value(QStringLiteral("Depth"), loaded.depth).toInt();
  // Text that is no number reads as 0 and fails the range too, so neither "abc" nor 12 replaces
  // the default depth.
  if (depth >= 1 && depth <= 10) loaded.depth = depth;
  const qlonglong capacity = store.value(QStringLiteral("Capacity"), static_cast<qlonglong>(loaded.capacity)).toLongLong();
  if (capacity > 0) loaded.capacity = capacity;
  const int mode = store.value(QStringLiteral("ProxyMode"), 0).toInt();
  if (mode >= static_cast<int>(ProxyMode::kNone) && mode <= static_cast<int>(ProxyMode::kTypedIn))
    loaded.proxy_mode = static_cast<ProxyMode>(mode);
  loaded.proxy = Std(store.value(QStringLiteral("Proxy")).toString());
  // A mode that needs a proxy but has none stored is loaded as no proxy.
  if (loaded.proxy_mode != ProxyMode::kNone && loaded.proxy.empty()) loaded.proxy_mode = ProxyMode::kNone;
  const qlonglong start_delay = store.value(QStringLiteral("StartDelay"), 0).toLongLong();
  const qlonglong end_offset = store.value(QStringLiteral("EndOffset"), 0).toLongLong();
  // The two times belong together: with a start of 3600 and an end of -1 neither is taken, so the
  // default pair stays whole.
  if (start_delay >= 0 && end_offset >= 0) {
    loaded.start_delay = start_delay;
    loaded.end_offset = end_offset;
  }
  loaded.use_block_markers = store.value(QStringLiteral("BlockMarkers"), false).toBool();
  loaded.modern_pictures = store.value(QStringLiteral("ModernPictures"), false).toBool();
  const int duplicates = store.value(QStringLiteral("Duplicates"), 0).toInt();
  if (duplicates >= static_cast<int>(DuplicateMode::kKeep) && duplicates <= static_cast<int>(DuplicateMode::kSkip))
    loaded.picture_rules.duplicates = static_cast<DuplicateMode>(duplicates);
  const QString category = store.value(QStringLiteral("Category")).toString();
  if (!category.isEmpty()) loaded.category = Std(category);
  loaded.english_categories = store.value(QStringLiteral("EnglishCategories"), false).toBool();
  store.endGroup();
  settings = std::move(loaded);
  return true;
}

void SaveWindowState(const WindowState& state) {
  QSettings store = Store();
  store.beginGroup(QStringLiteral("Window"));
  store.setValue(QStringLiteral("Geometry"), state.geometry);
  QVariantList widths;
  for (int width : state.column_widths) widths.append(width);
  store.setValue(QStringLiteral("ColumnWidths"), widths);
  store.setValue(QStringLiteral("Tab"), state.tab);
  store.endGroup();
}

// A missing group is not reported: absent keys give an empty geometry, no widths and tab 0, the
// state of a first run.
WindowState LoadWindowState() {
  QSettings store = Store();
  store.beginGroup(QStringLiteral("Window"));
  WindowState state;
  state.geometry = store.value(QStringLiteral("Geometry")).toByteArray();
  for (const QVariant& width : store.value(QStringLiteral("ColumnWidths")).toList()) state.column_widths.append(width.toInt());
  state.tab = store.value(QStringLiteral("Tab"), 0).toInt();
  store.endGroup();
  return state;
}

}  // namespace vantrel::ui
