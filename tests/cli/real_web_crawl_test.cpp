// vantrel-crawl against servers that behave as ordinary web servers do: slow to answer, busy for
// a moment, guarded by robots.txt, reached through proxies; and stopped by a signal while a
// start page drips in.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "support/local_http.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string PictureBytes(const std::string& name) { return "\x89PNG\r\n\x1a\n picture " + name; }

// What a site saw: each request's path, user agent and whether it came through a proxy.
struct Request {
  std::string path;
  std::string agent;
  bool via_proxy;
};

class RealWebCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", work_.str()});
    return args;
  }
  ChildResult Run(std::vector<std::string> args) { return RunCrawlCommand(Args(std::move(args)), runtime_.str(), capture_.str()); }
  std::set<std::string> Pictures(int port) {
    std::set<std::string> names;
    const fs::path dir = work_.path() / ("127.0.0.1_" + std::to_string(port) + "_");
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    return names;
  }
  // Serves every path through `answer`, noting each request first.
  void Note(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.path, req.get_header_value("User-Agent"), req.has_header("Via")});
  }
  std::vector<Request> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool Asked(const std::string& path) {
    for (const Request& r : Requests())
      if (r.path == path) return true;
    return false;
  }

  TempDir work_, runtime_, capture_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

// A sub-page that takes 2.5 s before its first byte, a picture that takes 2 s, and a picture
// whose server is busy once (503 with Retry-After: 1): every picture is saved, and the run ends
// with status 0.
TEST_F(RealWebCrawl, SlowAndBusyServersStillGiveEveryPicture) {
  std::atomic<int> busy_asked{0};
  LocalHttpServer site([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      Note(req);
      if (req.path == "/") {
        res.set_content("<html><title>home</title><a href=\"/sub.html\">s</a><img src=\"/a.jpg\"></html>", "text/html");
      } else if (req.path == "/sub.html") {
        std::this_thread::sleep_for(2500ms);
        res.set_content("<html><title>sub</title><img src=\"/slow.jpg\"><img src=\"/busy.jpg\"></html>", "text/html");
      } else if (req.path == "/slow.jpg") {
        std::this_thread::sleep_for(2000ms);
        res.set_content(PictureBytes("slow"), "image/jpeg");
      } else if (req.path == "/busy.jpg" && ++busy_asked == 1) {
        res.status = 503;
        res.set_header("Retry-After", "1");
        res.set_content("busy", "text/plain");
      } else if (req.path == "/a.jpg" || req.path == "/busy.jpg") {
        res.set_content(PictureBytes(req.path), "image/jpeg");
      } else {
        res.status = 404;
      }
    });
  });
  const auto start = Clock::now();
  const ChildResult result = Run({"-q", "--depth", "2", site.Url("/")});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(Pictures(site.port()), (std::set<std::string>{"_a.jpg", "_slow.jpg", "_busy.jpg"})) << result.out;
  EXPECT_EQ(busy_asked.load(), 2);
  EXPECT_LT(Clock::now() - start, 30s);
}

// robots.txt is read once and keeps the crawl out of the folder it disallows, for pages and
// pictures; --no-robots ignores it. Every request names the crawler, or what --user-agent says.
TEST_F(RealWebCrawl, RobotsTxtAndTheUserAgent) {
  LocalHttpServer site([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      Note(req);
      if (req.path == "/robots.txt") {
        res.set_content("User-agent: *\nDisallow: /private/\n", "text/plain");
      } else if (req.path == "/" || req.path == "/open.html" || req.path == "/private/p.html") {
        res.set_content("<html><title>t</title><a href=\"/open.html\">o</a><a href=\"/private/p.html\">p</a>"
                        "<img src=\"/open.jpg\"><img src=\"/private/x.jpg\"></html>",
                        "text/html");
      } else {
        res.set_content(PictureBytes(req.path), "image/jpeg");
      }
    });
  });
  struct Case {
    std::vector<std::string> options;
    bool private_asked;
    std::string agent;
  };
  const Case cases[] = {
      {{}, false, "vantrel-picture/" VANTREL_VERSION},
      {{"--no-robots", "--user-agent", "MyBot/2.0 (+http://127.0.0.1/bot)"}, true, "MyBot/2.0 (+http://127.0.0.1/bot)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    {
      std::lock_guard lock(mutex_);
      requests_.clear();
    }
    TempDir work;  // a fresh folder and database for each run
    std::ofstream(work.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
    std::vector<std::string> args = {"-C", work.str(), "-q", "--depth", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(site.Url("/"));
    const ChildResult result = RunCrawlCommand(args, runtime_.str(), capture_.str());
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(Asked("/private/p.html"), c.private_asked);
    EXPECT_EQ(Asked("/private/x.jpg"), c.private_asked);
    EXPECT_TRUE(Asked("/open.html"));
    EXPECT_TRUE(Asked("/open.jpg"));
    int robots_reads = 0;
    for (const Request& r : Requests()) {
      EXPECT_EQ(r.agent, c.agent) << r.path;
      robots_reads += r.path == "/robots.txt";
    }
    EXPECT_EQ(robots_reads, c.private_asked ? 0 : 1);
  }
}

// With proxies from the list, a picture the site does not have (404) is the site's answer: no
// proxy is given up, nothing goes direct, and the run ends normally.
TEST_F(RealWebCrawl, AMissingPictureThroughTheProxyPoolNeverGoesDirect) {
  LocalHttpServer site([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      Note(req);
      if (req.path == "/") {
        res.set_content("<html><title>t</title><img src=\"/missing.jpg\"><img src=\"/ok.jpg\"></html>", "text/html");
      } else if (req.path == "/ok.jpg") {
        res.set_content(PictureBytes("ok"), "image/jpeg");
      } else {
        res.status = 404;
        res.set_content("<html>not here</html>", "text/html");
      }
    });
  });
  LocalProxy first, second, third;
  std::ofstream(work_.path() / "ProxyServer.txt")
      << first.Address() << "\n" << second.Address() << "\n" << third.Address() << "\n";
  const ChildResult result = Run({"--depth", "1", "--proxy-list", site.Url("/")});
  // A missing picture may be counted as a failed download; nothing else went wrong.
  EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 4) << result.out << result.err;
  EXPECT_EQ(result.out.find("代理池中代理均无效"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("代理池中代理均无效"), std::string::npos) << result.err;
  EXPECT_EQ(Pictures(site.port()), (std::set<std::string>{"_ok.jpg"}));
  ASSERT_FALSE(Requests().empty());
  for (const Request& r : Requests()) EXPECT_TRUE(r.via_proxy) << r.path << " came directly";
}

// A typed-in proxy that is down ends the run after its tries: the start page is asked for
// through it, so the site is never reached directly, and the address counts as refused.
TEST_F(RealWebCrawl, ADeadTypedProxyEndsTheRun) {
  LocalHttpServer site([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      Note(req);
      res.set_content("<html><title>t</title></html>", "text/html");
    });
  });
  const auto start = Clock::now();
  const ChildResult result = Run({"-q", "--tries", "2", "--timeout", "1", "--proxy", DeadLocalAddress(), site.Url("/")});
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(Requests().empty());
}

// SIGTERM or SIGINT while the start page drips in ends the run within two seconds, with the
// status the shell expects of the signal, which the JSON document gives too.
TEST_F(RealWebCrawl, ASignalDuringADripFedStartPageEndsTheRunAtOnce) {
  ScriptedServer server([](ScriptedServer& s, int fd, const std::string&) {
    ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<html>");
    while (ScriptedServer::Send(fd, "x") && s.Wait(200ms)) {
    }
  });
  for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
    SCOPED_TRACE(signal);
    TempDir capture;
    ChildProcess crawl(VANTREL_CRAWL_PATH, Args({"-q", "--json", server.Url("/")}), runtime_.str(), capture.str());
    const int before = server.connections();
    for (int i = 0; i < 500 && server.connections() == before; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);  // well into the drip
    const auto signalled = Clock::now();
    crawl.Signal(signal);
    const ChildResult result = crawl.Wait(10s);
    EXPECT_EQ(result.exit_status, status) << result.out << result.err;
    EXPECT_LT(Clock::now() - signalled, 2s);
    EXPECT_EQ(nlohmann::json::parse(result.out).at("exit_status"), status) << result.out;
  }
}

}  // namespace
}  // namespace vantrel::testing
