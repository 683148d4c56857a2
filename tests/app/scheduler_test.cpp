// The once-a-second tick of delayed tasks, on an injected clock: the countdown line, two delayed
// tasks, a due task whose site is down, two tasks due in one tick, and a tick run in the
// background while its task is deleted.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "support/local_http.h"
#include "support/chain_site.h"
#include "support/host_fixture.h"
#include "app/scheduler.h"
#include "app/task_control.h"
#include "app/task_start.h"

namespace vantrel::testing {
namespace {

class SchedulerTest : public HostFixture {
 protected:
  SchedulerTest() {
    host.app_console_enabled.store(true);
    host.SetClock([this] { return now.load(); });
  }
  ~SchedulerTest() override { host.Shutdown(); }

  void AddDelayed(const std::string& address, std::int64_t delay) {
    host.settings.start_delay = delay;
    std::string box = address;
    ASSERT_TRUE(OnStartButton(host, box));
  }
  // The console lines written since the last call.
  std::vector<std::string> NewLines() {
    const std::string all = console.Output();
    std::vector<std::string> lines;
    std::size_t at = consumed_;
    for (std::size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(all.substr(at, end - at));
    consumed_ = at;
    return lines;
  }

  std::atomic<std::int64_t> now{1'700'000'000};
  std::size_t consumed_ = 0;
};

TEST_F(SchedulerTest, CountsDownAnHourAndStartsTheTaskWhenDue) {
  auto site = StartChainSite(1, std::chrono::milliseconds(0));
  AddDelayed(site->Url("/"), 3600);
  NewLines();  // the planned start time
  SchedulerTick(host);
  EXPECT_EQ(NewLines(), std::vector<std::string>{"1, 0, 0, 1, 3600"});
  now += 1;
  SchedulerTick(host);
  EXPECT_EQ(NewLines(), std::vector<std::string>{"0, 59, 59, 1, 3599"});
  now += 3599 - 61;
  SchedulerTick(host);
  EXPECT_EQ(NewLines(), std::vector<std::string>{"0, 1, 1, 1, 61"});
  EXPECT_TRUE(host.waiting_queue.Empty());
  EXPECT_EQ(host.running_tasks.load(), 0);
  now += 61 + 2;  // the tick comes late
  SchedulerTick(host);
  EXPECT_EQ(NewLines(), std::vector<std::string>{"0, 0, -2, 1, -2"});
  EXPECT_TRUE(host.delayed_queue.Empty());
  ASSERT_TRUE(WaitFor([&] { return StatusOf(site->Url("/")) == "获取完成" && Idle(); }));
  SchedulerTick(host);  // nothing left: no line
  EXPECT_TRUE(NewLines().empty());
}

// The page fetched when the task came due is the one the run analyses, with the address the
// site sent the request on to: its pictures are completed against that address.
TEST_F(SchedulerTest, ADueTaskWhoseStartAddressMovedTakesItsPicturesFromWhereThePageWasServed) {
  LocalHttpServer site([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/home/", 301); });
    s.Get("/home/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>t</title><img src=\"a.jpg\"></html>", "text/html");
    });
    s.Get("/home/a.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content(AsJpeg("jpg"), "image/jpeg"); });
  });
  AddDelayed(site.Url("/"), 5);
  now += 5;
  SchedulerTick(host);
  ASSERT_TRUE(WaitFor([&] { return StatusOf(site.Url("/")) == "获取完成" && Idle(); }));
  EXPECT_EQ(FilesUnder(SaveFolder()), std::set<std::string>{"127.0.0.1_" + std::to_string(site.port()) + "_/其他/_home_a.jpg"});
}

TEST_F(SchedulerTest, TwoDelayedTasksGiveTwoLinesWithTheQueueSize) {
  auto first = StartChainSite(1, std::chrono::milliseconds(0));
  auto second = StartChainSite(1, std::chrono::milliseconds(0));
  AddDelayed(first->Url("/"), 90061);  // 1 day, 1 hour, 1 minute, 1 second
  AddDelayed(second->Url("/"), 30);
  NewLines();
  SchedulerTick(host);
  EXPECT_EQ(NewLines(), (std::vector<std::string>{"1, 1, 1, 2, 90061", "0, 0, 30, 2, 30"}));
}

TEST_F(SchedulerTest, DueTaskWhoseSiteIsDownShowsOneMessagePerTickUntilItAnswers) {
  auto site = StartChainSite(1, std::chrono::milliseconds(0));
  const std::string root = site->Url("/");
  const int port = site->port();
  AddDelayed(root, 5);
  site.reset();
  now += 10;
  SchedulerTick(host);
  SchedulerTick(host);
  EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"获取首页源代码失败！", "获取首页源代码失败！"}));
  EXPECT_EQ(host.delayed_queue.Count(), 1u);
  EXPECT_EQ(host.running_tasks.load(), 0);

  // The site answers again on the same port: the next tick starts the task.
  LocalHttpServer back;
  back.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><title>t</title></html>", "text/html");
  });
  ASSERT_TRUE(back.server().bind_to_port("127.0.0.1", port));
  std::thread serving([&] { back.server().listen_after_bind(); });
  SchedulerTick(host);
  EXPECT_TRUE(host.delayed_queue.Empty());
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "获取完成" && Idle(); }));
  EXPECT_EQ(messages.Messages().size(), 2u);
  back.server().stop();
  serving.join();
}

// A message box that delivers a tick while it is open, as a window's message loop does.
class TickingMessages : public RecordingMessages {
 public:
  void ShowMessage(const std::string& text) override {
    RecordingMessages::ShowMessage(text);
    if (host != nullptr && nested_ticks-- > 0) SchedulerTick(*host);
  }
  TaskHost* host = nullptr;
  int nested_ticks = 0;
};

TEST(SchedulerMessageTest, TicksWaitWhileTheFailureMessageIsOpen) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  TickingMessages shown;
  RecordingConsole console;
  TaskHost host(shown, console);
  shown.host = &host;
  shown.nested_ticks = 3;
  TaskParams record;
  record.url = DeadLocalAddress();
  record.url = "http://" + record.url + "/";
  record.start_time = 0;
  host.delayed_queue.Append(record);
  SchedulerTick(host);
  EXPECT_EQ(shown.Messages().size(), 1u);  // the ticks while it was open returned at once
  SchedulerTick(host);
  EXPECT_EQ(shown.Messages().size(), 2u);
}

// A window's box is posted and stays open after the tick that raised it has returned; the ticks
// meanwhile show no second box, and the first tick after it was closed checks again.
class OpenBoxMessages : public RecordingMessages {
 public:
  void PostMessage(const std::string& text, std::function<void()> closed) override {
    RecordingMessages::ShowMessage(text);
    close_box = std::move(closed);
  }
  std::function<void()> close_box;
};

TEST(SchedulerMessageTest, TicksWaitWhileAPostedFailureMessageIsOpen) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  OpenBoxMessages shown;
  RecordingConsole console;
  TaskHost host(shown, console);
  TaskParams record;
  record.url = "http://" + DeadLocalAddress() + "/";
  record.start_time = 0;
  host.delayed_queue.Append(record);
  SchedulerTick(host);
  ASSERT_EQ(shown.Messages().size(), 1u);
  ASSERT_TRUE(shown.close_box);
  for (int i = 0; i < 3; ++i) SchedulerTick(host);
  EXPECT_EQ(shown.Messages().size(), 1u);
  std::exchange(shown.close_box, nullptr)();  // the user closes the box
  SchedulerTick(host);
  EXPECT_EQ(shown.Messages().size(), 2u);
}

TEST_F(SchedulerTest, TwoTasksDueInOneTickStartInQueueOrder) {
  auto first = StartChainSite(1, std::chrono::milliseconds(0));
  auto second = StartChainSite(1, std::chrono::milliseconds(0));
  AddDelayed(first->Url("/"), 20);
  AddDelayed(second->Url("/"), 10);
  for (int i = 0; i < 5; ++i) host.run_slots.Take();  // both stay in the waiting queue
  now += 20;
  SchedulerTick(host);
  EXPECT_TRUE(host.delayed_queue.Empty());
  const auto waiting = host.waiting_queue.Snapshot();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].url, first->Url("/"));
  EXPECT_EQ(waiting[1].url, second->Url("/"));
  EXPECT_EQ(StatusOf(first->Url("/")), "正在等待");
  for (int i = 0; i < 5; ++i) host.run_slots.Give();
  ASSERT_TRUE(WaitFor([&] { return host.task_list.CountStatus(TaskStatus::kFinished) == 2 && Idle(); }));
}

// A window's tick fetches in the background; a task deleted while its page is on the way is not
// moved to the waiting queue once the page has come, and ticks meanwhile return at once.
TEST_F(SchedulerTest, TaskDeletedWhileItsDueCheckRunsInTheBackgroundIsNotStarted) {
  std::atomic<bool> slow{false};
  std::atomic<bool> asked_slowly{false};
  LocalHttpServer site([&slow, &asked_slowly](httplib::Server& s) {
    s.Get("/", [&slow, &asked_slowly](const httplib::Request&, httplib::Response& res) {
      const std::string page = "<html><title>t</title></html>";
      if (!slow.load()) {
        res.set_content(page, "text/html");
        return;
      }
      asked_slowly = true;
      // A byte every 100 ms for a second, then the page: slow, never silent.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      res.set_chunked_content_provider("text/html", [page, end](std::size_t, httplib::DataSink& sink) {
        while (std::chrono::steady_clock::now() < end) {
          if (!sink.write(" ", 1)) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        sink.write(page.data(), page.size());
        sink.done();
        return true;
      });
    });
  });
  AddDelayed(site.Url("/"), 5);
  NewLines();
  for (int i = 0; i < 5; ++i) host.run_slots.Take();  // a task moved by mistake would stay queued
  slow = true;
  now += 5;
  const auto began = std::chrono::steady_clock::now();
  SchedulerTick(host, RunMode::kInBackground);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
  ASSERT_TRUE(host.scheduler_busy.load());
  SchedulerTick(host, RunMode::kInBackground);  // returns at once: the first is under way
  ASSERT_TRUE(WaitFor([&] { return asked_slowly.load(); }));  // the page is on its way
  DeleteTask(host, host.task_list.FindByUrl(site.Url("/")), admin);
  EXPECT_TRUE(host.delayed_queue.Empty());
  ASSERT_TRUE(WaitFor([&] { return !host.scheduler_busy.load(); }));
  EXPECT_EQ(NewLines(), std::vector<std::string>{"0, 0, 0, 1, 0"});  // one tick's line
  EXPECT_TRUE(host.waiting_queue.Empty());
  EXPECT_EQ(host.running_tasks.load(), 0);
  EXPECT_EQ(host.task_list.Count(), 0);
  EXPECT_TRUE(messages.Messages().empty());
  for (int i = 0; i < 5; ++i) host.run_slots.Give();
}

}  // namespace
}  // namespace vantrel::testing
