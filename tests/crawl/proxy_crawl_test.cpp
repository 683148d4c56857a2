// A task in proxy mode against real proxies on 127.0.0.1: the proxy in use dies while a worker
// fetches through it, and the worker walks the pool (mode 1) or keeps retrying the one proxy it
// was given (mode 2) until the task is deleted.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "support/local_http.h"
#include "support/host_fixture.h"
#include "app/task_control.h"
#include "app/task_start.h"

namespace vantrel::testing {
namespace {

// The site's start page is asked for twice: at task start (directly, to check the address and
// read its title) and by the worker that visits it through the task's proxy (a run through a
// proxy does not analyse the direct copy). The second request is held until the test has killed
// the proxy it came through, so that fetch fails.
class ProxyCrawlTest : public HostFixture {
 protected:
  ProxyCrawlTest()
      : site_([this](httplib::Server& s) {
          s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            const int n = ++requests_;
            {
              std::lock_guard lock(mutex_);
              via_.push_back(req.has_header("Via"));
            }
            if (n == 2) {
              {
                std::lock_guard lock(mutex_);
                kill_now_ = true;
              }
              changed_.notify_all();
              std::unique_lock lock(mutex_);
              changed_.wait_for(lock, std::chrono::seconds(10), [this] { return killed_; });
            }
            res.set_content("<html><title>t</title><img src=\"/p.jpg\"></html>", "text/html");
          });
          s.Get("/p.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content(AsJpeg("jpg"), "image/jpeg"); });
        }) {
    host.settings.depth = 1;
  }
  ~ProxyCrawlTest() override { host.Shutdown(); }

  void WriteProxyFile(const std::vector<std::string>& lines) {
    std::ofstream out(dir_.path() / "ProxyServer.txt");
    for (const auto& line : lines) out << line << "\r\n";
  }
  // Kills `proxy` once the worker's request has arrived through it.
  void KillWhenAsked(std::unique_ptr<LocalProxy>& proxy) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [this] { return kill_now_; }));
    lock.unlock();
    proxy.reset();
    lock.lock();
    killed_ = true;
    changed_.notify_all();
  }
  int PanelCount(const std::string& text) const {
    const std::string panel = Panel();
    int n = 0;
    for (std::size_t at = panel.find(text); at != std::string::npos; at = panel.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<bool> Via() {
    std::lock_guard lock(mutex_);
    return via_;
  }

  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool kill_now_ = false;
  bool killed_ = false;
  std::vector<bool> via_;
  LocalHttpServer site_;
};

TEST_F(ProxyCrawlTest, PoolWalksPastTwoDeadProxiesToALiveOne) {
  auto in_use = std::make_unique<LocalProxy>();
  LocalProxy live;
  WriteProxyFile({in_use->Address(), DeadLocalAddress(), live.Address()});
  host.settings.proxy_mode = ProxyMode::kFromList;
  host.settings.proxy = in_use->Address();
  std::string box = site_.Url("/");
  ASSERT_TRUE(OnStartButton(host, box));
  KillWhenAsked(in_use);
  ASSERT_TRUE(WaitFor([&] { return StatusOf(site_.Url("/")) == "获取完成" && Idle(); }));
  EXPECT_EQ(PanelCount("进入更换代理服务器..."), 2);
  EXPECT_EQ(PanelCount("结束更换代理服务器"), 2);
  // Direct at task start, then through proxies only: the third came through the live one.
  EXPECT_EQ(Via(), (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ProxyCrawlTest, PoolOfDeadProxiesFallsBackToDirectFetchesWithTheMessage) {
  auto in_use = std::make_unique<LocalProxy>();
  WriteProxyFile({in_use->Address(), DeadLocalAddress(), DeadLocalAddress()});
  host.settings.proxy_mode = ProxyMode::kFromList;
  host.settings.proxy = in_use->Address();
  std::string box = site_.Url("/");
  ASSERT_TRUE(OnStartButton(host, box));
  KillWhenAsked(in_use);
  ASSERT_TRUE(WaitFor([&] { return StatusOf(site_.Url("/")) == "获取完成" && Idle(); }));
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"代理池中代理均无效，已自动转为不使用任何代理！"});
  EXPECT_EQ(Via(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(FilesUnder(dir_.path() / "save").size(), 1u);  // the picture came directly
}

TEST_F(ProxyCrawlTest, TypedInProxyThatDiesIsRetriedUntilTheTaskIsDeleted) {
  auto in_use = std::make_unique<LocalProxy>();
  host.settings.proxy_mode = ProxyMode::kTypedIn;
  host.settings.proxy = in_use->Address();
  const std::string root = site_.Url("/");
  std::string box = root;
  ASSERT_TRUE(OnStartButton(host, box));
  KillWhenAsked(in_use);
  ASSERT_TRUE(WaitFor([&] { return PanelCount("进入更换代理服务器...") >= 5; }));
  EXPECT_EQ(StatusOf(root), "正在获取");
  EXPECT_EQ(requests_.load(), 2);
  DeleteTask(host, host.task_list.FindByUrl(root), admin);
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, std::chrono::seconds(5)));
  EXPECT_EQ(host.run_slots.Free(), 5);
}

}  // namespace
}  // namespace vantrel::testing
