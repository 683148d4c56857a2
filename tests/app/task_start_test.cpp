// The start button's checks, each with its exact message and what the input box shows after it,
// the delayed start (a console line with the planned time, no task thread yet), and the check
// run in the background for a window.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "log/run_log.h"
#include "support/fetch_policy_scope.h"
#include "support/local_http.h"
#include "support/test_support.h"
#include "support/host_fixture.h"
#include "app/task_start.h"

namespace vantrel::testing {
namespace {

class TaskStartTest : public HostFixture {
 protected:
  TaskStartTest()
      : server_([](httplib::Server& s) {
          s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><title>start</title></html>", "text/html");
          });
        }) {
    host.settings.depth = 1;
  }
  ~TaskStartTest() override { host.Shutdown(); }

  LocalHttpServer server_;
};

TEST(NormalizeUrlTest, PrefixesAnAddressWithoutSchemeAndLowersAScheme) {
  struct Case {
    std::string typed, scheme, normalized;
  };
  const Case cases[] = {
      {"example.test/", "", "http://example.test/"},
      {"https://example.test/", "https", "https://example.test/"},
      // A scheme in any letter case is taken, in lower case.
      {"HTTP://Example.test/A", "http", "http://Example.test/A"},
      {"Https://example.test/", "https", "https://example.test/"},
      {"htt", "", "http://htt"},
      {"httpexample.test", "", "http://httpexample.test"},
      // A port or a login is no scheme.
      {"localhost:8080/x", "", "http://localhost:8080/x"},
      {"127.0.0.1:80", "", "http://127.0.0.1:80"},
      {"bob:pw@example.test/", "", "http://bob:pw@example.test/"},
      // Schemes this program does not fetch are named as they are.
      {"FTP://x", "ftp", "ftp://x"},
      {"file:///etc/passwd", "file", "file:///etc/passwd"},
      {"javascript:alert(1)", "javascript", "javascript:alert(1)"},
      {"mailto:a@example.test", "mailto", "mailto:a@example.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressScheme(c.typed), c.scheme) << c.typed;
    EXPECT_EQ(NormalizeUrl(c.typed), c.normalized) << c.typed;
  }
}

TEST_F(TaskStartTest, ChecksGiveTheirMessageAndLeaveTheInputBoxAsShown) {
  const std::string hostport = "127.0.0.1:" + std::to_string(server_.port());
  const std::string root = "http://" + hostport + "/";
  struct Case {
    std::string typed;  // UTF-8
    bool added;
    std::string message;  // empty: none
    std::string box_after;
  };
  const std::vector<Case> cases = {
      {"   ", false, "网址不能为空！", "   "},
      {" http://" + hostport + " / ", true, "", ""},
      {"http://" + hostport + "/", false, "请求下载的网址已在下载列表，请删除后再下载！", root},
      {hostport + "/", false, "请求下载的网址已在下载列表，请删除后再下载！", root},
      {hostport, true, "", ""},  // no final "/": a different task
      {hostport + "/'a", false, "网址中不允许包含引号", "http://" + hostport + "/'a"},
      {hostport + "/\"a", false, "网址中不允许包含引号", "http://" + hostport + "/\"a"},
      // A refusal names the address and why the page did not come.
      {hostport + "/missing", false, "网址错误或者网络连接异常！（HTTP 404） http://" + hostport + "/missing",
       "http://" + hostport + "/missing"},
      {" http://" + hostport + "/missing", false, "网址错误或者网络连接异常！（HTTP 404） http://" + hostport + "/missing",
       " http://" + hostport + "/missing"},
      // An upper-case scheme names the same address (the task added above).
      {"HTTP://" + hostport + "/", false, "请求下载的网址已在下载列表，请删除后再下载！", root},
      {"http[bad]/", false, "获取首页源代码失败:网址错误或者网络连接异常！（传输失败） http://http[bad]/", "http://http[bad]/"},
      // Only http and https: another scheme is refused with its name, and the box keeps it.
      {"ftp://x", false, "不支持“ftp:”网址，只能获取 http 和 https 网址！", "ftp://x"},
      {"javascript:alert(1)", false, "不支持“javascript:”网址，只能获取 http 和 https 网址！", "javascript:alert(1)"},
      {"\t" + hostport + "/x", false, "获取首页源代码失败:网址错误或者网络连接异常！（传输失败） http://\t" + hostport + "/x",
       "http://\t" + hostport + "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    messages.Clear();
    const int rows = host.task_list.Count();
    std::string box = std::string(c.typed);
    EXPECT_EQ(OnStartButton(host, box), c.added);
    EXPECT_EQ(std::string(box), c.box_after);
    EXPECT_EQ(host.task_list.Count(), rows + (c.added ? 1 : 0));
    if (c.message.empty())
      EXPECT_TRUE(messages.Messages().empty());
    else
      EXPECT_EQ(messages.Messages(), std::vector<std::string>{c.message});
  }
  const auto entries = host.task_list.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].url, root);
  EXPECT_EQ(entries[0].title, "start");
  EXPECT_EQ(entries[0].save_folder, SaveFolder());
  EXPECT_EQ(entries[1].url, "http://" + hostport);
  EXPECT_NE(entries[0].id, entries[1].id);
}

// A typed proxy that fails the start check is named, with what failed and the address, in the
// message and in the log file.
TEST_F(TaskStartTest, AFailedProxyIsNamedInTheMessageAndTheLog) {
  ScopedFetchPolicy quick(QuickFetchPolicy(1));
  auto closed = std::make_unique<LocalHttpServer>([](httplib::Server&) {});
  const std::string proxy = "127.0.0.1:" + std::to_string(closed->port());
  closed.reset();  // nothing answers at the proxy's port
  host.settings.proxy_mode = ProxyMode::kTypedIn;
  host.settings.proxy = proxy;
  std::string box = server_.Url("/");
  EXPECT_FALSE(OnStartButton(host, box));
  ASSERT_EQ(messages.Messages().size(), 1u);
  const std::string said = messages.Messages()[0];
  EXPECT_EQ(said.rfind("获取首页源代码失败:网址错误或者网络连接异常！（", 0), 0u) << said;
  EXPECT_NE(said.find("） " + server_.Url("/") + "，代理服务器：" + proxy), std::string::npos) << said;
  FlushLogFile();
  EXPECT_NE(ReadFile("log.log").find(said), std::string::npos);
}

TEST_F(TaskStartTest, DelayedTaskWaitsInTheDelayedQueueWithAConsoleLine) {
  host.app_console_enabled.store(true);
  host.SetClock([] { return std::int64_t{1'700'000'000}; });
  host.settings.start_delay = 3 * 3600;
  host.settings.end_offset = 4 * 3600;
  host.settings.use_block_markers = true;
  host.settings.modern_pictures = true;
  std::string box = server_.Url("/");
  ASSERT_TRUE(OnStartButton(host, box));
  EXPECT_EQ(box, "");
  EXPECT_EQ(StatusOf(server_.Url("/")), "正在等待");
  ASSERT_EQ(host.delayed_queue.Count(), 1u);
  EXPECT_TRUE(host.waiting_queue.Empty());
  const TaskParams record = host.delayed_queue.Snapshot().front();
  EXPECT_EQ(record.start_time, 1'700'000'000 + 3 * 3600);
  EXPECT_EQ(record.end_time, 1'700'000'000 + 4 * 3600);
  EXPECT_EQ(record.main_window, &host);
  EXPECT_EQ(record.task_id, host.task_list.FindByUrl(server_.Url("/")));
  EXPECT_TRUE(record.use_block_markers);
  EXPECT_TRUE(record.modern_pictures);
  EXPECT_TRUE(std::regex_match(console.Output(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)")))
      << console.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host.running_tasks.load(), 0);
  // Later changes of the settings never reach a task that has been added.
  host.settings.depth = 4;
  host.settings.modern_pictures = false;
  EXPECT_EQ(host.delayed_queue.Snapshot().front().depth, 1);
  EXPECT_TRUE(host.delayed_queue.Snapshot().front().modern_pictures);
}

TEST_F(TaskStartTest, BackgroundCheckAddsTheTaskOnceAndReportsIt) {
  std::atomic<int> calls{0};
  std::atomic<bool> added{false};
  const std::string root = server_.Url("/");
  ASSERT_TRUE(StartTaskInBackground(host, root, [&](bool result) {
    added = result;
    ++calls;
  }));
  // The same address while its check runs: nothing more starts.
  EXPECT_FALSE(StartTaskInBackground(host, root, [&](bool) { ++calls; }));
  ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
  EXPECT_TRUE(added.load());
  EXPECT_EQ(host.task_list.Count(), 1);
  EXPECT_EQ(host.task_list.Entries()[0].title, "start");
  // Once it has ended, the address is listed, and the check that refuses it is the quick one.
  std::string box = root;
  EXPECT_FALSE(CheckStartAddress(host, box).has_value());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"请求下载的网址已在下载列表，请删除后再下载！"});
}

}  // namespace
}  // namespace vantrel::testing
