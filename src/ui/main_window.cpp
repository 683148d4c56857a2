#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <optional>
#include <thread>

#include "log/run_log.h"
#include "app/scheduler.h"
#include "app/startup.h"
#include "app/task_control.h"
#include "text/file_names.h"
#include "app/task_host.h"
#include "app/task_start.h"
#include "text/gbk.h"
#include "ui/about_dialog.h"
#include "ui/controls.h"
#include "ui/dialog_units.h"
#include "ui/gui_sinks.h"
#include "ui/program_icon.h"
#include "ui/settings_dialog.h"
#include "ui/task_table_model.h"

namespace vantrel::ui {

namespace {

VANTREL_GBK_TEXT(kLogPanelHeading, "系统启动：\r\n\t\r\n")
VANTREL_GBK_TEXT(kUrlPanelHeading, "获取的网址：\r\n\t\r\n")
VANTREL_GBK_TEXT(kExitQuestion, "仍有任务在执行，确定退出吗？")

// Lines of the tray tip are separated by a carriage return alone.
const QString kTrayTip = QStringLiteral("系统:Vantrel-Picture\r状态:正在运行\r版本:Version 1.0");
const QString kAboutItem = QStringLiteral("关于 NewVantrel(&A)...");

constexpr int kSchedulerTimerMs = 1000;
// The core's list and panels are pulled this often; a crawl writes far more often than that.
constexpr int kPullTimerMs = 150;

// The columns' shares of the list's width (the hidden ones have none).
const int kColumnShares[kTaskColumnCount] = {60, 200, 260, 80, 100, 0, 0};
constexpr int kShareSum = 700;
constexpr int kFirstFixedColumn = 4;

QString Q(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }
std::string G(const QString& text) { return Utf8ToGbk(text.toStdString()); }

// Wraps `body` into a function that any thread may call: the call is carried to the GUI thread
// and runs there if `window` still exists by then. The application object, which outlives every
// window, carries it.
template <typename... Args, typename Body>
std::function<void(Args...)> OnGuiThread(QObject* window, Body body) {
  QPointer<QObject> guard(window);
  return [guard, body = std::move(body)](Args... args) {
    QMetaObject::invokeMethod(
        qApp, [guard, body, args...] {
          if (guard) body(args...);
        },
        Qt::QueuedConnection);
  };
}

}  // namespace

std::vector<int> MainWindow::TaskColumnWidths(int list_width) {
  std::vector<int> widths;
  for (int share : kColumnShares) widths.push_back(list_width * share / kShareSum);
  return widths;
}

MainWindow::MainWindow(TaskHost& host, GuiConsoleSink& console, GuiMessageSink* gui_messages,
                               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      host_(host),
      console_(console),
      gui_messages_(gui_messages) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Vantrel-Picture"));
  setFont(DialogFont(9));
  const DialogBaseUnits base = BaseUnitsOf(font());
  designed_size_ = QSize(DluX(base, 418), DluY(base, 355));

  // The controls keep the designed order and spacing; the list and the panels take whatever room
  // the window has beyond the design, and give it back down to a size that fits a small screen.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(DluX(base, 7), DluY(base, 7), DluX(base, 7), DluY(base, 7));
  layout->setSpacing(DluY(base, 2));

  auto* address_row = new QHBoxLayout;
  address_row->setSpacing(DluX(base, 2));
  auto* label = new QLabel(QStringLiteral("搜索网址："), this);
  address_ = new QLineEdit(this);
  address_->setObjectName(QStringLiteral("addressEdit"));
  address_->setMinimumWidth(DluX(base, 120));
  label->setBuddy(address_);
  start_ = new QPushButton(QStringLiteral("获取图片"), this);
  start_->setObjectName(QStringLiteral("startButton"));
  start_->setAutoDefault(false);
  start_->setMinimumWidth(DluX(base, 50));
  address_row->addWidget(label);
  address_row->addWidget(address_, 1);
  address_row->addWidget(start_);
  layout->addLayout(address_row);

  list_ = new QTableView(this);
  list_->setObjectName(QStringLiteral("taskList"));
  task_model_ = new TaskTableModel(host_.task_list, this);
  list_->setModel(task_model_);
  SetUpReportList(list_);
  list_->setShowGrid(false);
  list_->horizontalHeader()->setVisible(false);
  list_->setMinimumHeight(DluY(base, 60));
  layout->addWidget(list_, 204);

  auto* button_row = new QHBoxLayout;
  button_row->setSpacing(0);
  button_row->addStretch(1);
  auto make_button = [&](const char* text, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setMinimumWidth(DluX(base, 50));
    button_row->addWidget(button);
    return button;
  };
  QPushButton* settings = make_button("搜索设置参数", "settingsButton");
  QPushButton* keywords = make_button("管理关键字", "keywordsButton");
  QPushButton* markers = make_button("管理提取标记", "markersButton");
  layout->addLayout(button_row);

  // The panels are the tab control's pages (set up with the tabs): the tab control's frame is
  // their only border.
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("logTabs"));
  tabs_->setFocusPolicy(Qt::TabFocus);
  tabs_->setMinimumHeight(DluY(base, 50));
  layout->addWidget(tabs_, 117);

  auto make_panel = [&](const char* name) {
    auto* panel = new QPlainTextEdit(this);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setReadOnly(true);
    // A keyboard user reads and selects the log with the arrow keys; Tab moves on.
    panel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    panel->setTabChangesFocus(true);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    panel->hide();
    return panel;
  };
  log_panel_ = make_panel("logPanel");
  url_panel_ = make_panel("urlPanel");

  // Tab walks the controls in the order of the design and comes back round to the address.
  setTabOrder(address_, start_);
  setTabOrder(start_, list_);
  setTabOrder(list_, settings);
  setTabOrder(settings, keywords);
  setTabOrder(keywords, markers);
  setTabOrder(markers, tabs_);
  setTabOrder(tabs_, log_panel_);
  setTabOrder(log_panel_, url_panel_);

  setMinimumSize(layout->totalMinimumSize());
  resize(designed_size_);
  FitToScreen();
  layout->activate();  // the list has its width before the columns are set up

  task_menu_ = new QMenu(this);
  task_menu_->setObjectName(QStringLiteral("taskMenu"));
  pause_action_ = task_menu_->addAction(QStringLiteral("暂停任务(&P)\tPause"));
  pause_action_->setObjectName(QStringLiteral("pauseTaskAction"));
  continue_action_ = task_menu_->addAction(QStringLiteral("继续任务(&C)\tContinue"));
  continue_action_->setObjectName(QStringLiteral("continueTaskAction"));
  delete_action_ = task_menu_->addAction(QStringLiteral("删除任务(&D) \t Delete"));
  delete_action_->setObjectName(QStringLiteral("deleteTaskAction"));

  scheduler_timer_ = new QTimer(this);
  scheduler_timer_->setObjectName(QStringLiteral("schedulerTimer"));
  scheduler_timer_->setInterval(kSchedulerTimerMs);
  pull_timer_ = new QTimer(this);
  pull_timer_->setInterval(kPullTimerMs);

  console_window_ = std::make_unique<ConsoleWindow>(console_);

  folder_opener = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

  connect(address_, &QLineEdit::returnPressed, this, &MainWindow::OnStart);
  connect(start_, &QPushButton::clicked, this, &MainWindow::OnStart);
  connect(settings, &QPushButton::clicked, this, &MainWindow::OnSettings);
  connect(keywords, &QPushButton::clicked, this, [this] {
    if (open_keyword_manager) open_keyword_manager(host_, this);
  });
  connect(markers, &QPushButton::clicked, this, [this] {
    if (open_block_manager) open_block_manager(host_, this);
  });
  connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::OnTabChanged);
  connect(list_, &QTableView::customContextMenuRequested, this, &MainWindow::OnListContextMenu);
  connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex&) {
    int row = SelectedRow();
    if (row >= 0) OpenTaskFolder(row);
  });
  connect(pause_action_, &QAction::triggered, this, [this] {
    const TaskId id = SelectedTask();
    if (id == 0) return;
    PauseTask(host_, id);
    PullCore();
  });
  connect(continue_action_, &QAction::triggered, this, [this] {
    const TaskId id = SelectedTask();
    if (id == 0) return;
    ContinueTask(host_, id);
    PullCore();
  });
  connect(delete_action_, &QAction::triggered, this, [this] {
    const TaskId id = SelectedTask();
    if (id == 0) return;
    // The question is asked here; the wait and the database work run on a thread of the host,
    // and the row goes when they are done.
    auto in_flight = deletes_in_flight_;
    in_flight->fetch_add(1);
    auto pull = OnGuiThread<>(this, [this] { PullCore(); });
    const bool started = DeleteTask(host_, id, session_, RunMode::kInBackground, [in_flight, pull] {
      in_flight->fetch_sub(1);  // the window's session is no longer used
      pull();
    });
    if (!started) in_flight->fetch_sub(1);
    list_->clearSelection();
    PullCore();
  });
  // The tick's start-page fetches run on a thread of the host; the pull timer shows the moves.
  connect(scheduler_timer_, &QTimer::timeout, this, [this] { SchedulerTick(host_, RunMode::kInBackground); });
  connect(pull_timer_, &QTimer::timeout, this, &MainWindow::PullCore);

  qApp->installEventFilter(this);
  pull_timer_->start();
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  // A delete in the background uses the window's session; it ends within moments.
  while (deletes_in_flight_->load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool MainWindow::OnInitDialog() {
  // The desktop's window menu cannot take items, so the about item lives in the menu that a
  // right click on the window's background opens.
  system_menu_ = new QMenu(this);
  system_menu_->setObjectName(QStringLiteral("systemMenu"));
  if (!kAboutItem.isEmpty()) {
    system_menu_->addSeparator();
    QAction* about = system_menu_->addAction(kAboutItem);
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &MainWindow::ShowAbout);
  }
  setWindowIcon(ProgramIcon());
  // The tables are emptied and the console opened (as SQL_Config.ini asks) before the window
  // sets up its list and panels; a failure leaves the window half set up.
  const TaskRunStart start = StartTaskRun(host_, console_);
  if (start == TaskRunStart::kTablesNotEmptied) return true;  // it has shown its message

  SetupTaskColumns();
  SetupPanels();
  scheduler_timer_->start();
  if (start == TaskRunStart::kConfigBroken) return true;  // shown; the window runs without a tray

  tray_ = new QSystemTrayIcon(ProgramIcon(), this);
  tray_->setObjectName(QStringLiteral("trayIcon"));
  tray_->setToolTip(QString(kTrayTip).replace(QLatin1Char('\r'), QLatin1Char('\n')));
  tray_menu_ = new QMenu(this);
  tray_menu_->setObjectName(QStringLiteral("trayMenu"));
  QAction* exit = tray_menu_->addAction(QStringLiteral("退出"));
  exit->setObjectName(QStringLiteral("trayExitAction"));
  connect(exit, &QAction::triggered, this, &MainWindow::ExitNow);
  // A right click shows the window as well as the menu.
  connect(tray_menu_, &QMenu::aboutToShow, this, [this] { showNormal(); });
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
  });
  tray_->show();
  PullCore();
  return true;
}

void MainWindow::SetupTaskColumns() {
  list_->setShowGrid(true);
  list_->horizontalHeader()->setVisible(true);
  list_->horizontalHeader()->setStretchLastSection(false);
  list_->horizontalHeader()->setSectionsMovable(false);
  std::vector<int> widths = TaskColumnWidths(list_->width());
  for (int column = 0; column < kTaskColumnCount; ++column) {
    list_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    // Columns 4 to 6 cannot be resized: the two hidden ones must never be dragged open.
    list_->horizontalHeader()->setSectionResizeMode(
        column, column >= kFirstFixedColumn ? QHeaderView::Fixed : QHeaderView::Interactive);
  }
  list_->setColumnHidden(kColTaskId, true);
  list_->setColumnHidden(kColSaveFolder, true);
  columns_set_up_ = true;
  // Until the user drags a divider, the columns keep their shares of a list that grows or
  // shrinks with the window; a width the user chose stays as it is.
  connect(list_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    if (!applying_widths_) columns_dragged_ = true;
  });
  list_->installEventFilter(this);
}

void MainWindow::FollowListWidth() {
  if (!columns_set_up_ || columns_dragged_) return;
  applying_widths_ = true;
  const std::vector<int> widths = TaskColumnWidths(list_->width());
  for (int column = 0; column < kFirstFixedColumn + 1; ++column)
    list_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
  applying_widths_ = false;
}

void MainWindow::SetupPanels() {
  tabs_->clear();
  tabs_->addTab(log_panel_, QStringLiteral("日志"));
  tabs_->addTab(url_panel_, QStringLiteral("获取的网址"));
  tabs_->setCurrentIndex(0);
  host_.log_panel.AppendOrReplace(kLogPanelHeading(), SIZE_MAX);
  host_.url_panel.AppendOrReplace(kUrlPanelHeading(), SIZE_MAX);
  log_panel_->show();
  url_panel_->hide();
  PullCore();
}

void MainWindow::OnTabChanged(int index) {
  log_panel_->setVisible(index != 1);
  url_panel_->setVisible(index == 1);
}

void MainWindow::PullPanel(const TextPanel& panel, QPlainTextEdit* view, std::uint64_t& position) {
  TextPanel::Delta delta = panel.Pull(position);
  position = delta.position;
  if (!delta.replaced && delta.text.empty()) return;
  QString text = Q(delta.text);
  text.remove(QLatin1Char('\r'));
  if (delta.replaced) {
    view->setPlainText(text);
  } else {
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
  }
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void MainWindow::PullCore() {
  task_model_->Refresh();
  PullPanel(host_.log_panel, log_panel_, log_position_);
  PullPanel(host_.url_panel, url_panel_, url_position_);
  console_window_->Pull();
}

int MainWindow::SelectedRow() const {
  int first = -1;
  for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
    if (first < 0 || index.row() < first) first = index.row();
  return first;
}

TaskId MainWindow::SelectedTask() const { return task_model_->IdAt(SelectedRow()); }

bool MainWindow::PrepareTaskMenu() {
  const TaskId id = SelectedTask();
  if (id == 0) return false;
  TaskMenuState state = MenuStateFor(host_, id);
  pause_action_->setEnabled(state.pause);
  continue_action_->setEnabled(state.resume);
  delete_action_->setEnabled(state.remove);
  return true;
}

void MainWindow::OnListContextMenu(const QPoint& position) {
  if (!PrepareTaskMenu()) return;
  task_menu_->exec(list_->viewport()->mapToGlobal(position));
}

void MainWindow::OpenTaskFolder(int row) {
  const std::optional<TaskEntry> entry = host_.task_list.Find(task_model_->IdAt(row));
  if (!entry || entry->save_folder.empty()) return;
  const std::string& save_folder = entry->save_folder;
  QString folder = Q(save_folder) + QLatin1Char('/') + Q(TaskFolderName(entry->url));
  QDir().mkdir(folder);  // one level; a failure shows in the file manager, not here
  folder_opener(QDir(folder).absolutePath());
}

void MainWindow::OnStart() {
  std::string box = G(address_->text());
  const std::optional<std::string> address = CheckStartAddress(host_, box);
  address_->setText(Q(box));
  if (!address) return;
  // The start page is fetched on a thread of the host; once it has answered, the box is cleared
  // (unless the user has typed another address meanwhile). A second press for the same address
  // while its page is awaited does nothing.
  const QString shown = address_->text();
  StartTaskInBackground(host_, *address, OnGuiThread<bool>(this, [this, shown](bool added) {
                          if (added && address_->text() == shown) address_->clear();
                          PullCore();
                        }));
}

void MainWindow::OnSettings() {
  SettingsDialog dialog(host_, this);
  dialog.exec();
}

void MainWindow::ShowAbout() {
  AboutDialog about(this);
  about.exec();
}

void MainWindow::ExitNow() {
  force_close_ = true;
  close();
}

void MainWindow::RestoreFromTray() {
  showNormal();
  activateWindow();
  if (host_.app_console_enabled) console_.Open();
  PullCore();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closed_) return;
  if (!force_close_ && ExitNeedsConfirmation(host_) && !host_.messages().AskYesNo(kExitQuestion())) {
    event->ignore();
    return;
  }
  closed_ = true;
  event->accept();
  scheduler_timer_->stop();
  pull_timer_->stop();
  // Answer every box a task waits on before waiting for the tasks, so neither side can wait
  // for the other.
  if (gui_messages_ != nullptr) gui_messages_->CancelAll();
  host_.Shutdown();
  if (host_.app_console_enabled) console_.Close();
  console_window_->Pull();
  if (tray_ != nullptr) tray_->hide();
  Q_EMIT closed();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const bool tray = tray_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
  if (!isMinimized()) {
    // Without a tray the window comes back from the taskbar, and the console with it.
    bool was_minimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    if (was_minimized && !tray && host_.app_console_enabled) {
      console_.Open();
      console_window_->Pull();
    }
    return;
  }
  if (host_.app_console_enabled) {
    console_.Close();
    console_window_->Pull();
  }
  // Without a tray nothing could bring a hidden window back, so it stays minimised there.
  if (tray) QTimer::singleShot(0, this, [this] { hide(); });
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (system_menu_ != nullptr) system_menu_->exec(event->globalPos());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::Resize) FollowListWidth();
  // Esc never closes the window; it has no default button, so Enter means the focused button.
  if (TakeWindowKey(this, watched, event)) return true;
  return QWidget::eventFilter(watched, event);
}

QSize MainWindow::OpeningSize(QSize designed, QSize minimum, QSize available) {
  return designed.boundedTo(available).expandedTo(minimum);
}

void MainWindow::FitToScreen() {
  const QScreen* on = screen();
  if (on == nullptr) return;
  // Room for the title bar and the frame that the desktop adds around the window.
  const QSize frame(16, 48);
  resize(OpeningSize(designed_size_, minimumSize(), on->availableGeometry().size() - frame));
}

}  // namespace vantrel::ui
