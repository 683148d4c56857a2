// Pages in every encoding and links in every script, crawled by the built program: keyword
// categories work whatever the page's encoding, and picture and page names outside GBK are
// requested as their UTF-8 bytes and saved under their readable names.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crawl_database.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

class EncodingCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", work_.str()});
    return RunCrawlCommand(args, runtime_.str(), capture_.str());
  }
  static std::set<std::string> FilesUnder(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), dir).string());
    return names;
  }
  fs::path TaskFolder(const LocalHttpServer& site) const {
    return work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_");
  }

  TempDir work_, runtime_, capture_;
};

void ServePage(httplib::Server& s, const std::string& path, const std::string& body, const std::string& type) {
  s.Get(path, [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
}

TEST_F(EncodingCrawl, KeywordCategoriesHoldForEveryEncoding) {
  ASSERT_EQ(Run({"keywords", "add", "风景"}).exit_status, 0);
  ASSERT_EQ(Run({"keywords", "add", "风景", "山水"}).exit_status, 0);
  struct Page {
    const char* path;
    std::string head;
    std::string title;  // bytes as the page sends them
    const char* type;
  };
  const std::string utf8 = "山水之美";
  const Page pages[] = {
      {"/header.html", "", utf8, "text/html; charset=utf-8"},
      {"/single.html", "<meta charset='utf-8'>", utf8, "text/html"},
      {"/bare.html", "<meta charset=utf8>", utf8, "text/html"},
      {"/double.html", "<meta charset=\"utf-8\">", utf8, "text/html"},
      {"/gbk.html", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">",
       "\xC9\xBD\xCB\xAE\xD6\xAE\xC3\xC0", "text/html"},
      {"/big5.html", "", "\xA4\x73\xA4\xF4\xA4\xA7\xAC\xFC", "text/html; charset=big5"},
      {"/sjis.html", "<meta charset=\"Shift_JIS\">", "\x8E\x52\x90\x85\x94\x56\x94\xFC", "text/html"},
  };
  LocalHttpServer site([&](httplib::Server& s) {
    std::string links;
    for (std::size_t i = 0; i < std::size(pages); ++i) {
      links += "<a href=\"" + std::string(pages[i].path) + "\">p</a>";
      ServePage(s, pages[i].path,
                "<html><head>" + pages[i].head + "<title>" + pages[i].title + "</title></head><body><img src=\"/p/" +
                    std::to_string(i) + ".jpg\"></body></html>",
                pages[i].type);
    }
    ServePage(s, "/", "<html><head><title>docs &mdash; 首页</title></head><body>" + links + "</body></html>",
              "text/html; charset=utf-8");
    s.Get(R"(/p/(\d+)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(AsJpeg("picture " + req.matches[1].str()), "image/jpeg");
    });
  });
  const ChildResult result = Run({"--depth", "2", "--json", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  std::set<std::string> expected;
  for (std::size_t i = 0; i < std::size(pages); ++i) expected.insert("风景/_p_" + std::to_string(i) + ".jpg");
  EXPECT_EQ(FilesUnder(TaskFolder(site)), expected);
  // The start page's title as people read it.
  EXPECT_NE(result.out.find("\"title\": \"docs — 首页\""), std::string::npos) << result.out;
}

TEST_F(EncodingCrawl, NamesOutsideGbkAreRequestedAsUtf8AndSavedReadably) {
  const std::string korean = "한국", emoji = "😀", combining = "e\xCC\x81";  // e + COMBINING ACUTE
  std::mutex mutex;
  std::set<std::string> requested;  // as the server decoded the request's path
  LocalHttpServer site([&](httplib::Server& s) {
    s.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex);
      requested.insert(req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // The link to the sub-page is declared UTF-8 in the page, the sub-page's only in its header.
    ServePage(s, "/",
              "<html><head><meta charset=\"utf-8\"><title>t</title></head><body><a href=\"/페이지.html\">k</a>"
              "<img src=\"/img/" + korean + ".jpg\"><img src=\"/img/" + emoji + ".jpg\">"
              "<img src=\"/img/%E4%B8%AD.jpg\"></body></html>",
              "text/html");
    ServePage(s, "/페이지.html",
              "<html><title>sub</title><img src=\"/img/" + combining + ".jpg\"></html>",
              "text/html; charset=UTF-8");
    s.Get(R"(/img/(.+)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(AsJpeg("picture " + req.matches[1].str()), "image/jpeg");
    });
  });
  const ChildResult result = Run({"--depth", "2", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  const std::set<std::string> wanted = {"/", "/페이지.html", "/img/한국.jpg", "/img/😀.jpg", "/img/中.jpg",
                                        "/img/" + combining + ".jpg"};
  for (const std::string& path : wanted) EXPECT_EQ(requested.count(path), 1u) << path;
  EXPECT_EQ(FilesUnder(TaskFolder(site)),
            (std::set<std::string>{"其他/_img_한국.jpg", "其他/_img_😀.jpg", "其他/_img_%E4%B8%AD.jpg",
                                   "其他/_img_" + combining + ".jpg"}));
  // The readable address is what the database keeps.
  EXPECT_EQ(QueryOne(work_.path() / "test.db", "SELECT COUNT(*) FROM t_Url WHERE Url LIKE '%페이지.html'"), "1");
}

// Real documentation nobody here wrote: a chapter of a Chinese manual as it ships (UTF-8, declared
// in an http-equiv meta), and the next chapter as a GBK site would serve it (the same page in
// GB18030 bytes, declared gb2312). Each page's pictures go to the category its title names.
TEST_F(EncodingCrawl, RealChineseDocumentationInUtf8AndInGbk) {
  const fs::path docs = "/usr/share/debian-reference";  // debian-reference-zh-cn
  ASSERT_TRUE(fs::exists(docs / "ch01.zh-cn.html")) << "the test needs debian-reference-zh-cn";
  TempDir site_dir;
  fs::copy(docs / "ch01.zh-cn.html", site_dir.path() / "ch01.html");
  fs::copy(docs / "images", site_dir.path() / "images", fs::copy_options::recursive);
  const std::string gbk_page = (site_dir.path() / "ch02.html").string();
  const std::string convert = "sed 's/charset=UTF-8/charset=gb2312/' '" + (docs / "ch02.zh-cn.html").string() +
                              "' | iconv -f UTF-8 -t GB18030 > '" + gbk_page + "'";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  LocalHttpServer site([&](httplib::Server& s) { s.set_mount_point("/", site_dir.str()); });

  // One crawl a page, each with its own database (a picture both pages show is saved once).
  for (const auto& [page, category] : {std::pair<std::string, std::string>{"/ch01.html", "教程"},
                                       {"/ch02.html", "软件包"}}) {
    SCOPED_TRACE(page);
    fs::remove(work_.path() / "test.db");
    ASSERT_EQ(Run({"keywords", "add", "教程"}).exit_status, 0);
    ASSERT_EQ(Run({"keywords", "add", "教程", "教程"}).exit_status, 0);
    ASSERT_EQ(Run({"keywords", "add", "软件包"}).exit_status, 0);
    ASSERT_EQ(Run({"keywords", "add", "软件包", "软件包管理"}).exit_status, 0);
    const ChildResult result = Run({"--depth", "1", "--json", site.Url(page)});
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    const std::set<std::string> files = FilesUnder(TaskFolder(site).string() + page.substr(1));
    ASSERT_FALSE(files.empty()) << result.out << result.err;
    for (const std::string& file : files) EXPECT_EQ(file.rfind(category + "/", 0), 0u) << file;
  }
}

}  // namespace
}  // namespace vantrel::testing
