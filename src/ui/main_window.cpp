#include "ui/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QHelpEvent>
#include <QSignalBlocker>
#include <QToolTip>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFocusEvent>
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

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "log/run_log.h"
#include "app/scheduler.h"
#include "app/startup.h"
#include "app/status_text.h"
#include "app/task_control.h"
#include "text/file_names.h"
#include "app/task_host.h"
#include "app/task_start.h"
#include "text/encoding.h"
#include "ui/about_dialog.h"
#include "ui/controls.h"
#include "ui/dialog_units.h"
#include "ui/gui_sinks.h"
#include "ui/program_icon.h"
#include "ui/remembered_settings.h"
#include "ui/settings_dialog.h"
#include "ui/task_table_model.h"

namespace vantrel::ui {

namespace {

constexpr char kLogPanelHeading[] = "系统启动：\r\n\t\r\n";
constexpr char kUrlPanelHeading[] = "获取的网址：\r\n\t\r\n";
constexpr char kExitQuestion[] = "仍有任务在执行，确定退出吗？";

// Lines of the tray tip are separated by a carriage return alone; the version follows.
const QString kTrayTip = QStringLiteral("系统:Vantrel-Picture\r状态:正在运行\r版本:");
const QString kAboutItem = QStringLiteral("关于 Vantrel-Picture(&A)...");
const QString kAllTasks = QStringLiteral("全部任务");
// "任务 3 获取完成：标题，共 12 张图片", with what was lost after it when anything was.
const QString kEndNote = QStringLiteral("任务 %1 %2：%3，共 %4 张图片");

constexpr int kSchedulerTimerMs = 1000;
// The core's list and panels are pulled this often; a crawl writes far more often than that.
constexpr int kPullTimerMs = 150;

// The columns' shares of the list's visible width (the hidden ones have none).
const int kColumnShares[kTaskColumnCount] = {45, 160, 200, 70, 75, 0, 0, 100, 80, 80, 90};
constexpr int kShareSum = [] {
  int sum = 0;
  for (int share : kColumnShares) sum += share;
  return sum;
}();

bool HiddenColumn(int column) { return column == kColTaskId || column == kColSaveFolder; }

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string G(const QString& text) { return text.toStdString(); }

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
    // The core keeps the same number of lines (the last empty line is one more block).
    panel->setMaximumBlockCount(static_cast<int>(kPanelKeptLines) + 1);
    panel->hide();
    return panel;
  };
  log_panel_ = make_panel("logPanel");
  url_panel_ = make_panel("urlPanel");
  // One task's lines, or every line.
  filter_ = new QComboBox(this);
  filter_->setObjectName(QStringLiteral("logFilter"));
  filter_->addItem(kAllTasks, QVariant::fromValue<qlonglong>(0));
  filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  tabs_->setCornerWidget(filter_, Qt::TopRightCorner);

  // Tab walks the controls in the order of the design and comes back round to the address.
  setTabOrder(address_, start_);
  setTabOrder(start_, list_);
  setTabOrder(list_, settings);
  setTabOrder(settings, keywords);
  setTabOrder(keywords, markers);
  setTabOrder(markers, tabs_);
  setTabOrder(tabs_, log_panel_);
  setTabOrder(log_panel_, url_panel_);
  setTabOrder(url_panel_, filter_);

  setMinimumSize(layout->totalMinimumSize());
  resize(designed_size_);
  FitToScreen();
  layout->activate();  // the list has its width before the columns are set up

  task_menu_ = new QMenu(this);
  task_menu_->setObjectName(QStringLiteral("taskMenu"));
  open_folder_action_ = task_menu_->addAction(QStringLiteral("打开文件夹(&O)"));
  open_folder_action_->setObjectName(QStringLiteral("openFolderAction"));
  view_pictures_action_ = task_menu_->addAction(QStringLiteral("查看图片(&V)"));
  view_pictures_action_->setObjectName(QStringLiteral("viewPicturesAction"));
  task_menu_->addSeparator();
  pause_action_ = task_menu_->addAction(QStringLiteral("暂停任务(&P)"));
  pause_action_->setObjectName(QStringLiteral("pauseTaskAction"));
  continue_action_ = task_menu_->addAction(QStringLiteral("继续任务(&C)"));
  continue_action_->setObjectName(QStringLiteral("continueTaskAction"));
  delete_action_ = task_menu_->addAction(QStringLiteral("删除任务(&D)"));
  delete_action_->setObjectName(QStringLiteral("deleteTaskAction"));
  delete_action_->setShortcut(QKeySequence(QKeySequence::Delete));
  // The keys shown beside the items are the list's own keys; they act in the list, not here.
  for (QAction* action : task_menu_->actions()) action->setShortcutContext(Qt::WidgetShortcut);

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
  connect(open_folder_action_, &QAction::triggered, this, [this] {
    const int row = SelectedRow();
    if (row >= 0) OpenTaskFolder(row);
  });
  connect(view_pictures_action_, &QAction::triggered, this, [this] {
    const int row = SelectedRow();
    if (row >= 0) ViewPictures(row);
  });
  connect(filter_, &QComboBox::currentIndexChanged, this, [this] {
    // Both panels are drawn again from what the core keeps.
    log_position_ = UINT64_MAX;
    url_position_ = UINT64_MAX;
    PullCore();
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
    if (!started) {
      in_flight->fetch_sub(1);
      return;
    }
    // No other row takes the selection: a second Delete must not remove another task.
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
  tray_->setToolTip(TrayTip().replace(QLatin1Char('\r'), QLatin1Char('\n')));
  tray_menu_ = new QMenu(this);
  tray_menu_->setObjectName(QStringLiteral("trayMenu"));
  QAction* show_window = tray_menu_->addAction(QStringLiteral("显示主窗口"));
  show_window->setObjectName(QStringLiteral("trayShowAction"));
  connect(show_window, &QAction::triggered, this, &MainWindow::RestoreFromTray);
  QAction* pause_all = tray_menu_->addAction(QStringLiteral("全部暂停"));
  pause_all->setObjectName(QStringLiteral("trayPauseAllAction"));
  connect(pause_all, &QAction::triggered, this, &MainWindow::PauseAll);
  QAction* continue_all = tray_menu_->addAction(QStringLiteral("全部继续"));
  continue_all->setObjectName(QStringLiteral("trayContinueAllAction"));
  connect(continue_all, &QAction::triggered, this, &MainWindow::ContinueAll);
  tray_menu_->addSeparator();
  QAction* exit = tray_menu_->addAction(QStringLiteral("退出"));
  exit->setObjectName(QStringLiteral("trayExitAction"));
  connect(exit, &QAction::triggered, this, &MainWindow::ExitNow);
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
  });
  tray_->show();
  RestoreWindowState();
  PullCore();
  return true;
}

QString MainWindow::TrayTip() {
  QString version = QCoreApplication::applicationVersion();
  return kTrayTip + (version.isEmpty() ? QStringLiteral("?") : version);
}

void MainWindow::RestoreWindowState() {
  const WindowState state = LoadWindowState();
  if (!state.geometry.isEmpty()) restoreGeometry(state.geometry);
  if (state.column_widths.size() == kTaskColumnCount) {
    applying_widths_ = true;
    for (int column = 0; column < kTaskColumnCount; ++column)
      if (!HiddenColumn(column) && state.column_widths[column] > 0)
        list_->setColumnWidth(column, state.column_widths[column]);
    applying_widths_ = false;
    columns_dragged_ = true;
  }
  if (state.tab >= 0 && state.tab < tabs_->count()) tabs_->setCurrentIndex(state.tab);
}

void MainWindow::SaveWindowStateNow() const {
  WindowState state;
  state.geometry = saveGeometry();
  if (columns_dragged_)
    for (int column = 0; column < kTaskColumnCount; ++column) state.column_widths.append(list_->columnWidth(column));
  state.tab = tabs_->currentIndex();
  SaveWindowState(state);
}

void MainWindow::SetupTaskColumns() {
  list_->setShowGrid(true);
  list_->horizontalHeader()->setVisible(true);
  list_->horizontalHeader()->setStretchLastSection(false);
  list_->horizontalHeader()->setSectionsMovable(false);
  // The headers stay whole at the smallest width: a column is never narrower than its title.
  list_->horizontalHeader()->setMinimumSectionSize(QFontMetrics(list_->font()).horizontalAdvance(QStringLiteral("速率")) + 12);
  {
    // The list is never narrower than every visible heading needs (with a vertical scroll bar),
    // so its columns always fit without a horizontal one.
    auto fitted_sum = [this](int width) {
      int sum = 0;
      const std::vector<int> widths = FittedColumnWidths(width);
      for (int column = 0; column < kTaskColumnCount; ++column)
        if (!HiddenColumn(column)) sum += widths[static_cast<std::size_t>(column)];
      return sum;
    };
    int room = 0;
    while (room < 4000 && fitted_sum(room) > room) room += 4;
    list_->setMinimumWidth(room + 2 * list_->frameWidth() + list_->verticalScrollBar()->sizeHint().width());
    layout()->invalidate();
    setMinimumWidth(std::max(minimumWidth(), layout()->totalMinimumSize().width()));
  }
  std::vector<int> widths = FittedColumnWidths(VisibleListWidth());
  for (int column = 0; column < kTaskColumnCount; ++column) {
    list_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    // The two hidden columns cannot be resized, so they can never be dragged open.
    list_->horizontalHeader()->setSectionResizeMode(column, HiddenColumn(column) ? QHeaderView::Fixed
                                                                                 : QHeaderView::Interactive);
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
  list_->viewport()->installEventFilter(this);
}

std::vector<int> MainWindow::FittedColumnWidths(int list_width) const {
  // Each column is at least as wide as its heading; what that takes beyond a column's share comes
  // out of the address and the title, which can best be cut short (their cells have tips).
  std::vector<int> widths = TaskColumnWidths(list_width);
  const QFontMetrics metrics(list_->horizontalHeader()->font());
  int overflow = 0;
  for (int column = 0; column < kTaskColumnCount; ++column) {
    if (HiddenColumn(column)) continue;
    const int heading = metrics.horizontalAdvance(TaskTableModel::ColumnHeader(column)) + 14;
    int& width = widths[static_cast<std::size_t>(column)];
    if (width < heading) {
      overflow += heading - width;
      width = heading;
    }
  }
  for (int column : {kColTitle, kColUrl}) {
    int& width = widths[static_cast<std::size_t>(column)];
    const int floor = metrics.horizontalAdvance(TaskTableModel::ColumnHeader(column)) + 14;
    const int take = std::min(overflow, std::max(width - floor, 0));
    width -= take;
    overflow -= take;
  }
  return widths;
}

int MainWindow::VisibleListWidth() const {
  // The width inside the frame, less the vertical scroll bar when there is one: the columns fit
  // without a horizontal scroll bar. (The viewport's own width lags until the list is shown.)
  int width = list_->maximumViewportSize().width();
  if (list_->verticalScrollBar()->isVisible()) width -= list_->verticalScrollBar()->width();
  return std::max(width, 0);
}

void MainWindow::FollowListWidth() {
  if (!columns_set_up_ || columns_dragged_) return;
  applying_widths_ = true;
  const std::vector<int> widths = FittedColumnWidths(VisibleListWidth());
  for (int column = 0; column < kTaskColumnCount; ++column)
    if (!HiddenColumn(column)) list_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
  applying_widths_ = false;
}

void MainWindow::SetupPanels() {
  tabs_->clear();
  tabs_->addTab(log_panel_, QStringLiteral("日志"));
  tabs_->addTab(url_panel_, QStringLiteral("获取的网址"));
  tabs_->setCurrentIndex(0);
  host_.log_panel.AppendOrReplace(kLogPanelHeading, SIZE_MAX);
  host_.url_panel.AppendOrReplace(kUrlPanelHeading, SIZE_MAX);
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
  text = FilteredLines(text);
  // The view follows new lines only while it is at the end; scrolled back, it stays where the
  // user reads or selects.
  QScrollBar* bar = view->verticalScrollBar();
  const bool follow = bar->value() >= bar->maximum();
  const int kept = bar->value();
  if (delta.replaced) {
    view->setPlainText(text);
  } else if (!text.isEmpty()) {
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
  }
  bar->setValue(follow ? bar->maximum() : std::min(kept, bar->maximum()));
}

QString MainWindow::FilteredLines(const QString& text) const {
  const qlonglong task = filter_->currentData().toLongLong();
  if (task == 0) return text;
  const QString prefix = QStringLiteral("#%1 ").arg(task);
  QString kept;
  for (const QString& line : text.split(QLatin1Char('\n')))
    if (line.startsWith(prefix)) kept += line + QLatin1Char('\n');
  return kept;
}

void MainWindow::UpdateFilterChoices() {
  // One choice per task in the list; a chosen task that is gone stays until another is chosen.
  const std::vector<TaskEntry> entries = host_.task_list.Entries();
  bool same = filter_->count() == static_cast<int>(entries.size()) + 1;
  for (std::size_t i = 0; same && i < entries.size(); ++i)
    same = filter_->itemData(static_cast<int>(i) + 1).toLongLong() == entries[i].id;
  if (same) return;  // an open choice list is left alone
  const QSignalBlocker block(filter_);
  const qlonglong chosen = filter_->currentData().toLongLong();
  while (filter_->count() > 1) filter_->removeItem(1);
  for (const TaskEntry& entry : entries)
    filter_->addItem(QStringLiteral("任务 #%1").arg(entry.id), QVariant::fromValue<qlonglong>(entry.id));
  int index = filter_->findData(QVariant::fromValue<qlonglong>(chosen));
  if (index < 0 && chosen != 0) {
    filter_->addItem(QStringLiteral("任务 #%1").arg(chosen), QVariant::fromValue<qlonglong>(chosen));
    index = filter_->count() - 1;
  }
  filter_->setCurrentIndex(std::max(index, 0));
}

void MainWindow::NoteFinishedTasks() {
  std::map<TaskId, TaskStatus> now;
  for (const TaskEntry& entry : host_.task_list.Entries()) {
    now[entry.id] = entry.status;
    const auto before = statuses_.find(entry.id);
    // A run that came to its end by itself is told; a stop the user made (or a full disk, which
    // has its own box) is not.
    const bool ended_now = IsEndStatus(entry.status) && entry.status != TaskStatus::kStopped &&
                           (before == statuses_.end() || before->second != entry.status);
    if (!ended_now || tray_ == nullptr) continue;
    const QString title = entry.title.empty() ? Q(entry.url) : Q(entry.title);
    QString note = kEndNote.arg(entry.id).arg(Q(StatusText(entry.status))).arg(title).arg(entry.pictures.value_or(0));
    const std::string lost = LossesText(entry.losses);
    if (!lost.empty()) note += QStringLiteral("（%1）").arg(Q(lost));
    if (!entry.end_note.empty()) note += QStringLiteral("\n") + Q(entry.end_note);
    const bool bad = entry.status == TaskStatus::kFailed || entry.status == TaskStatus::kPartial;
    tray_->showMessage(QStringLiteral("Vantrel-Picture"), note,
                       bad ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    last_tray_note_ = note;
    ++finished_notes_;
  }
  statuses_ = std::move(now);
}

void MainWindow::PullCore() {
  const std::uint64_t sequence = host_.task_list.Sequence();
  if (sequence != list_sequence_) {
    list_sequence_ = sequence;
    UpdateFilterChoices();
    NoteFinishedTasks();
  }
  // A deleted task's selection goes with it. The view would hand it to the next row, and a
  // second Delete would then remove that task without the user having chosen it.
  const TaskId selected_before = SelectedTask();
  task_model_->Refresh();
  if (SelectedTask() != selected_before) list_->clearSelection();
  task_model_->RefreshProgress(
      [this](TaskId id) -> std::optional<TaskFigures> {
        if (auto task = host_.FindTask(id)) {
          // A lock that is busy now leaves its figure for the next pull.
          const CrawlTask::Progress now = task->ProgressNow(std::chrono::milliseconds(0));
          const TaskLossCounts losses{task->FailedSaves(), task->FailedRecords(), task->FailedPageFetches(),
                                      task->FailedPictureFetches()};
          return TaskFigures{now.pages_visited, now.pages_pending, now.bytes_saved, losses};
        }
        if (auto ended = host_.EndedTaskFigures(id)) return TaskFigures{ended->pages_visited, 0, ended->bytes_saved, {}};
        return std::nullopt;
      },
      SteadyMs());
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

void MainWindow::SelectCurrentRow() {
  if (task_model_->rowCount() == 0) return;
  const QModelIndex current = list_->currentIndex();
  list_->selectRow(current.isValid() ? current.row() : 0);
}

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

void MainWindow::ViewPictures(int row) {
  const std::optional<TaskEntry> entry = host_.task_list.Find(task_model_->IdAt(row));
  if (!entry || entry->save_folder.empty() || !open_picture_browser) return;
  open_picture_browser(TaskFolderOf(*entry), Q(entry->url));
}

QString MainWindow::TaskFolderOf(const TaskEntry& entry) {
  return QDir(Q(entry.save_folder) + QLatin1Char('/') + Q(TaskFolderName(entry.url))).absolutePath();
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
  // A pasted address often brings its line break or blanks along; they are no part of it.
  address_->setText(address_->text().trimmed());
  std::string box = G(address_->text());
  const std::optional<std::string> address = CheckStartAddress(host_, box);
  address_->setText(Q(box));
  if (!address) return;
  // The address moves into the list as a row "正在检查" while its start page is fetched on a
  // thread of the host, and the box is free for the next address at once. Once the page has
  // answered, the row goes (the task's own row comes if it was added); an address that was
  // refused comes back into the box to be corrected, unless another has been typed meanwhile.
  // A second press for an address whose page is awaited does nothing.
  const QString typed = address_->text();
  const QString checking = Q(*address);
  task_model_->AddChecking(checking);
  const bool started = StartTaskInBackground(host_, *address, OnGuiThread<bool>(this, [this, typed, checking](bool added) {
                                               task_model_->RemoveChecking(checking);
                                               if (!added && address_->text().isEmpty()) address_->setText(typed);
                                               PullCore();
                                             }));
  if (started) address_->clear();
}

void MainWindow::OnSettings() {
  SettingsDialog dialog(host_, this);
  dialog.exec();
}

void MainWindow::ShowTaskMenuAtSelection() {
  const int row = SelectedRow();
  if (row < 0 || !PrepareTaskMenu()) return;
  const QRect cell = list_->visualRect(task_model_->index(row, kColUrl));
  task_menu_->popup(list_->viewport()->mapToGlobal(cell.center()));
}

void MainWindow::ShowAbout() {
  AboutDialog about(this);
  about.exec();
}

void MainWindow::PauseAll() {
  for (const TaskEntry& entry : host_.task_list.Entries())
    if (MenuStateFor(host_, entry.id).pause) PauseTask(host_, entry.id);
  PullCore();
}

void MainWindow::ContinueAll() {
  for (const TaskEntry& entry : host_.task_list.Entries())
    if (MenuStateFor(host_, entry.id).resume) ContinueTask(host_, entry.id);
  PullCore();
}

void MainWindow::ExitNow() {
  force_close_ = true;
  close();
}

void MainWindow::ShowFromElsewhere() {
  if (closed_) return;
  RestoreFromTray();
  raise();
}

void MainWindow::RestoreFromTray() {
  showNormal();
  activateWindow();
  if (host_.app_console_enabled) console_.Open();
  PullCore();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closed_) return;
  if (!force_close_ && ExitNeedsConfirmation(host_) && !host_.messages().AskYesNo(kExitQuestion)) {
    event->ignore();
    return;
  }
  closed_ = true;
  event->accept();
  SaveWindowStateNow();
  scheduler_timer_->stop();
  pull_timer_->stop();
  // The user has decided: the window and the tray icon go at once, whatever the tasks still
  // have to finish.
  hide();
  if (tray_ != nullptr) tray_->hide();
  if (host_.app_console_enabled) console_.Close();
  console_window_->Pull();
  // Answer every box a task waits on before waiting for the tasks, so neither side can wait
  // for the other.
  if (gui_messages_ != nullptr) gui_messages_->CancelAll();
  // Tasks are stopped now; joining them is left to the owner when it has asked to (the program
  // does it after its event loop has taken the window off the screen).
  for (const auto& task : host_.LiveTasks()) host_.StopTask(*task);
  if (!join_tasks_later_) host_.Shutdown();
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
  if (list_ != nullptr && watched == list_->viewport() && event->type() == QEvent::Resize) FollowListWidth();
  if (list_ != nullptr && watched == list_->viewport() && event->type() == QEvent::ToolTip)
    return ShowCellTip(static_cast<QHelpEvent*>(event));
  // Tab into the list selects its current row (the first one at first), so a keyboard user has a
  // task to act on; focus coming back from a box or a menu selects nothing new.
  if (event->type() == QEvent::FocusIn && watched == list_) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && SelectedRow() < 0) SelectCurrentRow();
  }
  if (event->type() == QEvent::KeyPress && watched == list_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The arrows move the selection; with none yet (a single task, after a delete) they and
    // Space select the current row rather than move on from it.
    const bool moves = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_Home ||
                       key->key() == Qt::Key_End || key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown;
    if ((moves && SelectedRow() < 0) || key->key() == Qt::Key_Space) {
      SelectCurrentRow();
      return true;
    }
    // The keys of the task menu's items, on the selected task.
    if (key->key() == Qt::Key_Delete && PrepareTaskMenu()) {
      if (delete_action_->isEnabled()) delete_action_->trigger();
      return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && SelectedRow() >= 0) {
      OpenTaskFolder(SelectedRow());
      return true;
    }
  }
  // Shift+F10 (and the menu key) opens the context menu of the control that has the focus.
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool menu_key = key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (menu_key && widget != nullptr && widget->window() == this) {
      if (watched == list_) {
        ShowTaskMenuAtSelection();
      } else if (system_menu_ != nullptr && qobject_cast<QLineEdit*>(watched) == nullptr &&
                 qobject_cast<QPlainTextEdit*>(watched) == nullptr) {
        system_menu_->popup(widget->mapToGlobal(widget->rect().center()));
      } else {
        // The edits have their own menu (cut, copy, paste).
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, widget->rect().center(), widget->mapToGlobal(widget->rect().center()));
        QApplication::sendEvent(qobject_cast<QPlainTextEdit*>(watched) != nullptr
                                    ? static_cast<QPlainTextEdit*>(widget)->viewport()
                                    : widget,
                                &menu);
      }
      return true;
    }
  }
  // Esc never closes the window; it has no default button, so Enter means the focused button.
  if (TakeWindowKey(this, watched, event)) return true;
  return QWidget::eventFilter(watched, event);
}

bool MainWindow::ShowCellTip(QHelpEvent* event) {
  // A cell's whole text shows as its tip only where the column cuts it short.
  const QModelIndex index = list_->indexAt(event->pos());
  const QString text = index.data(Qt::ToolTipRole).toString();
  const int room = list_->columnWidth(index.column()) - 8;
  if (!index.isValid() || text.isEmpty() || QFontMetrics(list_->font()).horizontalAdvance(text) <= room) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  QToolTip::showText(event->globalPos(), text, list_->viewport(), list_->visualRect(index));
  return true;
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
