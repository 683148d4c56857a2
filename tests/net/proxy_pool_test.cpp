#include "net/proxy_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "crawl/crawl_task.h"
#include "app/task_host.h"

namespace vantrel {
namespace {

using testing::RecordingConsole;
using testing::RecordingMessages;
using testing::ScopedWorkingDir;
using testing::TempDir;
using namespace std::chrono_literals;

using Lines = std::vector<std::string>;

const char kUsedUp[] = "代理池中代理均无效，已自动转为不使用任何代理！";
const char kProxiesFailed[] = "代理服务器均无法使用，任务已停止！";

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Lets a task go on without a proxy once its proxies have failed, for one test.
class ScopedFallbackDirect {
 public:
  ScopedFallbackDirect() {
    FetchPolicy policy = saved_;
    policy.proxy_fallback_direct = true;
    SetFetchPolicy(policy);
  }
  ~ScopedFallbackDirect() { SetFetchPolicy(saved_); }
  ScopedFallbackDirect(const ScopedFallbackDirect&) = delete;
  ScopedFallbackDirect& operator=(const ScopedFallbackDirect&) = delete;

 private:
  FetchPolicy saved_ = CurrentFetchPolicy();
};

class ProxyPoolTest : public ::testing::Test {
 protected:
  ProxyPoolTest() : cwd_(dir_.path()), host_(messages_, console_) {}

  static void WriteProxyFile(const std::string& bytes) {
    std::ofstream(".//ProxyServer.txt", std::ios::binary) << bytes;
  }

  std::unique_ptr<CrawlTask> MakeTask(ProxyMode mode, const std::string& proxy) {
    TaskParams record;
    record.main_window = &host_;
    record.url = "http://127.0.0.1/";
    record.proxy_mode = mode;
    record.proxy = proxy;
    return std::make_unique<CrawlTask>(record, false);
  }

  // Messages shown so far, once the message threads have ended.
  std::vector<std::string> ShownMessages() {
    host_.Shutdown();
    return messages_.Messages();
  }

  TempDir dir_;
  ScopedWorkingDir cwd_;
  RecordingMessages messages_;
  RecordingConsole console_;
  TaskHost host_;
};

TEST_F(ProxyPoolTest, PickTakesOneLineOfTheFileAndAppendsTheLinesToTheDialogList) {
  WriteProxyFile("10.0.0.1:8080\r\n10.0.0.2:8081\n10.0.0.3:3128");  // last line without line end
  const Lines file_lines = {"10.0.0.1:8080", "10.0.0.2:8081", "10.0.0.3:3128"};
  Lines lines;
  std::string proxy;
  ASSERT_TRUE(PickRandomProxy(lines, proxy, messages_));
  EXPECT_EQ(lines, file_lines);
  EXPECT_TRUE(std::set<std::string>(file_lines.begin(), file_lines.end()).count(proxy)) << proxy;
  // Each call appends the file again to the list the dialog keeps.
  ASSERT_TRUE(PickRandomProxy(lines, proxy, messages_));
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_TRUE(messages_.Messages().empty());

  // Over many picks every line comes up.
  std::set<std::string> picked;
  for (int i = 0; i < 300; ++i) {
    Lines fresh;
    ASSERT_TRUE(PickRandomProxy(fresh, proxy, messages_));
    picked.insert(proxy);
  }
  EXPECT_EQ(picked.size(), 3u);
}

TEST_F(ProxyPoolTest, PickFailsWithItsMessageWhenTheFileIsMissingEmptyOrUnreadable) {
  // Each message names the file's full path and what is wrong with it.
  const std::string path = (std::filesystem::current_path() / "ProxyServer.txt").string();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string message;
  } cases[] = {
      {"missing", [] {}, "代理库文件【ProxyServer.txt】不存在！ " + path},
      {"empty", [] { WriteProxyFile(""); }, "使用代理库代理服务器失败！ " + path + "（文件为空）"},
      {"no proxy", [] { WriteProxyFile("not a proxy\n"); }, "使用代理库代理服务器失败！ " + path + "（没有可用的代理服务器）"},
      {"directory", [] { std::filesystem::create_directory("ProxyServer.txt"); },
       "使用代理库代理服务器失败！ " + path + "（无法读取）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("ProxyServer.txt");
    c.prepare();
    messages_.Clear();
    Lines lines;
    std::string proxy = "stale:1";
    EXPECT_FALSE(PickRandomProxy(lines, proxy, messages_));
    EXPECT_EQ(proxy, "");
    EXPECT_EQ(messages_.Messages(), std::vector<std::string>{c.message});
  }
}

TEST_F(ProxyPoolTest, BlankAndMalformedLinesAreSkippedWithOneWarningEach) {
  // Blanks around a proxy are not part of it; an empty line, a line without host or port, a
  // stray CR inside a line, a port out of range are no proxies. The dialog's list keeps every
  // line as it stands, but its random pick is never one of the skipped lines. A long line is
  // read whole.
  const std::string long_line = "proxy-" + std::string(300, 'x') + ".example.org:8080";
  WriteProxyFile("a:1  \r\n\r\n :2\n" + std::string("代理") + ":3\r\nb\rc:4\nhttp://d:8080\ne:70000\n" + long_line + "\n\n");
  const Lines file_lines = {"a:1  ", "", " :2", std::string("代理") + ":3", "b\rc:4", "http://d:8080", "e:70000", long_line, ""};
  auto task = MakeTask(ProxyMode::kFromList, "a:1");
  task->LoadProxyPool();
  EXPECT_EQ(task->Proxies().Pool(), (Lines{"a:1", std::string("代理") + ":3", "http://d:8080", long_line}));
  const std::string log = testing::ReadFile(dir_.path() / "log.log");
  for (int line : {2, 3, 5, 7, 9})
    EXPECT_EQ(CountOf(log, "代理库文件【ProxyServer.txt】中的无效行已跳过：第" + std::to_string(line) + "行"), 1)
        << line << "\n" << log;
  EXPECT_EQ(CountOf(log, "无效行已跳过"), 5);

  for (int i = 0; i < 20; ++i) {
    Lines lines;
    std::string proxy;
    ASSERT_TRUE(PickRandomProxy(lines, proxy, messages_));
    EXPECT_EQ(lines, file_lines);
    EXPECT_TRUE(proxy == "a:1" || proxy == std::string("代理") + ":3" || proxy == "http://d:8080" || proxy == long_line)
        << proxy;
  }

  // A file with no usable line fails the pick as an empty file does.
  WriteProxyFile("\n \nnoport\n");
  Lines lines;
  std::string proxy;
  EXPECT_FALSE(PickRandomProxy(lines, proxy, messages_));
  EXPECT_EQ(proxy, "");
}

TEST_F(ProxyPoolTest, PoolIsLoadedOnlyInMode1AndSilentlyStaysEmptyWithoutAFile) {
  WriteProxyFile("a:1\nb:2\n");
  for (ProxyMode mode : {ProxyMode::kNone, ProxyMode::kTypedIn}) {
    auto task = MakeTask(mode, "a:1");
    task->LoadProxyPool();
    EXPECT_TRUE(task->Proxies().Pool().empty()) << static_cast<int>(mode);
  }
  std::filesystem::remove("ProxyServer.txt");
  auto task = MakeTask(ProxyMode::kFromList, "a:1");
  task->LoadProxyPool();
  EXPECT_TRUE(task->Proxies().Pool().empty());
  EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(ProxyPoolTest, SwitchWalksThePoolThenFallsBackToNoProxyWithTheMessageWhenAllowed) {
  ScopedFallbackDirect allowed;
  WriteProxyFile("A:1\r\nB:2\r\nC:3\r\n");
  auto task = MakeTask(ProxyMode::kFromList, "A:1");  // the line the settings dialog picked
  task->LoadProxyPool();
  task->SwitchProxy();
  EXPECT_EQ(task->CurrentProxy(), "B:2");
  task->SwitchProxy();
  EXPECT_EQ(task->CurrentProxy(), "C:3");

  // Used up: no proxy, the message, and a pause while holding the proxy lock, which a stop cuts
  // short (here 200 ms in rather than the full three seconds).
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    task->Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  task->SwitchProxy();
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_EQ(task->CurrentProxy(), "");
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2000ms);
  EXPECT_TRUE(task->Proxies().SwitchLock().WaitFor(0ms));  // the lock was given back
  task->Proxies().SwitchLock().Signal();

  // From then on the task fetches directly: later switches change nothing, also for a task that
  // has not been stopped.
  std::vector<std::string> later_messages;
  EXPECT_EQ(task->Proxies().SwitchToNext([] { return false; },
                                         [&](const std::string& text) { later_messages.push_back(text); }, true),
            ProxySwitch::kNone);
  EXPECT_TRUE(later_messages.empty());
  EXPECT_EQ(task->CurrentProxy(), "");
  EXPECT_EQ(task->Proxies().Index(), 3);
  EXPECT_EQ(ShownMessages(), std::vector<std::string>{kUsedUp});
}

// Without leave to go direct, a task whose pool is used up, or whose one typed-in proxy failed,
// stops with a message naming why, and keeps its proxy.
TEST_F(ProxyPoolTest, UsedUpPoolOrFailedTypedProxyStopsTheTask) {
  WriteProxyFile("A:1\n\nC:3\n");
  auto listed = MakeTask(ProxyMode::kFromList, "A:1");
  listed->LoadProxyPool();
  EXPECT_TRUE(listed->SwitchProxy());  // the blank line is no proxy
  EXPECT_EQ(listed->CurrentProxy(), "C:3");
  // A second transfer that failed through A:1 finds the task moved on already: it tries C:3.
  EXPECT_TRUE(listed->SwitchProxyFrom("A:1"));
  EXPECT_EQ(listed->CurrentProxy(), "C:3");
  EXPECT_FALSE(listed->Stopped());
  EXPECT_FALSE(listed->SwitchProxy());
  EXPECT_TRUE(listed->Stopped());
  EXPECT_EQ(listed->CurrentProxy(), "C:3");

  auto typed = MakeTask(ProxyMode::kTypedIn, "127.0.0.1:9");  // typed in: no pool
  typed->LoadProxyPool();
  EXPECT_FALSE(typed->SwitchProxy());
  EXPECT_TRUE(typed->Stopped());
  EXPECT_EQ(typed->CurrentProxy(), "127.0.0.1:9");
  EXPECT_EQ(ShownMessages(), (std::vector<std::string>{kProxiesFailed, kProxiesFailed}));
}

TEST_F(ProxyPoolTest, SwitchChangesNothingForAStoppedTask) {
  WriteProxyFile("A:1\nB:2\n");
  auto stopped = MakeTask(ProxyMode::kFromList, "A:1");
  stopped->LoadProxyPool();
  stopped->Stop();
  stopped->SwitchProxy();
  EXPECT_EQ(stopped->CurrentProxy(), "A:1");
  EXPECT_EQ(stopped->Proxies().Index(), 0);

  // Stopped while the switch waits for the proxy lock: it gives the lock back and changes nothing.
  auto waiting = MakeTask(ProxyMode::kFromList, "A:1");
  waiting->LoadProxyPool();
  std::future<void> done;
  {
    EventLock held(waiting->Proxies().SwitchLock());
    done = std::async(std::launch::async, [&] { waiting->SwitchProxy(); });
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
    waiting->Stop();
  }
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting->CurrentProxy(), "A:1");
  EXPECT_EQ(waiting->Proxies().Index(), 0);
  EXPECT_TRUE(waiting->Proxies().SwitchLock().WaitFor(0ms));
  EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(ProxyPoolTest, A100000LineFileLoadsQuicklyAndEveryLineCanBePicked) {
  constexpr int kLines = 100000;
  std::string file;
  for (int i = 0; i < kLines; ++i)
    file += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256) + ":8080\r\n";
  WriteProxyFile(file);

  auto task = MakeTask(ProxyMode::kFromList, "x:1");
  const auto start = std::chrono::steady_clock::now();
  task->LoadProxyPool();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_EQ(task->Proxies().Pool().size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(task->Proxies().Pool().front(), "10.0.0.0:8080");
  EXPECT_EQ(task->Proxies().Pool().back(), "10.1.134.159:8080");

  // A draw from 0 to 32767 would never reach the lines past 32,767; the pick does.
  bool beyond = false;
  for (int i = 0; i < 20 && !beyond; ++i) {
    Lines lines;
    std::string proxy;
    ASSERT_TRUE(PickRandomProxy(lines, proxy, messages_));
    beyond = std::find(lines.begin(), lines.end(), proxy) - lines.begin() > 32767;
  }
  EXPECT_TRUE(beyond);
}

}  // namespace
}  // namespace vantrel
