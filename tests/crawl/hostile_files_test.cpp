// The program's own files when they are damaged or huge: a corrupt SQL_Config.ini and a
// ProxyServer.txt of 100,000 lines (with empty lines and bytes that are no text at all). Each is
// read within its bound and without a crash.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "store/db_session.h"
#include "support/test_support.h"
#include "crawl/crawl_task.h"
#include "net/proxy_pool.h"
#include "app/task_host.h"

namespace vantrel {
namespace {

using testing::RecordingConsole;
using testing::RecordingMessages;
using testing::ScopedWorkingDir;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

class HostileFilesTest : public ::testing::Test {
 protected:
  ~HostileFilesTest() override { host_.Shutdown(); }
  static void Write(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  TempDir dir_;
  ScopedWorkingDir cwd_{dir_.path()};
  RecordingMessages messages_;
  RecordingConsole console_;
  TaskHost host_{messages_, console_};
};

TEST_F(HostileFilesTest, ACorruptConfigurationConnectsNothing) {
  const std::string binary = [] {
    std::string b;
    for (int i = 0; i < 4096; ++i) b += static_cast<char>((i * 131 + 7) & 0xFF);
    return b;
  }();
  const std::vector<std::string> configs = {
      binary,
      "[SQLConnection-SQLServer\nProvider=SQLite\nDatabase=x.db\n",  // the section never closes
      "[SQLConnection-SQLServer]\nProvider=" + std::string(1 << 20, 'S') + "\n",
      "[SQLConnection-SQLServer]\nProvider=NoSuchDriver\nServer=127.0.0.1\nDatabase=d\n",
      std::string("[SQLConnection-SQLServer]\nProvider=SQ\0Lite\nDatabase=x.db\n", 52),
  };
  for (std::size_t i = 0; i < configs.size(); ++i) {
    SCOPED_TRACE(i);
    Write("SQL_Config.ini", configs[i]);
    const auto start = Clock::now();
    DbSession db;
    EXPECT_FALSE(db.ConnectFromConfig());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(HostileFilesTest, AHundredThousandProxyLinesAreReadAndWalkedInBoundedTime) {
  std::string file;
  for (int i = 0; i < 100000; ++i) {
    if (i % 1000 == 999)
      file += "\xff\xfe\x80:1";  // no text in any encoding
    else if (i % 1000 == 500)
      file += std::string("10.0.\0.1:80", 11);
    else
      file += "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ":8080";
    file += i % 7 == 0 ? "\r\n" : "\n";
  }
  Write("ProxyServer.txt", file);

  const auto start = Clock::now();
  std::vector<std::string> lines;
  std::string proxy;
  ASSERT_TRUE(PickRandomProxy(lines, proxy, messages_));
  EXPECT_EQ(lines.size(), 100000u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).count(proxy), 1u);

  TaskParams record;
  record.main_window = &host_;
  record.url = "http://127.0.0.1/";
  record.proxy_mode = ProxyMode::kFromList;
  record.proxy = lines[0];
  CrawlTask task(record, false);
  task.LoadProxyPool();
  // The hundred lines with a NUL byte name no proxy: they are skipped (and named in the log).
  EXPECT_EQ(task.Proxies().Pool().size(), 99900u);
  // Walking the whole pool, as a task whose every fetch fails would, ends within the bound (the
  // task then stops).
  for (int i = 0; i < 100000 && !task.Stopped(); ++i) task.SwitchProxy();
  EXPECT_TRUE(task.Stopped());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vantrel
