// The main window: the address box and its start button, the task list with its context menu,
// the buttons that open the settings dialog and the two managers, the log and address panels
// under their tabs, the scheduler timer, the console window and the tray icon.
//
// The core changes the task list and the panels from its own threads; this window pulls what is
// new on a short timer and applies it in one batch, so no core thread ever waits for it.
#pragma once

#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/task_list.h"
#include "crawl/task_state.h"
#include "store/db_session.h"

class QAction;
class QComboBox;
class QHelpEvent;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QTimer;

namespace vantrel {
class TaskHost;
class TextPanel;
}

namespace vantrel::ui {

class ConsoleWindow;
class TaskTableModel;
class GuiConsoleSink;
class GuiMessageSink;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `gui_messages` is the sink behind host.messages() when it is the GUI's own (it is answered
  // and closed before the tasks are stopped); tests pass none.
  MainWindow(TaskHost& host, GuiConsoleSink& console, GuiMessageSink* gui_messages = nullptr,
                 QWidget* parent = nullptr);
  ~MainWindow() override;

  // The window's initialisation, run once before it is shown. A failure of the database or of
  // the console switch cuts it short, as the user is told by its message.
  bool OnInitDialog();
  void SetupTaskColumns();
  void SetupPanels();

  // Applies what changed in the core's task list, panels and console since the last pull.
  void PullCore();

  // Enables the context menu's commands for the first selected row; false when none is selected.
  bool PrepareTaskMenu();
  QMenu* TaskMenu() const { return task_menu_; }

  void OpenTaskFolder(int row);
  // The task menu's "查看图片": the picture browser on the task's folder.
  void ViewPictures(int row);
  static QString TaskFolderOf(const TaskEntry& entry);
  // The task menu at the selected row, as Shift+F10 opens it.
  void ShowTaskMenuAtSelection();
  // "系统:Vantrel-Picture", "状态:正在运行" and the program's version.
  static QString TrayTip();
  // Tray messages given for finished tasks so far.
  int FinishedNotes() const { return finished_notes_; }
  // The text of the last tray message about a task's end.
  QString LastTrayNote() const { return last_tray_note_; }
  void ShowAbout();
  // The tray menu's "全部暂停" and "全部继续": every task that offers the command takes it.
  void PauseAll();
  void ContinueAll();
  // A second launch of the program: the window comes back from the tray or from behind others.
  void ShowFromElsewhere();
  // The tray menu's "退出": closes at once, without asking.
  void ExitNow();

  // The size the window was designed with, for its font.
  QSize DesignedSize() const { return designed_size_; }
  // The window opens at its designed size where the screen has room, smaller where it has not,
  // never below its smallest size.
  static QSize OpeningSize(QSize designed, QSize minimum, QSize available);
  void FitToScreen();

  // Column widths for a list whose rows are `list_width` pixels wide (the hidden columns are 0).
  static std::vector<int> TaskColumnWidths(int list_width);

  // Opens a folder with the desktop's file manager; replaceable for tests.
  std::function<void(const QString&)> folder_opener;
  // Opens the picture browser on a task's folder (with the task's address for its title).
  std::function<void(const QString& folder, const QString& address)> open_picture_browser;
  // The keyword manager and the block marker manager (the keywords and markers buttons), opened modally.
  std::function<void(TaskHost&, QWidget*)> open_keyword_manager;
  std::function<void(TaskHost&, QWidget*)> open_block_manager;

  // By default closing the window stops and joins every task before it returns. The program
  // sets this so that closing only stops them, and joins them itself once the window is gone.
  void JoinTasksLater(bool later) { join_tasks_later_ = later; }

  ConsoleWindow* Console() const { return console_window_.get(); }
  QSystemTrayIcon* Tray() const { return tray_; }

 Q_SIGNALS:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnStart();
  void OnSettings();
  void OnTabChanged(int index);
  void OnListContextMenu(const QPoint& position);
  void RestoreFromTray();
  void FollowListWidth();
  int VisibleListWidth() const;
  std::vector<int> FittedColumnWidths(int list_width) const;
  int SelectedRow() const;
  TaskId SelectedTask() const;  // 0 when no row is selected
  void SelectCurrentRow();  // the list's current row, or its first, when it has rows
  void PullPanel(const TextPanel& panel, QPlainTextEdit* view, std::uint64_t& position);
  QString FilteredLines(const QString& text) const;  // the lines the log filter lets through
  void UpdateFilterChoices();
  void NoteFinishedTasks();
  bool ShowCellTip(QHelpEvent* event);
  void RestoreWindowState();
  void SaveWindowStateNow() const;

  TaskHost& host_;
  GuiConsoleSink& console_;
  GuiMessageSink* gui_messages_;
  DbSession session_;  // the window's own, for task deletion
  // Deletes running in the background that may still use session_.
  std::shared_ptr<std::atomic<int>> deletes_in_flight_ = std::make_shared<std::atomic<int>>(0);
  QSize designed_size_;
  bool force_close_ = false;
  bool columns_set_up_ = false;
  bool columns_dragged_ = false;  // the user chose a column's width
  bool applying_widths_ = false;
  bool closed_ = false;
  bool join_tasks_later_ = false;

  QLineEdit* address_ = nullptr;
  QPushButton* start_ = nullptr;
  QTableView* list_ = nullptr;
  TaskTableModel* task_model_ = nullptr;  // the rows of list_
  QTabWidget* tabs_ = nullptr;
  QPlainTextEdit* log_panel_ = nullptr;
  QPlainTextEdit* url_panel_ = nullptr;
  QComboBox* filter_ = nullptr;
  QMenu* task_menu_ = nullptr;
  QAction* open_folder_action_ = nullptr;
  QAction* view_pictures_action_ = nullptr;
  QAction* pause_action_ = nullptr;
  QAction* continue_action_ = nullptr;
  QAction* delete_action_ = nullptr;
  QMenu* system_menu_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* scheduler_timer_ = nullptr;
  QTimer* pull_timer_ = nullptr;
  std::unique_ptr<ConsoleWindow> console_window_;

  std::uint64_t list_sequence_ = UINT64_MAX;
  std::map<TaskId, TaskStatus> statuses_;  // as of the last pull, to see tasks finish
  int finished_notes_ = 0;
  QString last_tray_note_;
  std::uint64_t log_position_ = 0;
  std::uint64_t url_position_ = 0;
};

}  // namespace vantrel::ui
