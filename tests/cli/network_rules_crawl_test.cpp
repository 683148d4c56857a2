// The rules a crawl keeps with the servers it meets, seen from the built vantrel-crawl against
// sites on 127.0.0.1 that count what they are asked for: each address once a run, robots.txt as
// RFC 9309 reads it (with what it kept out counted and named), logins in page links dropped, and
// logins taken from a netrc file instead of the command line.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "crawl_database.h"
#include "final_table.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kExitUnfetched = 4;  // the exit status of a run that missed pages or pictures

// The paths a server was asked for, each with its count, and whether any request carried a login.
class Requests {
 public:
  void Add(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    ++counts_[req.path];
    if (req.has_header("Authorization")) logins_.push_back(req.path + " " + req.get_header_value("Authorization"));
  }
  int Count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  std::map<std::string, int> All() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  std::vector<std::string> Logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::vector<std::string> logins_;
};

class NetworkRulesCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  ChildResult Crawl(std::vector<std::string> options, const std::string& address) {
    std::vector<std::string> args = {"-C", work_.str()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(address);
    return RunCrawlCommand(args, runtime_.str(), capture_.str());
  }
  std::string LogText() const { return ReadFile(work_.path() / "log.log"); }
  fs::path Database() const { return work_.path() / "test.db"; }
  fs::path TaskFolder(int port) const { return work_.path() / ("127.0.0.1_" + std::to_string(port) + "_"); }

  TempDir work_, runtime_, capture_;
};

// How often `needle` stands in `text`.
int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Six pages fetched side by side (and the start page) all name one picture their server does
// not have; it is asked for once in the run, whichever page is recorded first and however soon
// its answer comes back.
TEST_F(NetworkRulesCrawl, AMissingPictureNamedByManyPagesIsAskedForOnce) {
  Requests requests;
  LocalHttpServer site([&requests](httplib::Server& s) {
    s.Get(R"(/(p\d\.html)?)", [&requests](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      std::string body = "<html><title>t</title><img src=\"/img/missing.png\">";
      if (req.path == "/")
        for (int n = 1; n <= 6; ++n) body += "<a href=\"/p" + std::to_string(n) + ".html\">p</a>";
      else
        body += "<img src=\"/img/own" + req.path.substr(2, 1) + ".jpg\"><a href=\"/p1.html\">again</a>";
      res.set_content(body + "</html>", "text/html");
    });
    s.Get(R"(/img/own\d\.jpg)", [&requests](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      res.set_content(AsJpeg("picture " + req.path), "image/jpeg");
    });
    s.set_error_handler([&requests](const httplib::Request& req, httplib::Response&) { requests.Add(req); });
  });
  const ChildResult result = Crawl({"-q", "--connections", "5", "--depth", "2"}, site.Url("/"));
  ASSERT_EQ(result.exit_status, kExitUnfetched) << result.out << result.err;  // a picture was not given
  EXPECT_EQ(requests.Count("/img/missing.png"), 1);
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(requests.Count("/p" + std::to_string(n) + ".html"), 1) << n;
    EXPECT_EQ(requests.Count("/img/own" + std::to_string(n) + ".jpg"), 1) << n;
  }
  EXPECT_EQ(TableField(result.out, site.Url("/"), "Unfetched"), "0/1");
  // Its row was taken back, so the next run asks again, once.
  ASSERT_EQ(Crawl({"-q", "--connections", "5", "--depth", "2"}, site.Url("/")).exit_status, kExitUnfetched);
  EXPECT_EQ(requests.Count("/img/missing.png"), 2);
}

// A site whose robots.txt keeps out a folder named in Chinese: its pages and pictures, linked in
// UTF-8 and in both cases of percent-encoding, are never asked for, are counted in the final
// table and the JSON document, and the rule is named once in the log (and with -v).
TEST_F(NetworkRulesCrawl, RobotsRulesMatchEncodedPathsAndWhatTheyKeepOutIsCountedAndNamed) {
  Requests requests;
  LocalHttpServer site([&requests](httplib::Server& s) {
    s.Get("/robots.txt", [&requests](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      res.set_content("User-agent: *\nDisallow: /图片/\n", "text/plain");
    });
    s.Get("/", [&requests](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      res.set_content("<html><title>t</title>"
                      "<a href=\"/%E5%9B%BE%E7%89%87/upper.html\">a</a>"
                      "<a href=\"/%e5%9b%be%e7%89%87/lower.html\">b</a>"
                      "<a href=\"/图片/plain.html\">c</a>"
                      "<a href=\"/open.html\">d</a>"
                      "<img src=\"/图片/kept-out.jpg\"><img src=\"/img/in.jpg\"></html>",
                      "text/html");
    });
    s.Get("/open.html", [&requests](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      res.set_content("<html><title>open</title></html>", "text/html");
    });
    s.Get("/img/in.jpg", [&requests](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      res.set_content(AsJpeg("in"), "image/jpeg");
    });
    s.set_error_handler([&requests](const httplib::Request& req, httplib::Response&) { requests.Add(req); });
  });
  const ChildResult result = Crawl({"-v", "--depth", "2"}, site.Url("/"));
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(requests.All(), (std::map<std::string, int>{
                                {"/", 1}, {"/robots.txt", 1}, {"/open.html", 1}, {"/img/in.jpg", 1}}));
  EXPECT_EQ(TableField(result.out, site.Url("/"), "Robots"), "4");
  EXPECT_EQ(TableField(result.out, site.Url("/"), "Pictures"), "1");  // the columns before it stay
  const std::string log = LogText();
  const std::string named = "Disallow: /图片/";
  EXPECT_EQ(Occurrences(log, named), 1) << log;
  EXPECT_NE(log.find(site.Url("/robots.txt")), std::string::npos) << log;
  EXPECT_NE(result.err.find(named), std::string::npos) << result.err;

  fs::remove(Database());
  const ChildResult json = Crawl({"-q", "--json", "--depth", "2"}, site.Url("/"));
  ASSERT_EQ(json.exit_status, 0) << json.out << json.err;
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["tasks"][0]["robots_excluded"], 4);
}

// A robots.txt that answers 5xx, or never answers: the start address is still fetched, nothing
// else of the host is, and one line says why. What a 5xx kept out counts as kept out by robots.txt;
// what a host that never answered kept out is lost to it, with the reason.
TEST_F(NetworkRulesCrawl, AnUnreadableRobotsTxtKeepsTheRestOfTheHostOut) {
  const struct {
    const char* name;
    int status;          // of robots.txt
    bool silent;         // robots.txt never answers
    const char* reason;  // in the log line
    const char* robots;  // the final table's columns
    const char* unfetched;
    int exit_status;
  } cases[] = {
      {"server error", 503, false, "HTTP 503", "3", "0/0", 0},
      {"no answer", 200, true, "超时", "0", "2/1", kExitUnfetched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Requests requests;
    std::atomic<bool> gone{false};
    LocalHttpServer site([&](httplib::Server& s) {
      s.Get("/robots.txt", [&](const httplib::Request& req, httplib::Response& res) {
        requests.Add(req);
        for (int i = 0; c.silent && i < 60 && !gone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.status = c.status;
        res.set_content("User-agent: *\nDisallow:\n", "text/plain");
      });
      s.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        requests.Add(req);
        res.set_content("<html><title>t</title><a href=\"/a.html\">a</a><a href=\"/b.html\">b</a>"
                        "<img src=\"/img/x.jpg\"></html>",
                        "text/html");
      });
      // Also called after a handler that answered 4xx or 5xx: robots.txt is counted there already.
      s.set_error_handler([&requests](const httplib::Request& req, httplib::Response&) {
        if (req.path != "/robots.txt") requests.Add(req);
      });
    });
    const ChildResult result = Crawl({"-v", "--timeout", "1", "--depth", "2"}, site.Url("/"));
    gone = true;
    ASSERT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    EXPECT_EQ(requests.All(), (std::map<std::string, int>{{"/", 1}, {"/robots.txt", 1}}));
    EXPECT_EQ(TableField(result.out, site.Url("/"), "Robots"), c.robots);
    EXPECT_EQ(TableField(result.out, site.Url("/"), "Unfetched"), c.unfetched);
    const std::string line = std::string("robots.txt 无法读取（") + c.reason + "）";
    EXPECT_EQ(Occurrences(LogText(), line), 1) << LogText();
    EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    fs::remove(Database());
    fs::remove(work_.path() / "log.log");
  }
}

// Logins written into the addresses of a page are not the crawler's: the page and the picture
// are fetched without them and recorded, logged and printed without them.
TEST_F(NetworkRulesCrawl, LoginsInPageLinksAreDroppedBeforeAnythingSeesThem) {
  Requests requests;
  LocalHttpServer site([&requests](httplib::Server& s) {
    s.Get("/", [&requests, &s](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      (void)s;
      const std::string host = req.get_header_value("Host");
      res.set_content("<html><title>t</title><a href=\"http://bob:secret@" + host + "/p.html\">p</a>"
                      "<img src=\"//carol:hunter2@" + host + "/img/a.jpg\"></html>",
                      "text/html");
    });
    s.Get("/p.html", [&requests](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      res.set_content("<html><title>p</title></html>", "text/html");
    });
    s.Get("/img/a.jpg", [&requests](const httplib::Request& req, httplib::Response& res) {
      requests.Add(req);
      res.set_content(AsJpeg("a"), "image/jpeg");
    });
  });
  const ChildResult result = Crawl({"-v", "--depth", "2"}, site.Url("/"));
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(requests.Count("/p.html"), 1);
  EXPECT_EQ(requests.Count("/img/a.jpg"), 1);
  EXPECT_TRUE(requests.Logins().empty()) << requests.Logins()[0];
  EXPECT_EQ(QueryColumn(Database(), "SELECT Url FROM t_Url ORDER BY ID"),
            (std::vector<std::string>{site.Url("/"), site.Url("/p.html")}));
  EXPECT_EQ(QueryColumn(Database(), "SELECT Picture FROM t_Picture"), std::vector<std::string>{site.Url("/img/a.jpg")});
  for (const char* secret : {"secret", "hunter2", "bob:", "carol:"}) {
    EXPECT_EQ(LogText().find(secret), std::string::npos) << secret;
    EXPECT_EQ(result.err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(result.out.find(secret), std::string::npos) << secret;
  }
}

constexpr char kNetrcAuth[] = "Basic YWxpY2U6UzNjcmV0UHc=";  // alice:S3cretPw

// A site behind a login, crawled with the login in a netrc file: --netrc-file FILE, or --netrc
// for ~/.netrc. Without either, the site stays shut.
TEST_F(NetworkRulesCrawl, ALoginCanComeFromANetrcFile) {
  LocalHttpServer site([](httplib::Server& s) {
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") == kNetrcAuth) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"pictures\"");
      return httplib::Server::HandlerResponse::Handled;
    });
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>t</title><img src=\"/img/1.jpg\"></html>", "text/html");
    });
    s.Get("/img/1.jpg",
          [](const httplib::Request&, httplib::Response& res) { res.set_content(AsJpeg("1"), "image/jpeg"); });
  });
  TempDir home;
  const std::string netrc = "machine 127.0.0.1\n  login alice\n  password S3cretPw\n";
  std::ofstream(home.path() / ".netrc") << netrc;
  fs::permissions(home.path() / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(work_.path() / "logins") << netrc;
  const fs::path picture = TaskFolder(site.port()) / "其他" / "_img_1.jpg";

  EXPECT_NE(Crawl({"-q"}, site.Url("/")).exit_status, 0);
  EXPECT_FALSE(fs::exists(picture));
  fs::remove(Database());

  ChildResult result = Crawl({"-q", "--netrc-file", (work_.path() / "logins").string()}, site.Url("/"));
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(picture));
  fs::remove_all(TaskFolder(site.port()));
  fs::remove(Database());

  // The child inherits HOME; no thread of this process reads the environment meanwhile.
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  setenv("HOME", home.str().c_str(), 1);
  result = Crawl({"-q", "--netrc"}, site.Url("/"));
  if (old_home != nullptr) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(picture));
  EXPECT_EQ(ReadFile(work_.path() / "log.log").find("S3cretPw"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
