// The pause gate of a running task: a paused task's threads wait at their next pause point (the
// one before each panel line) while the log file and the console, which never wait, go on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <string>

#include "app/task_host.h"
#include "crawl/crawl_task.h"
#include "log/run_log.h"
#include "support/test_support.h"

namespace vantrel {
namespace {

using testing::ReadFile;
using testing::RecordingConsole;
using testing::RecordingMessages;
using testing::ScopedWorkingDir;
using testing::TempDir;
using namespace std::chrono_literals;

class PauseGateTest : public ::testing::Test {
 protected:
  PauseGateTest() : cwd_(dir_.path()), host_(messages_, console_), task_(Record(host_), false) {}

  static TaskParams Record(TaskHost& host) {
    TaskParams record;
    record.main_window = &host;
    record.url = "http://127.0.0.1/";
    return record;
  }

  TempDir dir_;
  ScopedWorkingDir cwd_;
  RecordingMessages messages_;
  RecordingConsole console_;
  TaskHost host_;
  CrawlTask task_;
};

TEST_F(PauseGateTest, PausedTaskWaitsBeforeItsNextPanelLineAndPassesOnContinue) {
  task_.Log().SetConsole(&console_, true);
  task_.Pause();

  // The first thread writes the log file and the console, which do not wait, then waits at the
  // gate before its panel line; a second thread of the same task waits before its URL panel line.
  auto first = std::async(std::launch::async, [&] {
    AppendLogFile("before pause gate");
    ConsoleAndPanel(task_, "after continue");
  });
  auto second = std::async(std::launch::async, [&] {
    task_.WaitWhilePaused();
    task_.Log().UrlPanel("http://127.0.0.1/b", 2);
  });

  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout);
  EXPECT_NE(ReadFile("log.log").find("]before pause gate\r\n"), std::string::npos);
  EXPECT_EQ(console_.Output(), "after continue\n");
  EXPECT_EQ(host_.log_panel.TextLength(), 0u);
  EXPECT_EQ(host_.url_panel.TextLength(), 0u);

  // Continue: clear the flag, signal once; the released thread passes the signal on.
  task_.Resume();
  const bool both_passed = first.wait_for(5s) == std::future_status::ready &&
                           second.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(both_passed);
  if (!both_passed) task_.Stop();  // let the threads end so the test can report instead of hanging
  first.get();
  second.get();
  EXPECT_NE(host_.log_panel.Text().find("]after continue\r\n"), std::string::npos);
  EXPECT_NE(host_.url_panel.Text().find("]http://127.0.0.1/b {2} \r\n"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
