// The window keeps serving its events while a command waits on the network, the database or a
// pause: a start page that takes seconds to answer, a delayed task whose start page is slow when
// it comes due, and the delete of a running or paused task. A 10 ms timer measures the largest
// gap between its ticks while each command is handled.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/local_http.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSlowAnswer = 5s;
constexpr auto kLargestAllowedGap = 100ms;

// Records the largest gap between the ticks of a 10 ms timer on the GUI thread.
class GapMeter {
 public:
  GapMeter() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      largest_ = std::max(largest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
      last_ = now;
    });
  }
  void Start() {
    largest_ = 0ms;
    last_ = Clock::now();
    timer_.start();
  }
  // Counts the time since the last tick too, so a freeze that has not yet let a tick through
  // is not missed.
  // Also recorded as a test property ("largest_gap_ms"), for the figures in the test report.
  std::chrono::milliseconds Record() const {
    const auto largest = Largest();
    ::testing::Test::RecordProperty("largest_gap_ms", static_cast<int>(largest.count()));
    return largest;
  }
  std::chrono::milliseconds Largest() const {
    return std::max(largest_, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_));
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  std::chrono::milliseconds largest_{0};
};

// A site whose start page links to /hold, which keeps a worker busy until released (so a task
// stays running); the start page answers slowly when asked to.
class SlowSite {
 public:
  SlowSite()
      : server_([this](httplib::Server& s) {
          s.Get("/", [this](const httplib::Request&, httplib::Response& response) {
            ++start_page_requests;
            const std::string page =
                "<html><head><title>Slow page</title></head><body><a href=\"/hold\">h</a></body></html>";
            if (!slow_next.exchange(false)) {
              response.set_content(page, "text/html");
              return;
            }
            // The page comes a little at a time (a fetch gives up on a second of silence), the
            // last byte after kSlowAnswer.
            const auto end = Clock::now() + kSlowAnswer;
            response.set_chunked_content_provider("text/html", [page, end](std::size_t, httplib::DataSink& sink) {
              while (Clock::now() < end) {
                if (!sink.write(" ", 1)) return false;
                std::this_thread::sleep_for(200ms);
              }
              sink.write(page.data(), page.size());
              sink.done();
              return true;
            });
          });
          s.Get("/hold", [this](const httplib::Request&, httplib::Response& response) {
            const auto until = Clock::now() + 30s;
            while (!released && Clock::now() < until) std::this_thread::sleep_for(10ms);
            response.set_content("<html></html>", "text/html");
          });
        }) {}
  ~SlowSite() { released = true; }
  std::string Url() const { return server_.Url("/"); }

  std::atomic<bool> slow_next{false};
  std::atomic<bool> released{false};
  std::atomic<int> start_page_requests{0};

 private:
  LocalHttpServer server_;
};

class ResponsiveWindowTest : public UiTest {
 protected:
  ResponsiveWindowTest() {
    window_.show();
    address_ = Find<QLineEdit>(&window_, "addressEdit");
    start_ = Find<QPushButton>(&window_, "startButton");
    list_ = Find<QTableView>(&window_, "taskList");
  }
  ~ResponsiveWindowTest() override {
    site_.released = true;
    window_.close();
  }

  void TypeAndClickStart(const std::string& url) {
    address_->setFocus();
    QTest::keyClicks(address_, QString::fromStdString(url));
    QTest::mouseClick(start_, Qt::LeftButton);
  }
  QString StatusText(int row) const { return Cell(list_, row, 3); }
  // Selects the row with a click, opens its context menu and clicks the command `name` in it.
  void ChooseFromTaskMenu(int row, const char* name) {
    const QRect cell = list_->visualRect(list_->model()->index(row, 1));
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, cell.center());
    QTimer::singleShot(0, [name] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
      ASSERT_NE(action, nullptr);
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), list_->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list_->viewport(), &event);
  }

  SlowSite site_;
  ui::MainWindow window_{host_, console_};
  bool initialised_ = window_.OnInitDialog();
  QLineEdit* address_ = nullptr;
  QPushButton* start_ = nullptr;
  QTableView* list_ = nullptr;
  GapMeter meter_;
};

// Start checks run side by side: while one start page drips in, a second address whose server
// answers 404 is told at once and a third one's task is added at once; the box is free for the
// next address as soon as a check has started.
TEST_F(ResponsiveWindowTest, SlowStartPageHoldsBackNoOtherCheckAndLeavesTheWindowLive) {
  ASSERT_TRUE(initialised_);
  host_.settings.depth = 1;
  site_.slow_next = true;
  meter_.Start();
  const auto pressed = Clock::now();
  TypeAndClickStart(site_.Url());
  // A row says at once that the page is being checked, and the box is empty for the next address.
  ASSERT_EQ(RowCount(list_), 1);
  EXPECT_EQ(StatusText(0), QStringLiteral("正在检查"));
  EXPECT_EQ(Cell(list_, 0, 1).toStdString(), site_.Url());
  EXPECT_TRUE(address_->text().isEmpty());
  // The same address again while its page is awaited adds nothing and says nothing.
  TypeAndClickStart(site_.Url());
  EXPECT_EQ(RowCount(list_), 1);

  // An address whose server answers 404 at once: its message comes while the first page still
  // drips in, and the address comes back into the empty box to be corrected.
  const std::string missing = site_.Url() + "missing";
  QTest::keyClick(address_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(address_, QString::fromStdString(missing));
  QTest::mouseClick(start_, Qt::LeftButton);
  EXPECT_TRUE(address_->text().isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(messages_.Messages().size(), std::size_t{1}, 4000);
  QTRY_COMPARE(RowCount(list_), 1);
  EXPECT_EQ(StatusText(0), QStringLiteral("正在检查"));
  QTRY_COMPARE(address_->text().toStdString(), missing);

  // Another address typed over it answers at once: its task is listed before the slow one's.
  const std::string second = site_.Url() + "?second";
  QTest::keyClick(address_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(address_, QString::fromStdString(second));
  QTest::mouseClick(start_, Qt::LeftButton);
  EXPECT_EQ(RowCount(list_), 2);
  QTRY_VERIFY_WITH_TIMEOUT(Cell(list_, 0, 1).toStdString() == second && StatusText(0) != QStringLiteral("正在检查"),
                           4000);
  EXPECT_EQ(StatusText(1), QStringLiteral("正在检查"));
  EXPECT_LT(Clock::now() - pressed, kSlowAnswer);
  SaveShot(&window_, "checks-side-by-side");

  QTRY_VERIFY_WITH_TIMEOUT(RowCount(list_) == 2 && StatusText(1) != QStringLiteral("正在检查"), 15000);
  EXPECT_LT(meter_.Record(), kLargestAllowedGap);
  EXPECT_EQ(Cell(list_, 1, 1).toStdString(), site_.Url());
  EXPECT_EQ(Cell(list_, 1, 2), QStringLiteral("Slow page"));
  EXPECT_TRUE(address_->text().isEmpty());
  EXPECT_EQ(messages_.Messages().size(), 1u) << ::testing::PrintToString(messages_.Messages());
}

TEST_F(ResponsiveWindowTest, DelayedTaskWhoseStartPageIsSlowMovesWhenDueWithoutFreezing) {
  ASSERT_TRUE(initialised_);
  std::atomic<std::int64_t> now{1'700'000'000};
  host_.SetClock([&now] { return now.load(); });
  host_.settings.start_delay = 60;
  host_.settings.depth = 1;
  TypeAndClickStart(site_.Url());
  QTRY_VERIFY_WITH_TIMEOUT(RowCount(list_) == 1 && StatusText(0) != QStringLiteral("正在检查"), 10000);
  ASSERT_EQ(host_.delayed_queue.Count(), 1u);

  site_.slow_next = true;
  now += 60;
  meter_.Start();
  QTRY_VERIFY_WITH_TIMEOUT(host_.delayed_queue.Empty(), 15000);
  EXPECT_LT(meter_.Record(), kLargestAllowedGap);
  QTRY_VERIFY_WITH_TIMEOUT(StatusText(0) != QStringLiteral("正在等待"), 10000);
  EXPECT_TRUE(messages_.Messages().empty()) << ::testing::PrintToString(messages_.Messages());
}

TEST_F(ResponsiveWindowTest, DeletingARunningOrPausedTaskAsksAndLeavesTheWindowLive) {
  ASSERT_TRUE(initialised_);
  for (const bool pause_first : {false, true}) {
    SCOPED_TRACE(pause_first ? "paused" : "running");
    messages_.Clear();
    TypeAndClickStart(site_.Url());
    QTRY_COMPARE_WITH_TIMEOUT(RowCount(list_), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(0), QStringLiteral("正在获取"), 10000);
    if (pause_first) {
      ChooseFromTaskMenu(0, "pauseTaskAction");
      QTRY_COMPARE(StatusText(0), QStringLiteral("暂停获取"));
    }
    meter_.Start();
    ChooseFromTaskMenu(0, "deleteTaskAction");
    QTRY_COMPARE_WITH_TIMEOUT(RowCount(list_), 0, 10000);
    EXPECT_LT(meter_.Record(), kLargestAllowedGap);
    EXPECT_EQ(messages_.Questions(), std::vector<std::string>{"此任务正在执行中，确定删除吗？"});
    // The stopped task's worker is let go, so its run ends before the next round.
    site_.released = true;
    QTRY_VERIFY_WITH_TIMEOUT(host_.LiveTasks().empty(), 10000);
    site_.released = false;
  }
}

// Closing while a task runs: after the question the window and the tray icon are gone at once,
// every task is told to stop, and the program's join of the tasks ends within seconds (a
// transfer that does not let go makes the program leave without it).
TEST_F(ResponsiveWindowTest, ClosingDuringACrawlHidesAtOnceAndTheTasksEndWithinSeconds) {
  ASSERT_TRUE(initialised_);
  window_.JoinTasksLater(true);
  TypeAndClickStart(site_.Url());
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(0), QStringLiteral("正在获取"), 10000);
  QTRY_VERIFY_WITH_TIMEOUT(!host_.LiveTasks().empty() && host_.LiveTasks().front()->ActiveWorkers() > 0, 10000);

  messages_.answer = true;
  const auto closing = Clock::now();
  window_.close();
  EXPECT_LT(Clock::now() - closing, 1s);
  EXPECT_FALSE(window_.isVisible());
  ASSERT_NE(window_.Tray(), nullptr);
  EXPECT_FALSE(window_.Tray()->isVisible());
  EXPECT_EQ(messages_.Questions(), std::vector<std::string>{"仍有任务在执行，确定退出吗？"});
  for (const auto& task : host_.LiveTasks()) EXPECT_TRUE(task->Stopped());

  bool left = false;
  const auto joining = Clock::now();
  ui::Application::JoinTasksOrLeave(host_, 3000ms, [&] {
    left = true;
    site_.released = true;  // here the process would end
  });
  RecordProperty("left_without_joining", left ? 1 : 0);
  EXPECT_LT(Clock::now() - joining, 10s);
  EXPECT_TRUE(host_.LiveTasks().empty());
}

// The tray's "全部暂停" and "全部继续" act on every task that offers the command; the progress
// columns show what a running task has done.
TEST_F(ResponsiveWindowTest, TrayPausesAndContinuesEveryTaskAndRowsShowProgress) {
  ASSERT_TRUE(initialised_);
  for (const std::string& url : {site_.Url(), site_.Url() + "?b"}) {
    TypeAndClickStart(url);
    QTRY_VERIFY_WITH_TIMEOUT(address_->text().isEmpty(), 10000);
  }
  QTRY_VERIFY_WITH_TIMEOUT(StatusText(0) == QStringLiteral("正在获取") && StatusText(1) == QStringLiteral("正在获取"), 10000);
  // Pages visited / queued, bytes saved; no rate before it has been measured.
  QTRY_VERIFY_WITH_TIMEOUT(Cell(list_, 0, 7).contains(QStringLiteral(" / ")) && !Cell(list_, 0, 8).isEmpty(), 5000);

  QMenu* tray_menu = window_.Tray()->contextMenu();
  auto choose = [&](const char* name) {
    tray_menu->popup(QPoint(10, 10));
    QAction* action = Find<QAction>(tray_menu, name);
    QTest::mouseClick(tray_menu, Qt::LeftButton, {}, tray_menu->actionGeometry(action).center());
  };
  choose("trayPauseAllAction");
  QTRY_VERIFY(StatusText(0) == QStringLiteral("暂停获取") && StatusText(1) == QStringLiteral("暂停获取"));
  choose("trayContinueAllAction");
  QTRY_VERIFY_WITH_TIMEOUT(StatusText(0) == QStringLiteral("正在获取") && StatusText(1) == QStringLiteral("正在获取"), 10000);
  window_.hide();
  choose("trayShowAction");
  EXPECT_TRUE(window_.isVisible());
}

}  // namespace
}  // namespace vantrel::testing
