// A task in proxy mode against real proxies on 127.0.0.1: the proxy in use dies while a worker
// fetches through it, and the worker walks the pool; once no proxy is left the task stops, or
// with leave goes on directly. The site's own answers (a missing picture) blame no proxy, and
// the site never sees a direct request unless the user allowed it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "support/fetch_policy_scope.h"
#include "support/local_http.h"
#include "support/host_fixture.h"
#include "app/task_control.h"
#include "app/task_start.h"

namespace vantrel::testing {
namespace {

// The start page (asked for through the task's proxy, at the start check) links to a sub-page
// and a missing picture; the first request for the sub-page is held until the test has killed
// the proxy it came through, so that fetch fails. The sub-page shows a picture.
class ProxyCrawlTest : public HostFixture {
 protected:
  ProxyCrawlTest()
      : site_([this](httplib::Server& s) {
          s.Get(R"(/(|sub\.html|p\.jpg|missing\.jpg))", [this](const httplib::Request& req, httplib::Response& res) {
            int sub_requests = 0;
            {
              std::lock_guard lock(mutex_);
              seen_.push_back({req.path, req.has_header("Via")});
              for (const auto& [path, via] : seen_) sub_requests += path == "/sub.html";
            }
            if (req.path == "/") {
              res.set_content("<html><title>t</title><a href=\"/sub.html\">s</a><img src=\"/missing.jpg\"></html>",
                              "text/html");
            } else if (req.path == "/missing.jpg") {
              res.status = 404;
              res.set_content("<html>no</html>", "text/html");
            } else if (req.path == "/p.jpg") {
              res.set_content(AsJpeg("jpg"), "image/jpeg");
            } else {
              if (sub_requests == 1) {
                {
                  std::lock_guard lock(mutex_);
                  kill_now_ = true;
                }
                changed_.notify_all();
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::seconds(10), [this] { return killed_; });
              }
              res.set_content("<html><title>sub</title><img src=\"/p.jpg\"></html>", "text/html");
            }
          });
        }) {
    host.settings.depth = 2;
  }
  ~ProxyCrawlTest() override { host.Shutdown(); }

  void WriteProxyFile(const std::vector<std::string>& lines) {
    std::ofstream out(dir_.path() / "ProxyServer.txt");
    for (const auto& line : lines) out << line << "\r\n";
  }
  // Kills `proxy` once the sub-page's request has arrived through it, and the start page's
  // picture, downloaded beside that fetch, has had its answer (a 404) through it.
  void KillWhenAsked(std::unique_ptr<LocalProxy>& proxy) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [this] { return kill_now_; }));
    lock.unlock();
    ASSERT_TRUE(WaitFor([this] {
      const auto tasks = host.LiveTasks();
      return !tasks.empty() && tasks.front()->FailedPictureFetches() == 1;
    }));
    proxy.reset();
    lock.lock();
    killed_ = true;
    changed_.notify_all();
  }
  static int CountIn(const std::string& whole, const std::string& text) {
    int n = 0;
    for (std::size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + 1)) ++n;
    return n;
  }
  // How often a step of the task is in the log file; steps are never panel lines.
  int StepCount(const std::string& text) const {
    EXPECT_EQ(CountIn(Panel(), text), 0) << text;
    return CountIn(ReadFile("log.log"), text);
  }
  // The site's requests in order: path, and whether it came through a proxy. A picture is
  // downloaded beside the page fetches, so the start page's picture and the sub-page may come in
  // either order.
  std::vector<std::pair<std::string, bool>> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool AnyDirect() {
    for (const auto& [path, via] : Seen())
      if (!via) return true;
    return false;
  }

  // Two quick attempts per request, so that the dead proxies are left behind soon.
  ScopedFetchPolicy policy_{QuickFetchPolicy(2)};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool kill_now_ = false;
  bool killed_ = false;
  std::vector<std::pair<std::string, bool>> seen_;
  LocalHttpServer site_;
};

using Requests = std::vector<std::pair<std::string, bool>>;
const char kProxiesFailed[] = "代理服务器均无法使用，任务已停止！";

TEST_F(ProxyCrawlTest, PoolWalksPastTwoDeadProxiesToALiveOne) {
  auto in_use = std::make_unique<LocalProxy>();
  LocalProxy live;
  WriteProxyFile({in_use->Address(), DeadLocalAddress(), live.Address()});
  host.settings.proxy_mode = ProxyMode::kFromList;
  host.settings.proxy = in_use->Address();
  std::string box = site_.Url("/");
  ASSERT_TRUE(OnStartButton(host, box));
  KillWhenAsked(in_use);
  // The site's missing picture makes the run partial.
  ASSERT_TRUE(WaitFor([&] { return StatusOf(site_.Url("/")) == "部分失败" && Idle(); }));
  // Two switches for the two dead proxies; the missing picture (a 404 through the proxy) is the
  // site's answer and moved nothing.
  EXPECT_EQ(StepCount("进入更换代理服务器..."), 2);
  EXPECT_EQ(StepCount("结束更换代理服务器"), 2);
  EXPECT_THAT(Seen(), ::testing::UnorderedElementsAreArray(Requests{
                          {"/", true}, {"/missing.jpg", true}, {"/sub.html", true}, {"/sub.html", true}, {"/p.jpg", true}}));
  EXPECT_EQ(Seen().front(), (std::pair<std::string, bool>{"/", true}));
  EXPECT_EQ(FilesUnder(dir_.path() / "save").size(), 1u);
  EXPECT_TRUE(messages.Messages().empty());
}

// The start check moves along the list on a proxy's own failure, as pages do: the task is added
// and runs through the proxy that answered; with going direct allowed, a list of dead proxies
// leaves the check (and the task) direct.
TEST_F(ProxyCrawlTest, StartCheckMovesAlongTheListAndTheTaskKeepsTheProxyThatAnswered) {
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "dead list, direct allowed" : "live proxy third");
    FetchPolicy policy = QuickFetchPolicy(2);
    policy.proxy_fallback_direct = fallback;
    ScopedFetchPolicy scoped{policy};
    LocalProxy live;
    const std::string first_dead = DeadLocalAddress();
    WriteProxyFile({first_dead, DeadLocalAddress(), fallback ? DeadLocalAddress() : live.Address()});
    host.settings.proxy_mode = ProxyMode::kFromList;
    host.settings.proxy = first_dead;
    {
      std::lock_guard lock(mutex_);
      seen_.clear();
    }
    std::string box = site_.Url("/");
    ASSERT_TRUE(OnStartButton(host, box)) << ::testing::PrintToString(messages.Messages());
    ASSERT_TRUE(WaitFor([&] { return IsEndStatus(EntryOf(site_.Url("/")).value_or(TaskEntry{}).status) && Idle(); }));
    EXPECT_EQ(StatusOf(site_.Url("/")), "部分失败");  // the site's missing picture
    EXPECT_EQ(AnyDirect(), fallback);
    if (!fallback) {
      EXPECT_EQ(Seen().front(), (std::pair<std::string, bool>{"/", true}));
    }
    EXPECT_NE(ReadFile("log.log").find("代理服务器无法使用，换下一个：" + first_dead), std::string::npos);
    host.task_list.Remove(host.task_list.FindByUrl(site_.Url("/")));
    ASSERT_TRUE(admin.Execute("delete from t_Url"));
    ASSERT_TRUE(admin.Execute("delete from t_Picture"));
  }
}

TEST_F(ProxyCrawlTest, UsedUpPoolStopsTheTaskWithoutEverGoingDirect) {
  auto in_use = std::make_unique<LocalProxy>();
  WriteProxyFile({in_use->Address(), DeadLocalAddress(), "", DeadLocalAddress()});
  host.settings.proxy_mode = ProxyMode::kFromList;
  host.settings.proxy = in_use->Address();
  std::string box = site_.Url("/");
  ASSERT_TRUE(OnStartButton(host, box));
  KillWhenAsked(in_use);
  ASSERT_TRUE(WaitFor([&] { return StatusOf(site_.Url("/")) == "停止获取" && Idle(); }));
  EXPECT_FALSE(AnyDirect());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{kProxiesFailed});
  EXPECT_NE(Panel().find(kProxiesFailed), std::string::npos);
  EXPECT_TRUE(FilesUnder(dir_.path() / "save").empty());
}

TEST_F(ProxyCrawlTest, UsedUpPoolFallsBackToDirectFetchesWhenAllowed) {
  FetchPolicy policy = QuickFetchPolicy(2);
  policy.proxy_fallback_direct = true;
  ScopedFetchPolicy allowed{policy};
  auto in_use = std::make_unique<LocalProxy>();
  WriteProxyFile({in_use->Address(), DeadLocalAddress(), DeadLocalAddress()});
  host.settings.proxy_mode = ProxyMode::kFromList;
  host.settings.proxy = in_use->Address();
  std::string box = site_.Url("/");
  ASSERT_TRUE(OnStartButton(host, box));
  KillWhenAsked(in_use);
  // The site's missing picture makes the run partial.
  ASSERT_TRUE(WaitFor([&] { return StatusOf(site_.Url("/")) == "部分失败" && Idle(); }));
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"代理池中代理均无效，已自动转为不使用任何代理！"});
  EXPECT_THAT(Seen(), ::testing::UnorderedElementsAreArray(Requests{
                          {"/", true}, {"/missing.jpg", true}, {"/sub.html", true}, {"/sub.html", false}, {"/p.jpg", false}}));
  EXPECT_EQ(Seen().front(), (std::pair<std::string, bool>{"/", true}));
  EXPECT_EQ(FilesUnder(dir_.path() / "save").size(), 1u);  // the picture came directly
}

// A typed-in proxy that dies ends its task after the tries, instead of being retried for as
// long as the task lives.
TEST_F(ProxyCrawlTest, TypedInProxyThatDiesEndsTheTask) {
  auto in_use = std::make_unique<LocalProxy>();
  host.settings.proxy_mode = ProxyMode::kTypedIn;
  host.settings.proxy = in_use->Address();
  const std::string root = site_.Url("/");
  std::string box = root;
  ASSERT_TRUE(OnStartButton(host, box));
  KillWhenAsked(in_use);
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "停止获取" && Idle(); }, std::chrono::seconds(10)));
  EXPECT_EQ(StepCount("进入更换代理服务器..."), 1);
  EXPECT_FALSE(AnyDirect());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{kProxiesFailed});
  EXPECT_EQ(host.run_slots.Free(), 5);
}

}  // namespace
}  // namespace vantrel::testing
