// A start address with a user name and password: the login opens every page and picture of the
// site, and is written nowhere: not in the database, log.log, the save tree (names or files) or
// anything the program prints.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crawl_database.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "S3cretPw";
constexpr char kBasicAuth[] = "Basic YWxpY2U6UzNjcmV0UHc=";  // alice:S3cretPw

TEST(LoginCrawl, TheLoginOpensTheSiteAndIsWrittenNowhere) {
  TempDir work, runtime, capture;
  std::ofstream(work.path() / "SQL_Config.ini")
      << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=true\n";
  // A picture on another site (another port): the login is not for it.
  std::atomic<int> other_site_logins{0};
  LocalHttpServer other([&other_site_logins](httplib::Server& s) {
    s.Get("/x.jpg", [&other_site_logins](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Authorization")) ++other_site_logins;
      res.set_content(AsJpeg("other picture"), "image/jpeg");
    });
  });
  LocalHttpServer site([&other](httplib::Server& s) {
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") == kBasicAuth) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"pictures\"");
      return httplib::Server::HandlerResponse::Handled;
    });
    const std::string other_picture = other.Url("/x.jpg");
    s.Get("/", [other_picture](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>Home</title><a href=\"/a.html\">a</a><img src=\"/img/1.jpg\">"
                      "<img src=\"" + other_picture + "\"></html>",
                      "text/html");
    });
    s.Get("/a.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>A</title><img src=\"/img/2.jpg\"></html>", "text/html");
    });
    s.Get(R"(/img/(\d)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(AsJpeg("picture " + req.matches[1].str()), "image/jpeg");
    });
  });
  const std::string address = "http://alice:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(site.port()) + "/";
  const ChildResult result =
      RunCrawlCommand({"-C", work.str(), "--console", "--depth", "2", address}, runtime.str(), capture.str());
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  // The login was sent, so the sub-page and both of the site's pictures came.
  const fs::path task = work.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_");
  EXPECT_TRUE(fs::exists(task / "其他" / "_img_1.jpg"));
  EXPECT_TRUE(fs::exists(task / "其他" / "_img_2.jpg"));
  EXPECT_EQ(QueryOne(work.path() / "test.db", "SELECT COUNT(*) FROM t_Url"), "2");
  EXPECT_EQ(QueryColumn(work.path() / "test.db", "SELECT RootUrl FROM t_Url WHERE Depth = 1"),
            std::vector<std::string>{site.Url("/")});
  EXPECT_EQ(other_site_logins.load(), 0);
  EXPECT_NE(result.out.find(site.Url("/")), std::string::npos) << result.out;  // the final table

  // Nothing the program wrote or printed holds the password.
  EXPECT_EQ(result.out.find(kPassword), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find(kPassword), std::string::npos) << result.err;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
    EXPECT_EQ(entry.path().string().find(kPassword), std::string::npos) << entry.path();
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(ReadFile(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
  EXPECT_GE(files, 4);  // the configuration, the database, log.log, the pictures
  struct stat st;
  ASSERT_EQ(stat((work.path() / "log.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(work.path() / "log.log").find(site.Url("/")), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
