// Sub-URL recording against a real SQLite database: the limits and the site test decide what is
// recorded in t_Url and queued, once per task.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "discovery/url_filters.h"
#include "discovery/discovery_fixture.h"
#include "crawl/task_helpers.h"
#include "base/sync.h"

namespace vantrel::testing {
namespace {

class RecordSubUrlTest : public DiscoveryFixture {
 protected:
  // A child of the start page of a task on www.site.test.
  PageEntry Child(std::int32_t depth = 2) {
    PageEntry entry;
    entry.parent_url = "http://www.site.test/";
    entry.depth = depth;
    entry.site_domain = "site.test";
    entry.root_url = "http://www.site.test/";
    return entry;
  }
};

TEST_F(RecordSubUrlTest, RecordsAnOnSiteAddressOnceAndQueuesIt) {
  CrawlTask& task = MakeTask();
  const std::string url = "http://www.site.test/a.html";
  RecordSubUrl(task, url, Child());
  RecordSubUrl(task, url, Child());  // found again: one row, one queued entry

  EXPECT_EQ(Urls(), std::vector<std::string>{url});
  EXPECT_EQ(Column("SELECT ParentUrl FROM t_Url", "ParentUrl"),
            std::vector<std::string>{"http://www.site.test/"});
  EXPECT_EQ(admin.QueryIntColumn("SELECT Depth FROM t_Url", {}, "Depth"), std::vector<std::int32_t>{2});
  ASSERT_EQ(PendingUrls(task), std::vector<std::string>{url});
  EXPECT_EQ(task.Pending().front().parent_url, "http://www.site.test/");
  EXPECT_EQ(task.Pending().front().depth, 2);
  EXPECT_NE(host.url_panel.Text().find(url + " {2} "), std::string::npos);
  // Each attempt is reported, whatever becomes of it.
  EXPECT_EQ(ConsoleCount("获取一个子网址地址"), 2);

  // Another task (another start address on the site) records the same address for itself.
  TaskOptions other;
  other.root_url = "http://site.test/";
  PageEntry entry = Child();
  entry.root_url = other.root_url;
  RecordSubUrl(MakeTask(other), url, entry);
  EXPECT_EQ(Urls().size(), 2u);
}

TEST_F(RecordSubUrlTest, TwoThousandBytesIsTheLongestAddress) {
  CrawlTask& task = MakeTask();
  const std::string prefix = "http://www.site.test/";
  const std::string url2000 = prefix + std::string(2000 - prefix.size() - 5, 'a') + ".html";
  const std::string url2001 = prefix + std::string(2001 - prefix.size() - 5, 'b') + ".html";
  ASSERT_EQ(url2000.size(), 2000u);
  ASSERT_EQ(url2001.size(), 2001u);
  RecordSubUrl(task, url2001, Child());
  RecordSubUrl(task, url2000, Child());
  RecordSubUrl(task, url2001, Child());  // met again: not noted again
  EXPECT_EQ(Urls(), std::vector<std::string>{url2000});
  EXPECT_EQ(PendingUrls(task), std::vector<std::string>{url2000});
  EXPECT_EQ(ConsoleCount(url2001), 2);  // reported before the limit drops it
  EXPECT_EQ(ConsoleCount("跳过超过 2000 字节的网址：" + url2001.substr(0, 60) + "..."), 1);
}

TEST_F(RecordSubUrlTest, OffSiteAddressesQueueOnlyAPlaceholder) {
  struct Case {
    const char* name;
    std::string root_url;
    std::string url;
    bool on_site;
  };
  const Case cases[] = {
      {"another host of the same domain", "http://www.site.test/", "http://img.site.test/x.html", true},
      {"the bare domain", "http://www.site.test/", "http://site.test/x.html", true},
      {"another port", "http://www.site.test/", "http://www.site.test:8080/x.html", true},
      {"upper-case scheme and host", "http://www.site.test/", "HTTP://WWW.SITE.TEST/x.html", true},
      {"another domain under the same suffix", "http://www.site.test/", "http://elsewhere.test/x.html", false},
      {"holds the start host as text", "http://www.site.test/", "http://www.site.test.evil.org/x.html", false},
      {"the start host in the path", "http://www.site.test/", "http://x.org/www.site.test/x.html", false},
      {"no host at all", "http://www.site.test/", ".test/x.html", false},
      {"a suffix of two labels", "http://shop.example.co.uk/", "http://other.co.uk/x.html", false},
      {"a single label is its own site", "http://intranet/", "http://intranet/x.html", true},
      {"... and no other", "http://intranet/", "http://intranet.site.test/x.html", false},
      {"an IP address is its own site", "http://127.0.0.1:8080/", "http://127.0.0.1:9090/x.html", true},
      {"... and no other", "http://127.0.0.1:8080/", "http://127.0.0.2:8080/x.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    admin.Execute("DELETE FROM t_Url");
    TaskOptions options;
    options.root_url = c.root_url;
    CrawlTask& task = MakeTask(options);
    PageEntry entry = Child();
    entry.parent_url = c.root_url;
    entry.root_url = c.root_url;
    RecordSubUrl(task, c.url, entry);
    ASSERT_EQ(task.Pending().size(), 1u);
    EXPECT_EQ(task.Pending().front().url, c.on_site ? c.url : "");
    // A placeholder carries no text at all.
    EXPECT_EQ(task.Pending().front().parent_url, c.on_site ? entry.parent_url : "");
    EXPECT_EQ(Urls().size(), c.on_site ? 1u : 0u);
  }
}

TEST_F(RecordSubUrlTest, RejectedAddressesAndTaskStatesLeaveNoTrace) {
  struct Case {
    const char* name;
    std::string url;
    std::int32_t depth;
    std::function<void(CrawlTask&)> setup;
  };
  const auto none = [](CrawlTask&) {};
  const Case cases[] = {
      {"apostrophe", "http://www.site.test/it's.html", 2, none},
      {"double quote", "http://www.site.test/a\".html", 2, none},
      {"javascript:", "http://www.site.test/javascript:go()", 2, none},
      {"script", "http://www.site.test/lib/app.JS?v=2", 2, none},
      {"style sheet", "http://www.site.test/a.css?v=1", 2, none},
      {"empty", "", 2, none},
      {"deeper than the maximum", "http://www.site.test/deep.html", 4, none},
      {"start address found as a link", "http://www.site.test/", 2, none},
      {"run ended", "http://www.site.test/a.html", 2, [](CrawlTask& t) { t.SetRunEnd(EndReason::kCapacity); }},
      {"stopped", "http://www.site.test/a.html", 2, [](CrawlTask& t) { t.Stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrawlTask& task = MakeTask();
    c.setup(task);
    RecordSubUrl(task, c.url, Child(c.depth));
    EXPECT_TRUE(task.Pending().empty());
    EXPECT_TRUE(Urls().empty());
  }

  // The run time is over once the clock reaches the end time.
  TaskOptions timed;
  timed.end_time = 1000;
  host.SetClock([] { return std::int64_t{1000}; });
  CrawlTask& late = MakeTask(timed);
  RecordSubUrl(late, "http://www.site.test/a.html", Child());
  EXPECT_TRUE(late.Pending().empty());
  host.SetClock([] { return std::int64_t{999}; });
  RecordSubUrl(late, "http://www.site.test/a.html", Child());
  EXPECT_EQ(late.Pending().size(), 1u);
}

// The start page is recorded but not queued: the task thread analyses it itself, and a worker
// would only fetch it again. Found later as a link, it is not recorded or queued either.
TEST_F(RecordSubUrlTest, StartAddressIsRecordedByTheStartPageCallOnly) {
  CrawlTask& task = MakeTask();
  PageEntry seed = Child(1);
  seed.parent_url.clear();
  seed.url = seed.root_url;
  RecordStartPage(task, seed);
  EXPECT_EQ(Urls(), std::vector<std::string>{seed.root_url});
  EXPECT_TRUE(PendingUrls(task).empty());
  RecordSubUrl(task, seed.root_url, Child(2));
  EXPECT_EQ(Urls(), std::vector<std::string>{seed.root_url});
  EXPECT_TRUE(PendingUrls(task).empty());
}

TEST_F(RecordSubUrlTest, StopBetweenInsertAndAppendKeepsTheRowAndQueuesNothing) {
  CrawlTask& task = MakeTask();
  const std::string url = "http://www.site.test/late.html";
  std::thread recorder;
  {
    // Hold the pending-page list: the recorder inserts its row and then waits here.
    std::unique_lock list(task.PendingLock());
    recorder = std::thread([&] { RecordSubUrl(task, url, Child()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Urls().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    task.Stop();
  }
  recorder.join();
  EXPECT_EQ(Urls(), std::vector<std::string>{url});
  EXPECT_TRUE(task.Pending().empty());
}

TEST_F(RecordSubUrlTest, ProgressReadsTheListWhenFreeAndDoesNotWaitWhileItIsHeld) {
  CrawlTask& task = MakeTask();
  RecordSubUrl(task, "http://www.site.test/a.html", Child());
  const CrawlTask::Progress free = task.ProgressNow(std::chrono::milliseconds(50));
  EXPECT_EQ(free.pages_pending, 1);
  EXPECT_EQ(free.bytes_saved, 0);
  // A save that holds its lock (a paused task holds its written picture there) and a recording
  // that holds the list: the progress display leaves their figures out and goes on.
  std::unique_lock list(task.PendingLock());
  std::unique_lock saves(task.Pictures().save_lock);
  const auto start = std::chrono::steady_clock::now();
  const CrawlTask::Progress held = task.ProgressNow(std::chrono::milliseconds(50));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(held.pages_pending.has_value());
  EXPECT_FALSE(held.bytes_saved.has_value());
}

}  // namespace
}  // namespace vantrel::testing
