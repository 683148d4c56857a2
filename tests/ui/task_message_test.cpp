// Messages raised by tasks and by the host's background work are events: the window shows them
// as boxes, and no thread waits for the user to close one.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/task_start.h"
#include "support/chain_site.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

// The visible boxes that say `text`.
std::vector<QMessageBox*> BoxesSaying(const QString& text) {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible() && box->text() == text) boxes.push_back(box);
  }
  return boxes;
}

// Runs the window's events until `done` holds, for at most `limit`.
bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A box that made its caller wait would hold the test in its modal loop: this closes such a box
// after a while, so that fault fails the test instead of hanging it.
class ModalBreaker {
 public:
  ModalBreaker() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        broke_ = true;
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start(8000);
  }
  bool Broke() const { return broke_; }

 private:
  QTimer timer_;
  bool broke_ = false;
};

TEST(TaskMessageTest, PostedBoxLeavesItsCallerAtOnceAndTellsWhenClosed) {
  ui::GuiMessageSink sink;
  ModalBreaker breaker;
  std::atomic<int> closed{0};
  // From a worker thread, which ends before the window has even seen the message.
  std::thread worker([&] {
    sink.PostMessage("任务执行时间已到", [&] { ++closed; });
    sink.PostMessage("数据抓取容量已满！");
  });
  worker.join();
  ASSERT_TRUE(ProcessUntil([] {
    return BoxesSaying(QStringLiteral("任务执行时间已到")).size() == 1 &&
           BoxesSaying(QStringLiteral("数据抓取容量已满！")).size() == 1;
  }));
  QMessageBox* box = BoxesSaying(QStringLiteral("任务执行时间已到")).front();
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(closed.load(), 0);
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(ProcessUntil([&] { return closed.load() == 1; }));
  EXPECT_TRUE(BoxesSaying(QStringLiteral("任务执行时间已到")).empty());

  // Closing the window takes the boxes still open with it, and later posts show nothing.
  sink.CancelAll();
  sink.PostMessage("任务执行时间已到", [&] { ++closed; });
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(BoxesSaying(QStringLiteral("数据抓取容量已满！")).empty());
  EXPECT_TRUE(BoxesSaying(QStringLiteral("任务执行时间已到")).empty());
  EXPECT_EQ(closed.load(), 1);
  EXPECT_FALSE(breaker.Broke());
}

// A task whose database cannot be reached says so in a box and runs on to its end while the box
// is still open; the host then shuts down at once.
TEST(TaskMessageTest, TaskEndsWhileItsMessageIsOpen) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  WriteConfig(dir.path());
  ui::GuiMessageSink messages;
  ui::GuiConsoleSink console;
  ModalBreaker breaker;
  auto site = StartChainSite(2, 0ms);
  {
    TaskHost host(messages, console);
    host.settings.save_folder = dir.str() + "/save";
    std::filesystem::create_directories(host.settings.save_folder);
    for (int i = 0; i < kMaxRunningTasks; ++i) host.run_slots.Take();  // the task waits for a slot
    ASSERT_TRUE(StartTask(host, site->Url("/")));
    WriteConfig(dir.path(), "NoSuchOdbcDriver");  // its database is gone by the time it runs
    for (int i = 0; i < kMaxRunningTasks; ++i) host.run_slots.Give();

    const QString failed = QStringLiteral("连接数据库失败！");
    EXPECT_TRUE(ProcessUntil([&] {
      // Its rows could not be written: the run lost them.
      return host.task_list.CountStatus(TaskStatus::kPartial) == 1 && host.running_tasks.load() == 0 &&
             BoxesSaying(failed).size() == 1;
    }));
    EXPECT_EQ(BoxesSaying(failed).size(), 1u);
    QElapsedTimer shutdown;
    shutdown.start();
    host.Shutdown();
    EXPECT_LT(shutdown.elapsed(), 2000);
    EXPECT_EQ(BoxesSaying(failed).size(), 1u);  // still waiting for the user, and nobody waits for it
    BoxesSaying(failed).front()->button(QMessageBox::Ok)->click();
  }
  EXPECT_FALSE(breaker.Broke());
}

}  // namespace
}  // namespace vantrel::testing
