// The collector decides whether a page is analysed, runs the link passes (page links only below
// the maximum depth) and the picture pass on every analysed page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "crawl/page_recording.h"
#include "log/run_log.h"
#include "discovery_fixture.h"
#include "support/local_http.h"
#include "base/sync.h"

namespace vantrel::testing {
namespace {

class UrlCollectorTest : public DiscoveryFixture {
 protected:
  PageEntry Page(std::int32_t depth) {
    PageEntry entry;
    entry.parent_url = "http://www.site.test/";
    entry.url = "http://www.site.test/dir/p.html";
    entry.depth = depth;
    entry.site_domain = "site.test";
    entry.root_url = "http://www.site.test/";
    return entry;
  }
  static constexpr const char* kPage =
      R"(<title>t</title><a href="q.html">q</a><img src="/i/1.jpg">)"
      R"(<a href='http://www.site.test/r.html'>r</a>)";
};

TEST_F(UrlCollectorTest, RunsTheLinkPassesInOrderThenThePicturePass) {
  CrawlTask& task = MakeTask();
  CrawlTask& reference = MakeTask();
  NoDownloads(task);
  const PageEntry page = Page(2);
  CollectUrls(task, kPage, page);

  const std::string expected_console =
      "进入获取子网址循环1...\n"
      "http://www.site.test/dir/q.html\n";  // the first link the first pass hands on
  EXPECT_EQ(console.Output().rfind(expected_console, 0), 0u) << console.Output();
  // Loop lines in their order, each once.
  std::size_t at = 0;
  for (const char* line : {"结束获取子网址循环1", "进入获取子网址循环2...", "结束获取子网址循环2",
                           "进入获取子网址循环3...", "结束获取子网址循环3", "进入获取子网址循环6...",
                           "结束获取子网址循环6", "进入获取图片网址循环...", "结束获取图片网址循环"}) {
    std::size_t found = console.Output().find(std::string("\n") + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + 1;
    EXPECT_EQ(ConsoleCount(line), 1) << line;
  }
  // The run has ended (no downloads), so sub-URL recording takes nothing; pictures are recorded.
  EXPECT_TRUE(Urls().empty());
  EXPECT_EQ(Pictures(), std::vector<std::string>{"http://www.site.test/i/1.jpg"});
  // The loop lines are steps: in the log file, not on the panel.
  EXPECT_NE(ReadFile("log.log").find("]结束获取图片网址循环\r\n"), std::string::npos);
  EXPECT_EQ(host.log_panel.Text().find("结束获取图片网址循环"), std::string::npos);

  // Without the end reason the same page records both links, found by passes 1 and 4.
  CollectUrls(reference, kPage, page);
  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://www.site.test/dir/q.html",
                                              "http://www.site.test/r.html"}));
  EXPECT_EQ(reference.Pending().size(), 2u);
}

TEST_F(UrlCollectorTest, PageAtTheMaximumDepthHandsOnPictureLinksOnly) {
  CrawlTask& task = MakeTask();  // maximum depth 3
  NoDownloads(task);
  const PageEntry page = Page(3);
  // The gallery pattern: a thumbnail that links its full-size picture, in every link pass's form.
  const std::string source = std::string(kPage) +
                             R"(<a href="/full/1.jpg"><img src="/thumb/1.jpg"></a>)"
                             R"(<a href='http://www.site.test/full/2.png'>2</a>)"
                             R"(<script>window.location="/full/3.gif"</script>)";
  CollectUrls(task, source, page);
  for (const char* line : {"进入获取子网址循环1...", "结束获取子网址循环6", "进入获取图片网址循环..."})
    EXPECT_EQ(ConsoleCount(line), 1) << line;
  // No page link is handed on (each one handed on is announced, whatever becomes of it).
  EXPECT_EQ(ConsoleCount("获取一个子网址地址"), 0);
  EXPECT_EQ(ConsoleCount("http://www.site.test/dir/q.html"), 0);
  std::vector<std::string> pictures = Pictures();
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(pictures, (std::vector<std::string>{"http://www.site.test/full/1.jpg", "http://www.site.test/full/2.png",
                                                "http://www.site.test/full/3.gif", "http://www.site.test/i/1.jpg",
                                                "http://www.site.test/thumb/1.jpg"}));
  FlushLogFile();
  EXPECT_TRUE(std::filesystem::exists("log.log"));
}

TEST_F(UrlCollectorTest, SkippedPagesLeaveNoLine) {
  struct Case {
    const char* name;
    std::string source;
    std::string parent;
    std::string url;
    std::int64_t clock;
    bool analysed;
  };
  const Case cases[] = {
      {"analysed sub-page", kPage, "http://www.site.test/", "http://www.site.test/p", 0, true},
      {"empty source", "", "http://www.site.test/", "http://www.site.test/p", 0, false},
      {"end time reached", kPage, "http://www.site.test/", "http://www.site.test/p", 500, false},
      {"page of another site", kPage, "http://www.other.com/", "http://www.site.net/p", 0, false},
      {"start page", kPage, "", "http://www.site.test/", 0, true},
      {"start page elsewhere", kPage, "", "http://127.0.0.1/", 0, false},
      {"another host of the site", kPage, "http://www.site.test/", "http://img.site.test/p", 0, true},
      {"holds the site as text only", kPage, "http://www.site.test/",
       "http://www.site.test.x.org/", 0, false},
      {"another site", kPage, "http://www.site.test/", "http://x.org/", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlushLogFile();
    std::filesystem::remove("log.log");
    TaskOptions options;
    options.end_time = 500;
    host.SetClock([clock = c.clock] { return clock; });
    CrawlTask& task = MakeTask(options);
    NoDownloads(task);
    const std::string before = console.Output();
    PageEntry entry = Page(3);
    entry.parent_url = c.parent;
    entry.url = c.url;
    CollectUrls(task, c.source, entry);
    EXPECT_EQ(console.Output() != before, c.analysed);
    FlushLogFile();
    EXPECT_EQ(std::filesystem::exists("log.log"), c.analysed);
  }

  CrawlTask& stopped = MakeTask();
  stopped.Stop();
  const std::string before = console.Output();
  CollectUrls(stopped, kPage, Page(2));
  EXPECT_EQ(console.Output(), before);
}

TEST_F(UrlCollectorTest, LinksAreHandedOnAsChildrenOfThePage) {
  // The pictures come from a local server (a picture its server does not give is not kept as
  // seen, so it would leave no row to look at).
  testing::LocalHttpServer server([](httplib::Server& s) {
    s.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(testing::AsJpeg("picture"), "image/jpeg");
    });
  });
  const std::string site = "127.0.0.1:" + std::to_string(server.port());
  TaskOptions options;
  options.root_url = "http://" + site + "/";
  CrawlTask& task = MakeTask(options);
  PageEntry page;
  page.parent_url = options.root_url;
  page.url = "http://" + site + "/a/p.html";
  page.depth = 2;
  page.site_domain = site;
  page.root_url = options.root_url;
  const std::string source =
      R"(<a href="b.jpg"></a><a href="n.html"></a><a href="x.js"></a><a href="s.css"></a>)"
      R"(<a href="/r.html"></a>)";
  CollectUrls(task, source, page);

  const std::string base = "http://" + site;
  EXPECT_EQ(Pictures(), std::vector<std::string>{base + "/a/b.jpg"});
  // The child entry keeps the page's own address in its URL field: the picture's page.
  EXPECT_EQ(Column("SELECT ParentUrl FROM t_Picture", "ParentUrl"), std::vector<std::string>{page.url});
  EXPECT_EQ(Urls(), (std::vector<std::string>{base + "/a/n.html", base + "/r.html"}));
  EXPECT_EQ(Column("SELECT ParentUrl FROM t_Url", "ParentUrl"),
            (std::vector<std::string>{page.url, page.url}));
  EXPECT_EQ(admin.QueryIntColumn("SELECT Depth FROM t_Url", {}, "Depth"), (std::vector<std::int32_t>{3, 3}));
  // Scripts and style sheets are dropped before they are completed or reported.
  EXPECT_EQ(console.Output().find("x.js"), std::string::npos);
  EXPECT_EQ(console.Output().find("s.css"), std::string::npos);
  FlushLogFile();
  std::ifstream log("log.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("当前获取到的网址：" + base + "/a/n.html"), std::string::npos);
}

// Every pass completes against the page's own address, so the spellings of one page meet in one
// row, and links that name nothing to fetch are dropped.
TEST_F(UrlCollectorTest, OneAddressPerPageAndPictureOnAnHttpsPage) {
  TaskOptions options;
  options.root_url = "https://www.site.test:8443/";
  CrawlTask& task = MakeTask(options);
  NoDownloads(task);
  PageEntry page;
  page.parent_url = options.root_url;
  page.url = "https://www.site.test:8443/d/e/p.html";
  page.depth = 2;
  page.site_domain = "www.site.test";
  page.root_url = options.root_url;
  const std::string source =
      R"html(<title>t</title><a href="../q.html#top">q</a> <a href='./r.html'>r</a> <a href="/s.html">s</a>)html"
      R"html(<a href="//www.site.test:8443/d/e/r.html">r</a> <a href="https://www.site.test:8443/d/./e/../q.html">q</a>)html"
      R"html(<a href="mailto:me@site.test">m</a> <a href="javascript:void(0)">j</a> <a href="tel:123">t</a>)html"
      R"html(<img src="a&amp;b.jpg"><img src="pics/my pic.png"><img src="//cdn.site.test/c.gif">)html"
      R"html(<a href="../img/a&amp;b.jpg">again</a>)html";
  FlushLogFile();
  std::filesystem::remove("log.log");
  CollectUrls(task, source, page);
  const std::string base = "https://www.site.test:8443";
  // Every page link found, as the log file reports it (the run has ended, so none is recorded).
  FlushLogFile();
  std::ifstream log("log.log");
  std::set<std::string> links;
  const std::string found = "当前获取到的网址：";
  for (std::string line; std::getline(log, line);) {
    const std::size_t at = line.find(found);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (at != std::string::npos) links.insert(line.substr(at + found.size()));
  }
  EXPECT_EQ(links, (std::set<std::string>{base + "/d/q.html", base + "/d/e/r.html", base + "/s.html"}));
  EXPECT_EQ(Pictures(), (std::vector<std::string>{base + "/d/img/a&b.jpg", base + "/d/e/a&b.jpg",
                                                  base + "/d/e/pics/my pic.png",
                                                  "https://cdn.site.test/c.gif"}));
  EXPECT_EQ(console.Output().find("mailto"), std::string::npos);
  EXPECT_EQ(console.Output().find("tel:"), std::string::npos);
}

TEST_F(UrlCollectorTest, StopDuringAPassFinishesTheLinkInHandOnly) {
  CrawlTask& task = MakeTask();
  const PageEntry page = Page(2);
  const std::string source = R"(<a href="one.html"></a><a href="two.html"></a>)";
  std::thread pass;
  {
    // The first link's recording waits for the pending-page list after inserting its row.
    std::unique_lock list(task.PendingLock());
    pass = std::thread([&] { CollectUrls(task, source, page); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Urls().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    task.Stop();
  }
  pass.join();
  EXPECT_EQ(Urls(), std::vector<std::string>{"http://www.site.test/dir/one.html"});
  EXPECT_EQ(ConsoleCount("http://www.site.test/dir/two.html"), 0);
  EXPECT_TRUE(task.Pending().empty());
}

}  // namespace
}  // namespace vantrel::testing
