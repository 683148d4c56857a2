// Every window as a user meets it: real mouse clicks on every part of every control, the Tab
// chain, Enter and Space on buttons, and room for every text at any font size or scale.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/db_session.h"
#include "ui/about_dialog.h"
#include "ui/block_marker_dialog.h"
#include "ui/keyword_manager_dialog.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui/translations.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

QString NameOf(const QWidget* widget) {
  if (widget == nullptr) return QStringLiteral("(none)");
  QString name = widget->objectName();
  if (name.isEmpty()) name = QString::fromLatin1(widget->metaObject()->className());
  return name;
}

// What a user clicks or types into: buttons, boxes, edits, drop-downs, lists, tab bars.
bool IsControl(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
         qobject_cast<const QLineEdit*>(widget) != nullptr ||
         qobject_cast<const QComboBox*>(widget) != nullptr ||
         qobject_cast<const QAbstractScrollArea*>(widget) != nullptr ||
         qobject_cast<const QTabBar*>(widget) != nullptr ||
         qobject_cast<const ui::IpAddressEdit*>(widget) != nullptr;
}

std::vector<QWidget*> VisibleControls(QWidget* window) {
  std::vector<QWidget*> controls;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (child->isWindow() || !child->isVisibleTo(window) || !child->isEnabledTo(window)) continue;
    if (child->window() != window || !IsControl(child)) continue;
    if (child->width() < 8 || child->height() < 8) continue;  // nothing a user could aim at
    controls.push_back(child);
  }
  return controls;
}

// Sees every mouse press and release sent into one window and keeps them from acting, so a click
// on a button neither opens a dialog nor starts a task while the hit test runs.
class ClickRecorder : public QObject {
 public:
  explicit ClickRecorder(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~ClickRecorder() override { qApp->removeEventFilter(this); }
  std::vector<std::pair<QObject*, QEvent::Type>> seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != window_) return false;
    seen.emplace_back(watched, event->type());
    return true;
  }

 private:
  QWidget* window_;
};

// A real press and release at the centre of each control and 3 pixels inside each of its
// corners, sent where the window would send a click at that point: to the widget childAt finds.
void ExpectEveryControlTakesClicks(QWidget* window) {
  SCOPED_TRACE(NameOf(window).toStdString());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const std::vector<QWidget*> controls = VisibleControls(window);
  ASSERT_FALSE(controls.empty());
  ClickRecorder recorder(window);
  for (QWidget* control : controls) {
    const int right = control->width() - 4;
    const int bottom = control->height() - 4;
    const QPoint points[] = {control->rect().center(), {3, 3}, {right, 3}, {3, bottom}, {right, bottom}};
    for (const QPoint& point : points) {
      const QPoint in_window = control->mapTo(window, point);
      QWidget* target = window->childAt(in_window);
      if (target == nullptr) target = window;
      recorder.seen.clear();
      QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, in_window));
      const bool reached = (target == control || control->isAncestorOf(target)) &&
                           recorder.seen.size() == 2 && recorder.seen[0].first == target &&
                           recorder.seen[1].first == target;
      EXPECT_TRUE(reached) << NameOf(control).toStdString() << " at " << point.x() << ","
                           << point.y() << " of " << control->width() << "x" << control->height()
                           << ": the click went to " << NameOf(target).toStdString();
    }
  }
}

class WindowUsabilityTest : public UiTest {
 protected:
  WindowUsabilityTest() {
    DbSession db;
    EXPECT_TRUE(db.ConnectFromConfig());
    for (const char* keyword : {"动物", "风景"})
      db.Execute("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES (?, 0)", {std::string(keyword)});
    db.Execute("INSERT INTO t_PicKeyWordDetail (KeyWordDetail, KeyWordID) VALUES (?, 1)", {std::string("猫")});
    db.Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?, ?, ?)",
               {std::string("a.com"), std::string("<p>"), std::string("</p>")});
  }

  std::unique_ptr<ui::MainWindow> MakeMainWindow() {
    auto window = std::make_unique<ui::MainWindow>(host_, console_);
    EXPECT_TRUE(window->OnInitDialog());
    host_.task_list.Add(Entry("http://www.example.org/", "示例", TaskStatus::kWaiting));
    window->PullCore();
    return window;
  }
};

TEST_F(WindowUsabilityTest, EveryControlTakesAClickAnywhereOnIt) {
  {
    auto window = MakeMainWindow();
    ExpectEveryControlTakesClicks(window.get());
    window->resize(window->minimumSize());
    QApplication::processEvents();
    ExpectEveryControlTakesClicks(window.get());
    host_.Shutdown();
  }
  {
    ui::SettingsDialog settings(host_);
    ExpectEveryControlTakesClicks(&settings);
    settings.findChild<QRadioButton*>(QStringLiteral("ownProxyRadio"))->click();
    ExpectEveryControlTakesClicks(&settings);
  }
  {
    ui::KeywordManagerDialog keywords(host_);
    ExpectEveryControlTakesClicks(&keywords);
  }
  {
    ui::BlockMarkerDialog markers(host_);
    markers.WaitForFills();
    ExpectEveryControlTakesClicks(&markers);
  }
  {
    ui::AboutDialog about;
    ExpectEveryControlTakesClicks(&about);
  }
}

// Nothing a user reads is cut off, nothing runs into a frame or out of the window: every label,
// button, check box and radio button is at least as large as its text needs (its size hint);
// siblings do not overlap; whatever lies on a group box lies inside its frame, below its title.
void ExpectRoomForEveryText(QWidget* window) {
  SCOPED_TRACE(NameOf(window).toStdString());
  window->show();
  QApplication::processEvents();
  const QRect inside_window = window->rect();
  std::vector<QWidget*> shown;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (child->isWindow() || child->window() != window || !child->isVisibleTo(window)) continue;
    const bool text = qobject_cast<QLabel*>(child) != nullptr || qobject_cast<QAbstractButton*>(child) != nullptr;
    if (!text && !IsControl(child) && qobject_cast<QGroupBox*>(child) == nullptr) continue;
    if (qobject_cast<QAbstractScrollArea*>(child->parentWidget()) != nullptr) continue;  // its parts
    shown.push_back(child);
    if (text && child->parentWidget() == window) {
      const QSize hint = child->sizeHint();
      EXPECT_GE(child->width(), hint.width()) << NameOf(child).toStdString() << " "
                                              << child->property("text").toString().toStdString();
      EXPECT_GE(child->height(), hint.height()) << NameOf(child).toStdString() << " "
                                                << child->property("text").toString().toStdString();
    }
    const QRect in_window(child->mapTo(window, QPoint(0, 0)), child->size());
    EXPECT_TRUE(inside_window.contains(in_window)) << NameOf(child).toStdString() << " leaves the window";
  }
  for (QWidget* a : shown) {
    for (QWidget* b : shown) {
      if (a >= b || a->parentWidget() != b->parentWidget()) continue;
      auto* group = qobject_cast<QGroupBox*>(a);
      QWidget* other = b;
      if (group == nullptr) {
        group = qobject_cast<QGroupBox*>(b);
        other = a;
      }
      if (group != nullptr) {
        if (!group->geometry().intersects(other->geometry())) continue;
        const QRect frame_inside = group->contentsRect().translated(group->pos());
        EXPECT_TRUE(frame_inside.contains(other->geometry()))
            << NameOf(other).toStdString() << " runs into the frame of " << group->title().toStdString();
      } else {
        EXPECT_FALSE(a->geometry().intersects(b->geometry()))
            << NameOf(a).toStdString() << " overlaps " << NameOf(b).toStdString();
      }
    }
  }
}

// Closes every modal window but `keep` as soon as it appears, noting what it was.
class ModalCloser {
 public:
  explicit ModalCloser(QWidget* keep = nullptr) : keep_(keep) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == keep_) return;
      closed << QString::fromLatin1(modal->metaObject()->className());
      if (on_modal) on_modal(modal);
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
    });
    timer_.start(20);
  }
  QStringList closed;
  std::function<void(QWidget*)> on_modal;

 private:
  QWidget* keep_;
  QTimer timer_;
};

// Shows a message box as the program does and hands it to `look` while it is open.
void WithMessageBox(QWidget* owner, const std::function<void(QMessageBox*)>& look) {
  ui::GuiMessageSink sink;
  sink.SetOwner(owner);
  ModalCloser closer(owner);
  closer.on_modal = [&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) look(box);
  };
  sink.ShowMessage(std::string("连接数据库失败！"));
  EXPECT_EQ(closer.closed, QStringList{QStringLiteral("QMessageBox")});
}

TEST_F(WindowUsabilityTest, EveryTextHasRoomAndNothingCrossesAFrame) {
  const QFont desktop = QApplication::font();
  for (int points : {0, 12}) {  // the desktop's own font, then a 12 point one
    SCOPED_TRACE(points);
    if (points > 0) {
      QFont larger = desktop;
      larger.setPointSize(points);
      QApplication::setFont(larger);
    }
    {
      auto window = MakeMainWindow();
      window->resize(window->DesignedSize());
      ExpectRoomForEveryText(window.get());
      window->resize(window->minimumSize());
      ExpectRoomForEveryText(window.get());
      WithMessageBox(window.get(), [](QMessageBox* box) { ExpectRoomForEveryText(box); });
      host_.Shutdown();
    }
    {
      ui::SettingsDialog settings(host_);
      ExpectRoomForEveryText(&settings);
      settings.findChild<QRadioButton*>(QStringLiteral("ownProxyRadio"))->click();
      ExpectRoomForEveryText(&settings);
    }
    {
      ui::KeywordManagerDialog keywords(host_);
      ExpectRoomForEveryText(&keywords);
    }
    {
      ui::BlockMarkerDialog markers(host_);
      markers.WaitForFills();
      ExpectRoomForEveryText(&markers);
    }
    {
      ui::AboutDialog about;
      ExpectRoomForEveryText(&about);
    }
  }
  QApplication::setFont(desktop);
}

// The main window opens at its designed size where the screen has room, smaller where it has
// not, never below its smallest size; and that smallest size fits the small screens in use.
TEST_F(WindowUsabilityTest, MainWindowFitsTheScreen) {
  const QSize designed(731, 754);
  const QSize minimum(420, 380);
  struct Case {
    QSize available;
    QSize opened;
  };
  const Case cases[] = {
      {{1920 - 16, 1080 - 48 - 40}, designed},           // room to spare
      {{1366 - 16, 768 - 48 - 40}, {731, 680}},          // 1366 x 768 with a panel
      {{1280 - 16, 720 - 48 - 40}, {731, 632}},          // 1920 x 1080 at 150 %
      {{300, 200}, minimum},                             // never below the smallest size
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::MainWindow::OpeningSize(designed, minimum, c.available), c.opened)
        << c.available.width() << "x" << c.available.height();

  for (int points : {0, 12}) {
    SCOPED_TRACE(points);
    const QFont desktop = QApplication::font();
    if (points > 0) {
      QFont larger = desktop;
      larger.setPointSize(points);
      QApplication::setFont(larger);
    }
    {
      ui::MainWindow window(host_, console_);
      window.OnInitDialog();
      const QSize smallest = window.minimumSize();
      // 1920 x 1080 at 150 % leaves 1280 x 720 logical pixels, less a panel and the title bar.
      EXPECT_LE(smallest.width(), 1280 - 16);
      EXPECT_LE(smallest.height(), 720 - 40 - 48);
      // Resizable, and opened within the screen (offscreen: 800 x 600).
      EXPECT_LT(smallest.height(), window.DesignedSize().height());
      EXPECT_GT(window.maximumHeight(), window.DesignedSize().height());
      const QSize room = window.screen()->availableGeometry().size();
      EXPECT_LE(window.height(), std::max(room.height(), smallest.height()));
      EXPECT_LE(window.width(), std::max(room.width(), smallest.width()));
      // The list and the panels take what the window gains.
      auto* list = window.findChild<QTableView*>(QStringLiteral("taskList"));
      auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("logTabs"));
      window.show();
      window.resize(window.DesignedSize());
      QApplication::processEvents();
      const int list_height = list->height();
      const int tabs_height = tabs->height();
      window.resize(window.DesignedSize() + QSize(200, 200));
      QApplication::processEvents();
      EXPECT_GT(list->height(), list_height);
      EXPECT_GT(tabs->height(), tabs_height);
      EXPECT_GT(list->width(), window.DesignedSize().width() - 100);
      // The columns keep their shares of the wider list, until the user drags a divider.
      EXPECT_GE(list->columnWidth(2), ui::MainWindow::TaskColumnWidths(list->maximumViewportSize().width())[2] - 120);
      EXPECT_GT(list->columnWidth(2), list->columnWidth(0));
      list->horizontalHeader()->resizeSection(1, 150);
      window.resize(window.DesignedSize());
      QApplication::processEvents();
      EXPECT_EQ(list->columnWidth(1), 150);
      host_.Shutdown();
    }
    QApplication::setFont(desktop);
  }
}

std::vector<QWidget*> FocusChain(QWidget* window, QWidget* first, std::size_t steps) {
  window->show();
  window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  first->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> chain{QApplication::focusWidget()};
  for (std::size_t i = 0; i < steps; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    chain.push_back(QApplication::focusWidget());
  }
  return chain;
}

// Tab visits the controls in the designed order, then comes back to the first. Of a group of
// radio buttons Tab visits the chosen one; the arrow keys choose among them.
void ExpectTabOrder(QWidget* window, const std::vector<QWidget*>& designed) {
  SCOPED_TRACE(NameOf(window).toStdString());
  std::vector<QWidget*> expected = designed;
  expected.push_back(designed.front());
  const std::vector<QWidget*> chain = FocusChain(window, designed.front(), designed.size());
  QStringList want, got;
  for (QWidget* widget : expected) want << NameOf(widget);
  for (QWidget* widget : chain) got << NameOf(widget);
  EXPECT_EQ(got.join(QLatin1Char(' ')).toStdString(), want.join(QLatin1Char(' ')).toStdString());
}

template <typename T = QWidget>
T* Named(QWidget* root, const char* name) {
  T* found = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

TEST_F(WindowUsabilityTest, TabWalksEveryWindowInItsDesignedOrder) {
  {
    auto window = MakeMainWindow();
    auto* tabs = Named<QTabWidget>(window.get(), "logTabs");
    ExpectTabOrder(window.get(), {Named(window.get(), "addressEdit"), Named(window.get(), "startButton"),
                                  Named(window.get(), "taskList"), Named(window.get(), "settingsButton"),
                                  Named(window.get(), "keywordsButton"), Named(window.get(), "markersButton"),
                                  tabs->tabBar(), Named(window.get(), "logPanel"), Named(window.get(), "logFilter")});
    // With the second tab chosen the address panel takes the log panel's place.
    tabs->setCurrentIndex(1);
    const std::vector<QWidget*> chain = FocusChain(window.get(), tabs->tabBar(), 2);
    EXPECT_EQ(NameOf(chain[1]), QStringLiteral("urlPanel"));
    EXPECT_EQ(NameOf(chain[2]), QStringLiteral("logFilter"));
    host_.Shutdown();
  }
  {
    ui::SettingsDialog settings(host_);
    Named<QRadioButton>(&settings, "ownProxyRadio")->click();
    auto* ip = Named<ui::IpAddressEdit>(&settings, "proxyAddressEdit");
    std::vector<QWidget*> order;
    for (const char* name : {"browseButton", "depthCombo", "capacityCombo", "startDelayCombo",
                             "runTimeCombo", "categoryCombo", "englishCategoryCheck", "markersCheck",
                             "modernPicturesCheck", "duplicatesCombo", "ownProxyRadio"})
      order.push_back(Named(&settings, name));
    for (int i = 0; i < 4; ++i) order.push_back(ip->Field(i));
    for (const char* name : {"proxyPortEdit", "defaultsButton", "okButton", "cancelButton"})
      order.push_back(Named(&settings, name));
    ExpectTabOrder(&settings, order);
    // Backwards as well, and the arrow keys choose among the proxy modes.
    ip->Field(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(ip->Field(0), Qt::Key_Backtab);
    EXPECT_EQ(NameOf(QApplication::focusWidget()), QStringLiteral("ownProxyRadio"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_TRUE(Named<QRadioButton>(&settings, "noProxyRadio")->isChecked());  // the one above
    EXPECT_TRUE(ip->isHidden());
  }
  {
    ui::KeywordManagerDialog keywords(host_);
    std::vector<QWidget*> order;
    for (const char* name : {"mainKeywordEdit", "addMainKeywordButton", "deleteMainKeywordButton",
                             "englishKeywordCheck", "mainKeywordList", "subKeywordEdit",
                             "addSubKeywordButton", "subKeywordList", "deleteSubKeywordButton"})
      order.push_back(Named(&keywords, name));
    ExpectTabOrder(&keywords, order);
  }
  {
    ui::BlockMarkerDialog markers(host_);
    markers.WaitForFills();
    std::vector<QWidget*> order;
    for (const char* name : {"hostEdit", "headMarkerEdit", "tailMarkerEdit", "addMarkerButton", "markerList"})
      order.push_back(Named(&markers, name));
    ExpectTabOrder(&markers, order);
  }
}

// Enter and Space on a focused button press it, in every window; Esc closes each dialog (without
// applying anything) but never the main window.
TEST_F(WindowUsabilityTest, EnterAndSpacePressTheFocusedButton) {
  auto presses = [](QWidget* window, const char* name) {
    auto* button = Named<QAbstractButton>(window, name);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
      if (!window->isVisible()) break;
      button->setFocus(Qt::TabFocusReason);
      QTest::keyClick(button, key);
    }
    QTest::keyClick(window, Qt::Key_Escape);
    return static_cast<int>(clicked.count());
  };
  {
    auto window = MakeMainWindow();
    ModalCloser closer(window.get());
    int opened_managers = 0;
    window->open_keyword_manager = [&](TaskHost&, QWidget*) { ++opened_managers; };
    window->open_block_manager = [&](TaskHost&, QWidget*) { ++opened_managers; };
    for (const char* name : {"startButton", "settingsButton", "keywordsButton", "markersButton"})
      EXPECT_EQ(presses(window.get(), name), 3) << name;
    EXPECT_EQ(opened_managers, 6);
    EXPECT_EQ(closer.closed.count(QStringLiteral("vantrel::ui::SettingsDialog")), 3);
    EXPECT_EQ(messages_.Messages().size(), 3u);  // the start button's message for an empty address
    EXPECT_TRUE(window->isVisible());
    host_.Shutdown();
  }
  {
    ui::SettingsDialog settings(host_);
    {
      ModalCloser closer(&settings);
      EXPECT_EQ(presses(&settings, "browseButton"), 3);
      EXPECT_EQ(closer.closed.count(QStringLiteral("QFileDialog")), 3);
    }
    auto* markers = Named<QCheckBox>(&settings, "markersCheck");
    markers->setFocus();
    QTest::keyClick(markers, Qt::Key_Space);
    EXPECT_TRUE(markers->isChecked());
    Named<QRadioButton>(&settings, "ownProxyRadio")->setFocus();
    QTest::keyClick(Named(&settings, "ownProxyRadio"), Qt::Key_Space);
    EXPECT_FALSE(Named(&settings, "proxyPortEdit")->isHidden());
    EXPECT_FALSE(settings.isVisible());  // Esc closed it
    EXPECT_EQ(settings.result(), QDialog::Rejected);
    EXPECT_FALSE(host_.settings.use_block_markers);
    EXPECT_EQ(presses(&settings, "cancelButton"), 1);  // the first press closes it
    EXPECT_EQ(settings.result(), QDialog::Rejected);
    EXPECT_FALSE(host_.settings.use_block_markers);
  }
  {
    ui::SettingsDialog settings(host_);
    Named<QCheckBox>(&settings, "markersCheck")->setChecked(true);
    EXPECT_EQ(presses(&settings, "okButton"), 1);
    EXPECT_EQ(settings.result(), QDialog::Accepted);
    EXPECT_TRUE(host_.settings.use_block_markers);
  }
  SetProcessMessageSink(&messages_);
  {
    messages_.Clear();
    ui::KeywordManagerDialog keywords(host_);
    for (const char* name : {"addMainKeywordButton", "deleteMainKeywordButton", "addSubKeywordButton",
                             "deleteSubKeywordButton"})
      EXPECT_EQ(presses(&keywords, name), 3) << name;
    EXPECT_EQ(messages_.Messages().size(), 12u) << ::testing::PrintToString(messages_.Messages());
    EXPECT_EQ(messages_.Messages().front(), "请输入主关键字！");
    EXPECT_FALSE(keywords.isVisible());
  }
  {
    messages_.Clear();
    ui::BlockMarkerDialog markers(host_);
    markers.WaitForFills();
    EXPECT_EQ(presses(&markers, "addMarkerButton"), 3);
    EXPECT_EQ(messages_.Messages(), std::vector<std::string>(3, "请输入域名！"));
    EXPECT_FALSE(markers.isVisible());
  }
  SetProcessMessageSink(nullptr);
}

// The address field types like the address fields of desktop settings tools; "确定" checks what
// results exactly as before.
TEST_F(WindowUsabilityTest, IpFieldTypesLikeADesktopAddressField) {
  struct Case {
    const char* keys;      // typed; "<" is Backspace, "^" pastes `paste`
    const char* paste;
    const char* shown;     // the four fields joined by dots
    const char* message;   // what "确定" says with port 8080; nullptr: accepted
  };
  const Case cases[] = {
      {"10.0.0.5", "", "10.0.0.5", nullptr},
      {"192168001", "", "192.168.001.", "设置IP地址无效！"},  // full fields move on
      {"192.168.0.1", "", "192.168.0.1", nullptr},
      {"1..2.3.4", "", "1.2.3.4", nullptr},                   // a dot in an empty field does nothing
      {"10.0.5.0", "", "10.0.5.0", "设置IP地址无效！"},
      {"300", "", "30...", "设置IP地址无效！"},                 // no field goes past 255
      {"10.5<<<", "", "1...", "设置IP地址无效！"},              // Backspace moves back
      {"10.0.0.5<<<9", "", "10.0.9.", "设置IP地址无效！"},
      {"^", "172.16.0.9", "172.16.0.9", nullptr},              // a whole address fills all four
      {"^", " 10.0.0.5\n", "10.0.0.5", nullptr},
      {"^", "abc", "...", "设置IP地址无效！"},
      {"^", "1.2.3.4.5", "...", "设置IP地址无效！"},
      {"^", "42", "42...", "设置IP地址无效！"},                 // a number goes into the field
      {"8.^", "8.8.4", "8.8.8.4", nullptr},                     // the rest of an address from here on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + std::string(" ") + c.paste);
    messages_.Clear();
    host_.settings = TaskSettings{};
    ui::SettingsDialog settings(host_);
    Named<QRadioButton>(&settings, "ownProxyRadio")->click();
    Named<QLineEdit>(&settings, "proxyPortEdit")->setText(QStringLiteral("8080"));
    auto* ip = Named<ui::IpAddressEdit>(&settings, "proxyAddressEdit");
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    ip->Field(0)->setFocus();
    QApplication::clipboard()->setText(QString::fromUtf8(c.paste));
    for (const char* key = c.keys; *key != '\0'; ++key) {
      QWidget* focus = QApplication::focusWidget();
      if (*key == '<')
        QTest::keyClick(focus, Qt::Key_Backspace);
      else if (*key == '^')
        QTest::keyClick(focus, Qt::Key_V, Qt::ControlModifier);
      else
        QTest::keyClick(focus, *key);
    }
    EXPECT_EQ(ip->Text().toStdString(), c.shown);
    const bool accepted = settings.OnOK();
    EXPECT_EQ(accepted, c.message == nullptr);
    if (c.message != nullptr) EXPECT_EQ(messages_.Messages(), std::vector<std::string>{c.message});
    else EXPECT_EQ(host_.settings.proxy, std::string(c.shown) + ":8080");
  }
  // The edit menu's paste fills the fields the same way.
  host_.settings = TaskSettings{};
  ui::SettingsDialog settings(host_);
  auto* ip = Named<ui::IpAddressEdit>(&settings, "proxyAddressEdit");
  QApplication::clipboard()->setText(QStringLiteral("10.1.2.3"));
  QString seen;
  QTimer chooser;  // picks "Paste" once the menu is up
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    for (QMenu* menu : ip->Field(0)->findChildren<QMenu*>()) {
      if (!menu->isVisible()) continue;
      for (QAction* action : menu->actions()) {
        seen += action->objectName() + "=" + action->text() + "|";
        if (action->text().startsWith(QStringLiteral("&Paste"))) action->trigger();
      }
      menu->close();
      chooser.stop();
    }
  });
  chooser.start(20);
  settings.show();
  ip->Field(0)->customContextMenuRequested(QPoint(2, 2));
  EXPECT_EQ(ip->Text().toStdString(), "10.1.2.3") << seen.toStdString();
}

// Qt's own texts speak Chinese; the folder browser starts at the folder shown; a box raised by a
// dialog belongs to that dialog and is centred on it.
TEST_F(WindowUsabilityTest, QtTextsFolderBrowserAndBoxesBelongToTheProgram) {
  ASSERT_TRUE(ui::LoadQtTranslations());
  QLineEdit edit;
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList menu_texts;
  for (QAction* action : menu->actions()) menu_texts << action->text();
  EXPECT_TRUE(menu_texts.join(QLatin1Char('|')).contains(QStringLiteral("粘贴"))) << menu_texts.join(QLatin1Char('|')).toStdString();

  auto window = MakeMainWindow();
  window->move(0, 0);
  window->show();
  QApplication::processEvents();
  WithMessageBox(window.get(), [&](QMessageBox* box) {
    EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box->parentWidget(), window.get());
  });

  // The settings dialog shows the working folder; the browser opens there, in Chinese.
  const QString pictures = QString::fromStdString(dir_.str()) + QStringLiteral("/pics");
  QDir().mkpath(pictures);
  host_.settings.save_folder = std::string(pictures.toStdString());
  ui::SettingsDialog settings(host_, window.get());
  settings.setWindowModality(Qt::ApplicationModal);
  settings.show();
  settings.move(300, 200);
  QApplication::processEvents();
  {
    ModalCloser closer(&settings);
    QString opened_at, title, cancel_text;
    QWidget* owner = nullptr;
    closer.on_modal = [&](QWidget* modal) {
      auto* browser = qobject_cast<QFileDialog*>(modal);
      if (browser == nullptr) return;
      opened_at = browser->directory().absolutePath();
      title = browser->windowTitle();
      owner = browser->parentWidget();
      for (QPushButton* button : browser->findChildren<QPushButton*>()) cancel_text += button->text() + "|";
    };
    Named<QPushButton>(&settings, "browseButton")->click();
    EXPECT_EQ(opened_at, pictures);
    EXPECT_EQ(title, QStringLiteral("选择保存图片路径"));
    EXPECT_EQ(owner, &settings);
    EXPECT_TRUE(cancel_text.contains(QStringLiteral("取消"))) << cancel_text.toStdString();
  }
  WithMessageBox(window.get(), [&](QMessageBox* box) {
    EXPECT_EQ(box->parentWidget(), &settings);
    // Centred on the dialog, give or take the frame a window manager adds (Qt allows for it).
    const QPoint off = box->frameGeometry().center() - settings.frameGeometry().center();
    EXPECT_LE(std::abs(off.x()), settings.width() / 6) << off.x();
    EXPECT_LE(std::abs(off.y()), settings.height() / 6) << off.y();
  });
  settings.close();
  host_.Shutdown();
}

// The two lists look alike: rows of the same height, grid lines, a header that stays plain.
TEST_F(WindowUsabilityTest, TaskListAndMarkerListLookAlike) {
  auto window = MakeMainWindow();
  ui::BlockMarkerDialog markers(host_);
  markers.WaitForFills();
  auto* tasks = Named<QTableView>(window.get(), "taskList");
  auto* marker_list = Named<QTableWidget>(&markers, "markerList");
  EXPECT_EQ(QFontMetrics(tasks->font()).height() + 6, tasks->verticalHeader()->defaultSectionSize());
  EXPECT_EQ(QFontMetrics(marker_list->font()).height() + 6, marker_list->verticalHeader()->defaultSectionSize());
  for (QTableView* list : {static_cast<QTableView*>(tasks), static_cast<QTableView*>(marker_list)}) {
    EXPECT_TRUE(list->showGrid());
    EXPECT_FALSE(list->horizontalHeader()->highlightSections());
    EXPECT_FALSE(list->tabKeyNavigation());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  }
  host_.Shutdown();
}

}  // namespace
}  // namespace vantrel::testing
