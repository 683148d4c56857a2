/*
 * Tests the main window as a view of the core that changes when it pulls. Most tests put entries
 * into host_.task_list or lines into host_.log_panel, call PullCore() to bring them into the
 * widgets, and then read the table, the tray's note or the recorded messages. OnInitDialog() comes
 * before the parts that need the tray, the timer or the remembered state. Questions are answered
 * by messages_.answer, so a test can refuse a deletion or an exit first and accept it afterwards.
 * Two tests type addresses of a local server and let the window's own event loop carry the crawl
 * along.
 */
#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/local_http.h"
#include "ui/gui_sinks.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

using ui::MainWindow;

class MainWindowTest : public UiTest {
 protected:
  // The fixed title 标题 turns up again in the tray texts expected further down.
  TaskEntry Row(const std::string& url, TaskStatus status) { return Entry(url, "标题", status, 0); }
};

TEST_F(MainWindowTest, ColumnWidthsFollowTheListWidth) {
  // The eleven widths add up to the 900 given. Columns 5 and 6 get 0 because they are hidden.
  EXPECT_EQ(MainWindow::TaskColumnWidths(900), (std::vector<int>{45, 160, 200, 70, 75, 0, 0, 100, 80, 80, 90}));

  MainWindow window(host_, console_);
  auto* list = Find<QTableView>(&window, "taskList");
  // Gives the list a known size before the columns are shared out, since SetupTaskColumns goes by
  // the width the list has at that moment.
  list->resize(602, list->height());
  window.SetupTaskColumns();
  // The visible columns share the list's visible width (no scroll bar under them), each at least
  // as wide as its heading; the address and the title give up what the headings need.
  const int room = list->maximumViewportSize().width();
  const std::vector<int> shares = MainWindow::TaskColumnWidths(room);
  const QFontMetrics metrics(list->horizontalHeader()->font());
  int total = 0;
  for (int column = 0; column < 11; ++column) {
    if (column == 5 || column == 6) continue;
    const QString heading = list->model()->headerData(column, Qt::Horizontal).toString();
    // A heading needs its text width and at least 8 pixels beside it, measured in the header's own
    // font so that the check holds on any system.
    EXPECT_GE(list->columnWidth(column), metrics.horizontalAdvance(heading) + 8) << column;
    if (column != 1 && column != 2) {
      EXPECT_GE(list->columnWidth(column), shares[static_cast<std::size_t>(column)]) << column;
    }
    total += list->columnWidth(column);
  }
  // Columns that add up to more than the room would bring up a horizontal scroll bar.
  EXPECT_LE(total, room);
  EXPECT_TRUE(list->isColumnHidden(5));
  EXPECT_TRUE(list->isColumnHidden(6));
  EXPECT_EQ(list->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("获取图片数"));
  EXPECT_EQ(list->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("隐藏图片保存位置"));
  EXPECT_EQ(list->model()->headerData(7, Qt::Horizontal).toString(), QStringLiteral("已访问/排队页面"));
  EXPECT_EQ(list->model()->headerData(8, Qt::Horizontal).toString(), QStringLiteral("已保存"));
  EXPECT_EQ(list->model()->headerData(9, Qt::Horizontal).toString(), QStringLiteral("速率"));
  // Every visible divider can be dragged; the hidden columns' cannot.
  for (int column = 0; column < 10; ++column)
    EXPECT_EQ(list->horizontalHeader()->sectionResizeMode(column),
              column == 5 || column == 6 ? QHeaderView::Fixed : QHeaderView::Interactive)
        << column;
}

TEST_F(MainWindowTest, InitialisationSetsUpPanelsTimerAndTray) {
  // Stands for the log of an earlier run, so that its absence after OnInitDialog shows a deletion
  // and not merely that it never existed.
  std::ofstream("log.log") << "old run\r\n";
  // Set before the window starts up, because the tray's tip quotes the version.
  QCoreApplication::setApplicationVersion(QStringLiteral("2.5.1"));
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  auto* log_panel = Find<QPlainTextEdit>(&window, "logPanel");
  auto* url_panel = Find<QPlainTextEdit>(&window, "urlPanel");
  auto* tabs = Find<QTabWidget>(&window, "logTabs");
  EXPECT_EQ(log_panel->toPlainText(), QStringLiteral("系统启动：\n\t\n"));
  EXPECT_EQ(url_panel->toPlainText(), QStringLiteral("获取的网址：\n\t\n"));
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("日志"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("获取的网址"));
  // The window has not been shown, so isVisible() would be false for both panels. isHidden() tells
  // which one the tabs have hidden.
  EXPECT_FALSE(log_panel->isHidden());
  EXPECT_TRUE(url_panel->isHidden());
  EXPECT_TRUE(Find<QTimer>(&window, "schedulerTimer")->isActive());
  EXPECT_EQ(Find<QTimer>(&window, "schedulerTimer")->interval(), 1000);
  EXPECT_FALSE(std::filesystem::exists("log.log"));
  ASSERT_NE(window.Tray(), nullptr);
  EXPECT_EQ(window.Tray()->toolTip(),
            QStringLiteral("系统:Vantrel-Picture\n状态:正在运行\n版本:2.5.1"));
  EXPECT_FALSE(host_.app_console_enabled);
  auto* system_menu = Find<QMenu>(&window, "systemMenu");
  ASSERT_FALSE(system_menu->actions().isEmpty());
  EXPECT_EQ(system_menu->actions().last()->text(), QStringLiteral("关于 Vantrel-Picture(&A)..."));
  // The tray's menu brings the window back, pauses or continues every task, and quits.
  QStringList tray_items;
  for (QAction* action : window.Tray()->contextMenu()->actions())
    if (!action->isSeparator()) tray_items << action->text();
  EXPECT_EQ(tray_items, (QStringList{QStringLiteral("显示主窗口"), QStringLiteral("全部暂停"),
                                     QStringLiteral("全部继续"), QStringLiteral("退出")}));

  // The tabs switch the panels and leave their texts alone; new core lines arrive in a batch.
  host_.log_panel.AppendOrReplace(std::string("[12-01 10:00:00]一行\r\n"), 500000);
  // The core ends its lines with "\r\n", while the panel's plain text has "\n" alone, as the
  // expected text below shows.
  host_.log_panel.AppendOrReplace(std::string("[12-01 10:00:01]两行\r\n"), 500000);
  window.PullCore();
  tabs->setCurrentIndex(1);
  EXPECT_TRUE(log_panel->isHidden());
  EXPECT_FALSE(url_panel->isHidden());
  tabs->setCurrentIndex(0);
  EXPECT_FALSE(log_panel->isHidden());
  EXPECT_TRUE(url_panel->isHidden());
  EXPECT_EQ(log_panel->toPlainText(),
            QStringLiteral("系统启动：\n\t\n[12-01 10:00:00]一行\n[12-01 10:00:01]两行\n"));
  EXPECT_EQ(url_panel->toPlainText(), QStringLiteral("获取的网址：\n\t\n"));
}

TEST_F(MainWindowTest, ConsoleSwitchDecidesConsoleLogFileAndTray) {
  struct Case {
    const char* value;  // "" writes no AllocConsole section
    bool console_shown;
    bool log_deleted;
    bool tray;
    const char* message;
  };
  // The switch accepts "True" as well as "false". Another word and a missing section are both
  // reported as a damaged configuration, and then the old log stays and no tray icon appears.
  const Case cases[] = {
      {"True", true, true, true, nullptr},
      {"false", false, true, true, nullptr},
      {"yes", false, false, false, "配置文件被破坏！"},
      {"", false, false, false, "配置文件被破坏！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Written before the host and the window are made, so both start with this case's value.
    WriteConfig(dir_.path(), "SQLite", c.value);
    std::ofstream("log.log") << "old run\r\n";
    messages_.Clear();
    {
      // New objects for each case, and the order matters: they go in reverse, so the window is
      // gone before the host, and the host before the console sink that both refer to.
      ui::GuiConsoleSink console;
      TaskHost host(messages_, console);
      MainWindow window(host, console);
      window.OnInitDialog();
      window.PullCore();
      EXPECT_EQ(window.Console()->isVisible(), c.console_shown);
      if (c.console_shown) {
        EXPECT_EQ(window.Console()->toPlainText(), QStringLiteral("系统启动...\n"));
      }
      EXPECT_EQ(!std::filesystem::exists("log.log"), c.log_deleted);
      EXPECT_EQ(window.Tray() != nullptr, c.tray);
      // The scheduler runs in all four cases, even when initialisation stopped at a bad switch.
      EXPECT_TRUE(Find<QTimer>(&window, "schedulerTimer")->isActive());
      EXPECT_EQ(messages_.Messages(), c.message ? std::vector<std::string>{c.message}
                                                : std::vector<std::string>{});
      if (c.console_shown) {
        // Minimising closes the console with the window.
        window.show();
        window.showMinimized();
        // The change of window state arrives as an event, so it is delivered first; the pull after
        // it then brings the console in line.
        QApplication::processEvents();
        window.PullCore();
        EXPECT_FALSE(window.Console()->isVisible());
        // Without a tray (as offscreen) nothing could bring a hidden window back: it stays.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
          EXPECT_FALSE(window.isHidden());
          window.showNormal();  // back from the taskbar, with the console
          QApplication::processEvents();
          window.PullCore();
          EXPECT_TRUE(window.Console()->isVisible());
        }
      }
    }
  }
}

TEST_F(MainWindowTest, ContextMenuOffersCommandsByStatus) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  struct Case {
    TaskStatus status;
    const char* text;
    bool pause, resume;
  };
  // Pausing is offered for a running task and continuing for a paused one. The other three states
  // offer neither, while deleting is offered for all five.
  const Case cases[] = {
      {TaskStatus::kRunning, "正在获取", true, false},   {TaskStatus::kPaused, "暂停获取", false, true},
      {TaskStatus::kWaiting, "正在等待", false, false},  {TaskStatus::kFinished, "获取完成", false, false},
      {TaskStatus::kStopped, "停止获取", false, false},
  };
  int index = 0;
  for (const Case& c : cases) host_.task_list.Add(Row("http://h" + std::to_string(index++), c.status));
  window.PullCore();
  auto* list = Find<QTableView>(&window, "taskList");
  ASSERT_EQ(RowCount(list), 5);
  for (int row = 0; row < 5; ++row) {
    // Task numbers start at 1 and match the rows as long as nothing has been removed.
    EXPECT_EQ(Cell(list, row, 0), QString::number(row + 1));
    EXPECT_EQ(Cell(list, row, 3), QString::fromUtf8(cases[row].text));
  }
  EXPECT_FALSE(window.PrepareTaskMenu());  // nothing selected: no menu
  QMenu* menu = window.TaskMenu();
  QStringList items;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) items << action->text();
  // Chinese items only; the key beside delete is the list's Delete key, named by the desktop.
  EXPECT_EQ(items, (QStringList{QStringLiteral("打开文件夹(&O)"), QStringLiteral("查看图片(&V)"),
                                QStringLiteral("暂停任务(&P)"), QStringLiteral("继续任务(&C)"),
                                QStringLiteral("删除任务(&D)")}));
  auto* pause = Find<QAction>(menu, "pauseTaskAction");
  auto* resume = Find<QAction>(menu, "continueTaskAction");
  auto* remove = Find<QAction>(menu, "deleteTaskAction");
  EXPECT_EQ(remove->shortcut(), QKeySequence(QKeySequence::Delete));
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(cases[row].text);
    list->selectRow(row);
    ASSERT_TRUE(window.PrepareTaskMenu());
    EXPECT_EQ(pause->isEnabled(), cases[row].pause);
    EXPECT_EQ(resume->isEnabled(), cases[row].resume);
    EXPECT_TRUE(remove->isEnabled());
  }

  // Deleting a finished row asks, removes it, and the rest keep their task numbers.
  list->selectRow(3);
  remove->trigger();
  // The row may go after the trigger has returned, so the check keeps the event loop running until
  // four are left.
  QTRY_COMPARE(RowCount(list), 4);
  EXPECT_EQ(messages_.Questions(), std::vector<std::string>{"确定删除此任务吗？"});
  EXPECT_EQ(Cell(list, 3, 1), "http://h4");
  EXPECT_EQ(Cell(list, 3, 0), "5");
}

// The row the user clicked stays selected on its task while tasks change, come and go.
TEST_F(MainWindowTest, SelectionStaysOnItsTaskWhileTheListChanges) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  window.show();
  const TaskId first = host_.task_list.Add(Row("http://a", TaskStatus::kFinished));
  const TaskId second = host_.task_list.Add(Row("http://b", TaskStatus::kWaiting));
  window.PullCore();
  auto* list = Find<QTableView>(&window, "taskList");
  // Clicks the middle of the cell through the viewport, which receives the table's mouse events.
  // The window must be shown by then, so that the cell has a place on the screen.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 1)).center());
  // Gives the selected row, or -1 when none or several are selected, so a selection that was lost
  // or has grown fails too.
  auto selected = [list] {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.front().row() : -1;
  };
  ASSERT_EQ(selected(), 1);

  // A change of status, a new count and an added row reach the window in a single pull. Refilling
  // the table from scratch here would lose the user's selection.
  host_.task_list.SetStatus(second, TaskStatus::kRunning);
  host_.task_list.SetPictures(second, 7);
  host_.task_list.Add(Row("http://c", TaskStatus::kWaiting));
  window.PullCore();
  EXPECT_EQ(selected(), 1);
  EXPECT_EQ(Cell(list, 1, 3), QStringLiteral("正在获取"));
  EXPECT_EQ(Cell(list, 1, 4), "7");
  EXPECT_EQ(RowCount(list), 3);

  // Removing the task above moves the selected one from row 1 to row 0. The selection has to
  // follow the task and not stay at the row number.
  host_.task_list.Remove(first);
  window.PullCore();
  EXPECT_EQ(selected(), 0);
  EXPECT_EQ(Cell(list, 0, 0), "2");  // the task's number, not its row's
  EXPECT_EQ(Cell(list, 0, 1), "http://b");
  EXPECT_EQ(Cell(list, 1, 0), "3");
  ASSERT_TRUE(window.PrepareTaskMenu());
  EXPECT_TRUE(Find<QAction>(window.TaskMenu(), "pauseTaskAction")->isEnabled());  // the running task's menu
}

TEST_F(MainWindowTest, DoubleClickOpensTheTasksFolder) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  QStringList opened;
  // Takes the place of opening a file manager and records which folder would have been opened.
  window.folder_opener = [&](const QString& folder) { opened << folder; };
  TaskEntry row = Row("http://host/a b:c", TaskStatus::kFinished);
  row.save_folder = std::string(dir_.str() + "/pics");
  // Makes the save folder but not the task's folder inside it; opening must create that one, as
  // the check for a directory below shows.
  std::filesystem::create_directory(dir_.path() / "pics");
  host_.task_list.Add(row);
  window.PullCore();
  auto* list = Find<QTableView>(&window, "taskList");
  list->selectRow(0);
  window.OpenTaskFolder(0);
  std::filesystem::path folder = dir_.path() / "pics" / "host_a_b_c";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(opened, QStringList{QString::fromStdString(folder.string())});
}

// The window's size, the widths the user gave the columns and the tab last shown come back when
// the program starts again.
TEST_F(MainWindowTest, SizeColumnWidthsAndTabComeBackAfterARestart) {
  QSize size;
  {
    MainWindow window(host_, console_);
    ASSERT_TRUE(window.OnInitDialog());
    window.show();
    // Differs from the designed size in both directions, so a window that merely starts with its
    // default size cannot pass.
    window.resize(window.DesignedSize() + QSize(120, 60));
    QApplication::processEvents();
    size = window.size();
    auto* list = Find<QTableView>(&window, "taskList");
    // An odd width that the computed shares are unlikely to give by chance.
    list->horizontalHeader()->resizeSection(2, 333);  // as a drag of the divider does
    auto* tabs = Find<QTabWidget>(&window, "logTabs");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
    // Ends the first window properly before the block destroys it; the window built next must find
    // what this one left behind.
    window.ExitNow();
  }
  MainWindow again(host_, console_);
  ASSERT_TRUE(again.OnInitDialog());
  again.show();
  QApplication::processEvents();
  EXPECT_EQ(again.size(), size);
  EXPECT_EQ(Find<QTableView>(&again, "taskList")->columnWidth(2), 333);
  EXPECT_EQ(Find<QTabWidget>(&again, "logTabs")->currentIndex(), 1);
  again.ExitNow();
}

// Enter on a row and the menu's "打开文件夹" open the task's folder as a double click does.
TEST_F(MainWindowTest, EnterAndTheMenuOpenTheTasksFolder) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  window.show();
  QStringList opened;
  window.folder_opener = [&](const QString& folder) { opened << folder; };
  TaskEntry row = Row("http://host/x", TaskStatus::kFinished);
  row.save_folder = std::string(dir_.str());
  host_.task_list.Add(row);
  window.PullCore();
  auto* list = Find<QTableView>(&window, "taskList");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 1)).center());
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(window.PrepareTaskMenu());
  Find<QAction>(window.TaskMenu(), "openFolderAction")->trigger();
  const QString folder = QString::fromStdString((dir_.path() / "host_x").string());
  // One entry comes from the Enter key and one from the menu, and both name the same folder.
  EXPECT_EQ(opened, (QStringList{folder, folder}));
  // "查看图片" opens the picture browser on the same folder.
  QStringList browsed;
  // The browser is handed the task's address together with its folder, so the recorded list holds
  // the two in that order.
  window.open_picture_browser = [&](const QString& at, const QString& address) { browsed << at << address; };
  Find<QAction>(window.TaskMenu(), "viewPicturesAction")->trigger();
  EXPECT_EQ(browsed, (QStringList{folder, QStringLiteral("http://host/x")}));
}

// The Delete key deletes the selected task, asking first as the menu's item does; Shift+F10
// opens the task menu at the selected row.
TEST_F(MainWindowTest, DeleteKeyAndShiftF10ActOnTheSelectedTask) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  window.show();
  host_.task_list.Add(Row("http://a", TaskStatus::kRunning));
  host_.task_list.Add(Row("http://b", TaskStatus::kFinished));
  window.PullCore();
  auto* list = Find<QTableView>(&window, "taskList");
  QTest::keyClick(list, Qt::Key_Delete);  // nothing selected: nothing happens
  EXPECT_EQ(RowCount(list), 2);
  EXPECT_TRUE(messages_.Questions().empty());

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 1)).center());
  // First refuses: the running task stays. The question differs from the one for a finished task,
  // because a task at work would be cut off.
  messages_.answer = false;
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(messages_.Questions(), std::vector<std::string>{"此任务正在执行中，确定删除吗？"});
  EXPECT_EQ(RowCount(list), 2);
  messages_.answer = true;
  QTest::keyClick(list, Qt::Key_Delete);
  // The running task goes after the key has been handled, so the row count is polled and not read
  // once.
  QTRY_COMPARE(RowCount(list), 1);
  EXPECT_EQ(Cell(list, 0, 1), "http://b");

  // The selected row went with its task, so the remaining one is clicked before the menu key is
  // tried.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 1)).center());
  QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::activePopupWidget(), window.TaskMenu());
  // The popup is closed by the test, as nothing else here would dismiss it before the window goes.
  window.TaskMenu()->close();
}

// A title cut short by its column shows whole as the cell's tip; a cell that fits has none.
TEST_F(MainWindowTest, ShortenedCellsShowTheirWholeTextAsTip) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  window.show();
  const std::string long_title(120, 'T');
  // Uses Entry directly because Row always gives the same short title.
  host_.task_list.Add(Entry("http://a/", long_title, TaskStatus::kWaiting));
  window.PullCore();
  auto* list = Find<QTableView>(&window, "taskList");
  struct Case {
    int column;
    // The task number in column 0 fits its cell and must give no tip, while 120 letters cannot fit
    // in the title column.
    QString tip;
  } cases[] = {{0, QString()}, {2, QString::fromStdString(long_title)}};
  for (const Case& c : cases) {
    const QRect cell = list->visualRect(list->model()->index(0, c.column));
    // Sends the event that Qt makes when the mouse rests, instead of waiting for it. It carries
    // the position twice, in the viewport's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), c.tip) << c.column;
    QToolTip::hideText();
  }
}

// A task that finishes is told in the tray's message, once.
TEST_F(MainWindowTest, FinishedTaskGivesOneTrayMessage) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  const TaskId id = host_.task_list.Add(Row("http://a", TaskStatus::kRunning));
  host_.task_list.Add(Row("http://b", TaskStatus::kFinished));  // finished before it was seen
  window.PullCore();
  EXPECT_EQ(window.FinishedNotes(), 1);
  host_.task_list.SetStatus(id, TaskStatus::kFinished);
  window.PullCore();
  EXPECT_EQ(window.FinishedNotes(), 2);
  // Changing the picture count of a finished task changes its row but must not announce it again,
  // so the count stays at 2.
  host_.task_list.SetPictures(id, 3);
  window.PullCore();
  EXPECT_EQ(window.FinishedNotes(), 2);
}

// Each way a run ends is told in the tray with what it lost; the failure column shows the
// losses, and its tip each kind with why a failed run failed.
TEST_F(MainWindowTest, EndStatesShowTheirLossesInTheListAndTheTray) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  auto* list = Find<QTableView>(&window, "taskList");
  // note is the reason handed to SetEnd. tray is a pattern whose %1 is filled with the task's
  // number, which is not known until the task is added.
  struct Case {
    TaskStatus status;
    TaskLossCounts losses;
    const char* note;
    QString cell, tray, tip;
  };
  // The cell sums up what the tip lists by kind: one page and three pictures not fetched give "未获取
  // 4", while three pictures not saved give "未保存 3". A reason, where there is one, is added as a
  // further line to both the tray's note and the tip.
  const Case cases[] = {
      {TaskStatus::kFinished, {}, "", "", QStringLiteral("任务 %1 获取完成：标题，共 0 张图片"), ""},
      {TaskStatus::kPartial, {0, 0, 1, 3}, "", QStringLiteral("未获取 4"),
       QStringLiteral("任务 %1 部分失败：标题，共 0 张图片（未获取 4）"), QStringLiteral("页面未获取 1 个，图片未获取 3 张")},
      {TaskStatus::kFailed, {3, 0, 0, 0}, "图片保存失败 3 张，保存位置：/x", QStringLiteral("未保存 3"),
       QStringLiteral("任务 %1 获取失败：标题，共 0 张图片（未保存 3）\n图片保存失败 3 张，保存位置：/x"),
       QStringLiteral("图片未保存 3 张\n图片保存失败 3 张，保存位置：/x")},
      {TaskStatus::kCapacityReached, {}, "", "", QStringLiteral("任务 %1 容量已满：标题，共 0 张图片"), ""},
      {TaskStatus::kTimeUp, {}, "", "", QStringLiteral("任务 %1 时间已到：标题，共 0 张图片"), ""},
  };
  int notes = 0;
  for (const Case& c : cases) {
    const TaskId id = host_.task_list.Add(Row("http://h" + std::to_string(notes), TaskStatus::kRunning));
    // Pulled while still running, so the window sees the end as a change of a task it knows.
    window.PullCore();
    host_.task_list.SetEnd(id, c.status, c.losses, c.note);
    window.PullCore();
    // New tasks are added at the bottom, so the one from this case is in the last row.
    const int row = RowCount(list) - 1;
    SCOPED_TRACE(Cell(list, row, 3).toStdString());
    // Counts one note for each case. The same counter also gives the tasks their different
    // addresses.
    EXPECT_EQ(window.FinishedNotes(), ++notes);
    EXPECT_EQ(window.LastTrayNote(), c.tray.arg(id));
    EXPECT_EQ(Cell(list, row, 10), c.cell);
    EXPECT_EQ(list->model()->index(row, 10).data(Qt::ToolTipRole).toString(), c.tip);
  }
  // A task the user stopped is no news for the tray.
  const TaskId stopped = host_.task_list.Add(Row("http://stopped", TaskStatus::kRunning));
  window.PullCore();
  // Goes through the same SetEnd call as the cases above, so the missing note is due to the status
  // alone.
  host_.task_list.SetEnd(stopped, TaskStatus::kStopped, {}, "");
  window.PullCore();
  EXPECT_EQ(window.FinishedNotes(), notes);
}

// Real crawls typed into the window: a site whose every picture is missing ends as 部分失败 with
// its losses counted; a capacity that the first picture fills ends as 容量已满.
TEST_F(MainWindowTest, RealCrawlsEndInTheStateThatTellsWhatHappened) {
  // The start page names three pictures under /g/, for which there is no handler, so each request
  // fails and the losses come to 3.
  LocalHttpServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>gone</title><img src=\"/g/1.jpg\"><img src=\"/g/2.jpg\"><img src=\"/g/3.jpg\"></html>",
                      "text/html");
    });
    s.Get("/full.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>full</title><img src=\"/p/1.jpg\"><img src=\"/p/2.jpg\"></html>", "text/html");
    });
    // The picture's body repeats its own digit 4000 times, so the two pictures differ and either
    // one is far beyond the capacity of 100 used below.
    s.Get(R"(/p/(\d)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(AsJpeg(std::string(4000, req.matches[1].str()[0])), "image/jpeg");
    });
  });
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  window.show();
  auto* address = Find<QLineEdit>(&window, "addressEdit");
  auto* list = Find<QTableView>(&window, "taskList");
  struct Case {
    std::string path;
    std::int64_t capacity;
    QString status, losses;
  };
  const Case cases[] = {{"/", 1LL << 30, QStringLiteral("部分失败"), QStringLiteral("未获取 3")},
                        {"/full.html", 100, QStringLiteral("容量已满"), QString()}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Set before Return starts the task. 1LL << 30 is 1073741824, which this small site cannot
    // reach, so the first case ends through its missing pictures and not through capacity.
    host_.settings.capacity = c.capacity;
    address->setFocus();
    QTest::keyClicks(address, QString::fromStdString(server.Url(c.path)));
    QTest::keyClick(address, Qt::Key_Return);
    // No PullCore() is called here: the wait keeps the event loop running, and the window updates
    // itself. Each crawl ends before the next address is typed, so the row number follows the
    // case.
    QTRY_COMPARE_WITH_TIMEOUT(Cell(list, row, 3), c.status, 20000);
    EXPECT_EQ(Cell(list, row, 10), c.losses);
    ++row;
  }
  // Both ends, the partial failure and the full capacity, are news for the tray.
  EXPECT_EQ(window.FinishedNotes(), 2);
}

TEST_F(MainWindowTest, EscAndF1AreDiscardedSpaceTypesAndEnterStartsATask) {
  LocalHttpServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html><head><title>Local page</title></head><body>x</body></html>",
                           "text/html");
    });
  });
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  window.show();
  auto* address = Find<QLineEdit>(&window, "addressEdit");
  address->setFocus();
  QTest::keyClick(address, Qt::Key_Escape);
  EXPECT_TRUE(window.isVisible());
  QTest::keyClick(address, Qt::Key_F1);
  EXPECT_TRUE(address->text().isEmpty());
  // The blank is kept in the edit and so stands in front of the address typed next, which shows
  // that trimming happens when the task is started.
  QTest::keyClick(address, Qt::Key_Space);
  EXPECT_EQ(address->text(), QStringLiteral(" "));

  // The blank typed first and a line break pasted after the address are no part of it.
  QTest::keyClicks(address, QString::fromStdString(server.Url("/")));
  address->insert(QStringLiteral("\n"));
  QTest::keyClick(address, Qt::Key_Return);
  EXPECT_TRUE(window.isVisible());
  auto* list = Find<QTableView>(&window, "taskList");
  // A row "正在检查" at once, the task's row once the start page has answered.
  EXPECT_EQ(Cell(list, 0, 3), QStringLiteral("正在检查"));
  QTRY_COMPARE_WITH_TIMEOUT(Cell(list, 0, 2), QStringLiteral("Local page"), 10000);
  // The checking row has become the task's row; a second row would mean that it had been left
  // behind.
  EXPECT_EQ(RowCount(list), 1);
  EXPECT_EQ(Cell(list, 0, 0), "1");
  EXPECT_EQ(Cell(list, 0, 1).toStdString(), server.Url("/"));
  EXPECT_EQ(Cell(list, 0, 2), "Local page");
  // The edit may be emptied after the title has appeared, so this too is polled.
  QTRY_VERIFY(address->text().isEmpty());
  auto closing = std::chrono::steady_clock::now();
  window.close();  // stops the task and waits for its threads
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
  // Closing has to leave no live task behind, since the host and the server are still used by this
  // test and go after the window has closed.
  EXPECT_TRUE(host_.LiveTasks().empty());
}

TEST_F(MainWindowTest, ClosingAsksWhileTasksExist) {
  MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  window.show();
  // A task that waits in the delayed queue has no row in the list, yet it is enough to make the
  // window ask.
  TaskParams delayed;
  delayed.url = "http://later";
  host_.delayed_queue.Append(delayed);
  // A refused question must cancel the close, so the window stays open and can be closed again
  // after a yes.
  messages_.answer = false;
  window.close();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(messages_.Questions(), std::vector<std::string>{"仍有任务在执行，确定退出吗？"});
  messages_.answer = true;
  window.close();
  EXPECT_FALSE(window.isVisible());

  // The tray's "退出" closes without asking.
  messages_.Clear();
  MainWindow second(host_, console_);
  ASSERT_TRUE(second.OnInitDialog());
  // Queued again so that there would be a reason to ask; the empty list of questions then shows
  // that ExitNow skips the question.
  host_.delayed_queue.Append(delayed);
  second.show();
  second.ExitNow();
  EXPECT_FALSE(second.isVisible());
  EXPECT_TRUE(messages_.Questions().empty());
}

}  // namespace
}  // namespace vantrel::testing
