// The picture pass over whole pages and, in block mode, over the regions the block markers of
// the page's host enclose. Pictures are observed as the rows the picture store records.
#include <gtest/gtest.h>

#include <array>

#include "crawl/page_recording.h"
#include "discovery/page_analysis.h"
#include "discovery_fixture.h"

namespace vantrel::testing {
namespace {

class PicturePassTest : public DiscoveryFixture {
 protected:
  static PageEntry Page() {
    PageEntry entry;
    entry.url = "http://img.site.test/a/p.html";
    entry.depth = 2;
    entry.site_domain = "site.test";
    entry.root_url = "http://www.site.test/";
    return entry;
  }
  // The picture pass alone over `page`: the page analysed with the markers as the task reads
  // them, the link passes' findings left out, the rest recorded.
  static void PicturePass(CrawlTask& task, const std::string& page) {
    const auto markers = ReadMarkers(task);
    PageFindings findings = AnalysePage(page, Page(), task.Options(), markers->markers, markers->readable);
    for (auto& pass : findings.passes) pass.clear();
    RecordFindings(task, findings, Page());
  }
  // Runs the pass on `page` and returns the recorded picture addresses, without the common
  // front "http://img.site.test" for short expectations.
  std::vector<std::string> Run(bool block_mode, const std::string& page) {
    TaskOptions options;
    options.use_block_markers = block_mode;
    CrawlTask& task = MakeTask(options);
    NoDownloads(task);
    PicturePass(task, page);
    std::vector<std::string> found;
    for (const std::string& picture : Pictures()) {
      const std::string front = "http://img.site.test";
      found.push_back(picture.rfind(front, 0) == 0 ? picture.substr(front.size()) : picture);
    }
    return found;
  }
};

using Found = std::vector<std::string>;

TEST_F(PicturePassTest, WholePageWithoutBlockMarkers) {
  const std::string page =
      R"(<title>t</title><img src="b.jpg"><img src="/c.png"><img src="http://cdn.test/d.gif">)"
      R"(<script src="x.js"></script><img src="e.jpg?w=1"><img data-src='f.jpg'>)";
  EXPECT_EQ(Run(false, page), (Found{"/a/b.jpg", "/c.png", "http://cdn.test/d.gif", "/a/f.jpg"}));
  // The page entry is handed on unchanged: the picture was found on the page itself.
  EXPECT_EQ(Column("SELECT ParentUrl FROM t_Picture", "ParentUrl").front(), Page().url);
  // Once from the page operation and once from the scan of the whole text.
  EXPECT_EQ(ConsoleCount("正在获取图片地址..."), 2);
  EXPECT_EQ(ConsoleCount("http://img.site.test/a/b.jpg"), 1);
}

TEST_F(PicturePassTest, BlockModeScansOnlyTheRegionsOfTheHostsMarkers) {
  struct Case {
    const char* name;
    std::vector<std::array<std::string, 3>> markers;  // host, head, tail
    std::string page;
    Found expected;
  };
  const Case cases[] = {
      {"two regions of one marker pair",
       {{"img.site.test", "<div id=a>", "</div>"}},
       R"(<img src="0.jpg"><div id=a><img src="1.jpg"></div><img src="out.jpg">)"
       R"(<div id=a><img src="2.jpg"></div><img src="3.jpg">)",
       {"/a/1.jpg", "/a/2.jpg"}},
      {"head marker without a tail marker after it",
       {{"img.site.test", "<main>", "</main>"}},
       R"(</main><main><img src="1.jpg"><main><img src="2.jpg">)",
       {}},
      {"nothing after the last tail marker",
       {{"img.site.test", "[", "]"}},
       R"([<img src="1.jpg">][<img src="2.jpg">)",
       {"/a/1.jpg"}},
      {"host matched by containment",
       {{"site", "<p>", "</p>"}, {"other.test", "<q>", "</q>"}},
       R"(<p><img src="1.jpg"></p><q><img src="2.jpg"></q>)",
       {"/a/1.jpg"}},
      {"no row for the host", {{"elsewhere.test", "<p>", "</p>"}}, R"(<p><img src="1.jpg"></p>)", {}},
      {"empty t_Block", {}, R"(<img src="1.jpg">)", {}},
      {"empty markers are skipped",
       {{"img.site.test", "", "</p>"}, {"img.site.test", "<p>", ""}, {"img.site.test", "<b>", "</b>"}},
       R"(<p><img src="1.jpg"></p><b><img src="2.jpg"></b>)",
       {"/a/2.jpg"}},
      {"Chinese markers", {{"img.site.test", "开始", "结束"}},
       "<img src=\"0.jpg\">" + std::string("开始") + "<img src=\"1.jpg\">" + std::string("结束"), {"/a/1.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    admin.Execute("DELETE FROM t_Block");
    admin.Execute("DELETE FROM t_Picture");
    for (const auto& m : c.markers)
      EXPECT_TRUE(admin.Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?, ?, ?)",
                                {std::string(m[0]), std::string(m[1]), std::string(m[2])}));
    EXPECT_EQ(Run(true, c.page), c.expected);
  }
}

TEST_F(PicturePassTest, OverlappingRowsHandTheOverlapOverTwice) {
  AddMarker("img.site.test", "<a>", "</a>");
  AddMarker("img.site.test", "<b>", "</b>");
  const std::string page = R"(<a><img src="1.jpg"><b><img src="2.jpg"></a><img src="3.jpg"></b>)";
  EXPECT_EQ(Run(true, page), (Found{"/a/1.jpg", "/a/2.jpg", "/a/3.jpg"}));
  // The store keeps one row; the pass handed the overlap to it from both rows.
  EXPECT_EQ(ConsoleCount("http://img.site.test/a/2.jpg"), 2);
  EXPECT_EQ(ConsoleCount("http://img.site.test/a/1.jpg"), 1);
}

TEST_F(PicturePassTest, UnreadableMarkersYieldNoPictures) {
  TaskOptions options;
  options.use_block_markers = true;
  CrawlTask& task = MakeTask(options);
  NoDownloads(task);
  AddMarker("img.site.test", "<p>", "</p>");
  ASSERT_TRUE(admin.Execute("DROP TABLE t_Block"));
  PicturePass(task, R"(<p><img src="1.jpg"></p>)");
  EXPECT_TRUE(Pictures().empty());
}

TEST_F(PicturePassTest, StopEndsTheScanBeforeTheNextLink) {
  CrawlTask& task = MakeTask();
  NoDownloads(task);
  task.Stop();
  PicturePass(task, R"(<img src="1.jpg">)");
  EXPECT_TRUE(Pictures().empty());
}

}  // namespace
}  // namespace vantrel::testing
