// A second launch brings the running program's window forward (also out of the tray) and ends
// quietly; without a running window to ask it says that the program runs.
#include <QApplication>
#include <QTest>

#include <sys/stat.h>

#include "app/instance_guard.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

class SingleInstanceTest : public UiTest {
 protected:
  SingleInstanceTest() {
    chmod(dir_.str().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir_.str().c_str(), 1);
  }
};

TEST_F(SingleInstanceTest, SecondLaunchRaisesTheHiddenWindowAndEndsQuietly) {
  // The first program: its lock, its window hidden in the tray, its listener.
  InstanceGuard first;
  ASSERT_EQ(first.Acquire(), InstanceGuard::Result::kAcquired);
  ui::MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  ui::ShowRequestListener listener;
  ASSERT_TRUE(listener.Listen(ui::ShowRequestName(first.LockPath())));
  QObject::connect(&listener, &ui::ShowRequestListener::showRequested, &window, &ui::MainWindow::ShowFromElsewhere);
  window.hide();

  ui::Application second;
  second.messages().SetAutoAnswer(true);
  second.Run();
  EXPECT_TRUE(second.HandedOver());
  EXPECT_TRUE(second.messages().Recorded().empty()) << ::testing::PrintToString(second.messages().Recorded());
  EXPECT_EQ(second.Window(), nullptr);
  QTRY_VERIFY(window.isVisible());
  window.ExitNow();
}

TEST_F(SingleInstanceTest, WithoutAWindowToAskTheSecondLaunchSaysTheProgramRuns) {
  InstanceGuard first;  // the headless crawl, say: it holds the lock but shows no window
  ASSERT_EQ(first.Acquire(), InstanceGuard::Result::kAcquired);
  ui::Application second;
  second.messages().SetAutoAnswer(true);
  second.Run();
  EXPECT_FALSE(second.HandedOver());
  EXPECT_EQ(second.messages().Recorded(), std::vector<std::string>{"程序已经运行！"});
}

}  // namespace
}  // namespace vantrel::testing
