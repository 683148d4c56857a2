// Requests against real servers on 127.0.0.1 as the real web behaves: slow first bytes, answers
// that heal on a later attempt (503, 408, 429 with Retry-After, a reset), answers that never
// will (404, 410), a stop in the middle of a transfer, robots.txt, the user agent, the pause
// between two requests to one host, and whose fault a failure through a proxy is. Pages and
// pictures go through the same rules, so most cases run for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/connection_cache.h"
#include "net/page_fetcher.h"
#include "net/picture_fetch.h"
#include "net/robots_rules.h"
#include "support/fetch_policy_scope.h"
#include "support/local_http.h"
#include "support/scripted_server.h"

namespace vantrel {
namespace {

using testing::LocalHttpServer;
using testing::QuickFetchPolicy;
using testing::ScopedFetchPolicy;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The path of a request head ("GET /x HTTP/1.1" gives "/x").
std::string PathOf(const std::string& request) {
  const std::size_t start = request.find(' ');
  const std::size_t end = request.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return {};
  return request.substr(start + 1, end - start - 1);
}

class StringSink : public PictureBodySink {
 public:
  bool Append(const char* bytes, std::size_t length) override {
    bytes_.append(bytes, length);
    return true;
  }
  void SetDeclaredSize(std::int64_t) override {}
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  bool Restart() override {
    bytes_.clear();
    return true;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

enum class Kind { kPage, kPicture };

// One fetch of either kind through a task's cache, with what it reports.
struct Fetched {
  bool ok = false;  // a 200 answer with its body
  std::string body;
  FetchReport report;
  double seconds = 0;
};

Fetched FetchOne(Kind kind, const std::string& url, ConnectionCache& cache, const std::string& proxy = "",
                 const std::function<bool()>& stopped = [] { return false; }) {
  Fetched result;
  const auto start = Clock::now();
  if (kind == Kind::kPage) {
    FetchContext context;
    context.cache = &cache;
    context.stopped = stopped;
    const bool answered = FetchPageSource(proxy, url, result.body, context, nullptr, &result.report);
    result.ok = answered && result.report.failure == FetchFailure::kNone;
  } else {
    StringSink sink;
    result.ok = FetchPicture(proxy, url, cache, sink, PictureTimeLimits{}, stopped, &result.report) ==
                PictureFetchResult::kOk;
    result.body = sink.bytes();
  }
  result.seconds = SecondsSince(start);
  return result;
}

const char* Name(Kind kind) { return kind == Kind::kPage ? "page" : "picture"; }

class FetchRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(name);
  }
  ScopedFetchPolicy policy_{QuickFetchPolicy()};
};

// A name that does not resolve is looked up once per task: the task's other addresses on it fail
// at once with the same reason, without a lookup or another attempt. A host whose attempts keep
// timing out is given up after three in a row. Another task asks again.
TEST_F(FetchRetryTest, AHostThatDoesNotResolveOrKeepsTimingOutIsGivenUpForTheTask) {
  // A label longer than 63 bytes is refused by the resolver library before any query leaves the
  // machine (and .invalid is reserved besides), so no name server is ever asked.
  const std::string dead = "http://" + std::string(64, 'd') + ".gone.invalid";
  testing::SilentLocalServer silent;
  LocalHttpServer live([](httplib::Server& s) {
    s.Get("/p.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content("live", "image/jpeg"); });
  });
  // robots.txt, which would close both hosts at its own first failure, is not read here.
  FetchPolicy without_robots = QuickFetchPolicy();
  without_robots.robots = false;
  ScopedFetchPolicy no_robots{without_robots};
  for (const Kind kind : {Kind::kPage, Kind::kPicture}) {
    SCOPED_TRACE(Name(kind));
    ConnectionCache task;
    const Fetched first = FetchOne(kind, dead + "/a.jpg", task);
    EXPECT_EQ(first.report.failure, FetchFailure::kNoSuchHost);
    EXPECT_EQ(first.report.attempts, 1);
    const Fetched again = FetchOne(kind, dead + "/b.jpg", task);
    EXPECT_EQ(again.report.failure, FetchFailure::kNoSuchHost);
    EXPECT_EQ(again.report.attempts, 0);
    EXPECT_EQ(again.report.Reason(), first.report.Reason());
    EXPECT_TRUE(FetchOne(kind, live.Url("/p.jpg"), task).ok);
    ConnectionCache other_task;
    EXPECT_EQ(FetchOne(kind, dead + "/b.jpg", other_task).report.attempts, 1);

    const Fetched timed_out = FetchOne(kind, silent.BaseUrl() + "/a.jpg", task);
    EXPECT_EQ(timed_out.report.failure, FetchFailure::kTimeout);
    EXPECT_EQ(timed_out.report.attempts, 3);
    const Fetched after = FetchOne(kind, silent.BaseUrl() + "/b.jpg", task);
    EXPECT_EQ(after.report.failure, FetchFailure::kTimeout);
    EXPECT_EQ(after.report.attempts, 0);
    EXPECT_LT(after.seconds, 0.5);
  }
}

// Each case answers its attempts in turn (the last answer repeats): what may heal is tried again
// up to three times, what will not is asked for once.
TEST_F(FetchRetryTest, TriesAgainOnlyWhatMayHealAndHonoursRetryAfter) {
  struct Answer {
    int status;
    const char* retry_after;  // nullptr: none
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    int requests;
    FetchFailure failure;
    long status;
    double at_least;  // seconds
  };
  const std::vector<Case> cases = {
      {"503-503-200", {{503, nullptr}, {503, nullptr}, {200, nullptr}}, 3, FetchFailure::kNone, 200, 0.1},
      {"500-always", {{500, nullptr}}, 3, FetchFailure::kHttpStatus, 500, 0.1},
      {"408-200", {{408, nullptr}, {200, nullptr}}, 2, FetchFailure::kNone, 200, 0.0},
      {"429-after-1s", {{429, "1"}, {200, nullptr}}, 2, FetchFailure::kNone, 200, 0.95},
      {"503-after-2min", {{503, "120"}}, 1, FetchFailure::kHttpStatus, 503, 0.0},
      {"404", {{404, nullptr}}, 1, FetchFailure::kHttpStatus, 404, 0.0},
      {"410", {{410, nullptr}}, 1, FetchFailure::kHttpStatus, 410, 0.0},
      {"403", {{403, nullptr}}, 1, FetchFailure::kHttpStatus, 403, 0.0},
  };
  std::mutex mutex;
  std::map<std::string, int> seen;
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get(R"(/(page|picture)/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
      int n = 0;
      {
        std::lock_guard lock(mutex);
        n = ++seen[req.path];
      }
      for (const Case& c : cases) {
        if (req.matches[2] != c.name) continue;
        const Answer& a = c.answers[std::min<std::size_t>(n, c.answers.size()) - 1];
        res.status = a.status;
        if (a.retry_after != nullptr) res.set_header("Retry-After", a.retry_after);
        res.set_content(a.status == 200 ? "<html>ok</html>" : "<html>no</html>", "text/html");
      }
    });
  });
  for (Kind kind : {Kind::kPage, Kind::kPicture}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(kind)) + " " + c.name);
      ConnectionCache cache;
      const std::string path = std::string("/") + Name(kind) + "/" + c.name;
      const Fetched f = FetchOne(kind, server.Url(path), cache);
      EXPECT_EQ(f.ok, c.failure == FetchFailure::kNone);
      EXPECT_EQ(f.report.failure, c.failure) << f.report.Reason();
      EXPECT_EQ(f.report.http_status, c.status);
      EXPECT_EQ(f.report.attempts, c.requests);
      EXPECT_FALSE(f.report.proxy_failed);
      EXPECT_GE(f.seconds, c.at_least);
      EXPECT_LT(f.seconds, c.at_least + 2.0);
      std::lock_guard lock(mutex);
      EXPECT_EQ(seen[path], c.requests);
      if (c.failure == FetchFailure::kNone) {
        EXPECT_EQ(f.body, "<html>ok</html>");
      }
    }
  }
}

// Broken connections heal on the next attempt; the reason of one that never does is named.
TEST_F(FetchRetryTest, ResetsAndCutBodiesAreTriedAgainAndNamed) {
  std::mutex mutex;
  std::map<std::string, int> seen;
  ScriptedServer server([&](ScriptedServer&, int fd, const std::string& request) {
    const std::string path = PathOf(request);
    int n = 0;
    {
      std::lock_guard lock(mutex);
      n = ++seen[path];
    }
    const bool heals = path.find("heals") != std::string::npos;
    if (heals && n >= 2) {
      ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nGOOD");
    } else if (path.find("reset") != std::string::npos) {
      ScriptedServer::Reset(fd);
    } else {  // cut: a shorter body than declared
      ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
    }
  });
  struct Case {
    const char* path;
    bool ok;
    FetchFailure failure;
    int requests;
  };
  const Case cases[] = {
      {"/reset-heals", true, FetchFailure::kNone, 2},
      {"/cut-heals", true, FetchFailure::kNone, 2},
      {"/reset", false, FetchFailure::kReset, 3},
      {"/cut", false, FetchFailure::kCutShort, 3},
  };
  for (Kind kind : {Kind::kPage, Kind::kPicture}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(kind)) + " " + c.path);
      const std::string path = std::string(c.path) + (kind == Kind::kPage ? "/page" : "/picture");
      ConnectionCache cache;
      const Fetched f = FetchOne(kind, server.Url(path), cache);
      EXPECT_EQ(f.ok, c.ok);
      EXPECT_EQ(f.report.failure, c.failure) << f.report.Reason();
      if (c.ok) {
        EXPECT_EQ(f.body, "GOOD");
      }
      std::lock_guard lock(mutex);
      EXPECT_EQ(seen[path], c.requests);
    }
  }
}

// A server that takes two seconds before its first byte is slow, not dead: with the defaults,
// the page and the picture arrive.
TEST_F(FetchRetryTest, SlowFirstBytesArriveWithTheDefaults) {
  ScopedFetchPolicy defaults{FetchPolicy{}};
  ScriptedServer server([](ScriptedServer& s, int fd, const std::string&) {
    if (!s.Wait(2000ms)) return;
    ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n<p>slow</p>");
  });
  for (Kind kind : {Kind::kPage, Kind::kPicture}) {
    SCOPED_TRACE(Name(kind));
    ConnectionCache cache;
    const Fetched f = FetchOne(kind, server.Url("/slow"), cache);
    EXPECT_TRUE(f.ok) << f.report.Reason();
    EXPECT_EQ(f.body, "<p>slow</");
    EXPECT_EQ(f.report.attempts, 1);
    EXPECT_GE(f.seconds, 1.9);
  }
}

// A stop ends a transfer within a second, wherever it is: in a body that drips, waiting for a
// first byte, or in the pause before another attempt.
TEST_F(FetchRetryTest, AStopEndsTheTransferWithinASecond) {
  ScopedFetchPolicy patient{FetchPolicy{}};  // the defaults: nothing ends these by itself soon
  ScriptedServer server([](ScriptedServer& s, int fd, const std::string& request) {
    const std::string path = PathOf(request);
    if (path == "/robots.txt") {
      // No file: a busy one would keep the host out before anything is asked for.
      ScriptedServer::Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    } else if (path.rfind("/drip", 0) == 0) {
      ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
      while (ScriptedServer::Send(fd, "x") && s.Wait(300ms)) {
      }
    } else if (path.rfind("/silent", 0) == 0) {
      s.Wait(30s);
    } else {
      ScriptedServer::Send(fd, "HTTP/1.1 503 Busy\r\nRetry-After: 50\r\nContent-Length: 0\r\n\r\n");
    }
  });
  for (Kind kind : {Kind::kPage, Kind::kPicture}) {
    for (const char* path : {"/drip", "/silent", "/busy"}) {
      SCOPED_TRACE(std::string(Name(kind)) + " " + path);
      std::atomic<bool> stop{false};
      std::thread stopper([&] {
        std::this_thread::sleep_for(500ms);
        stop = true;
      });
      ConnectionCache cache;
      const Fetched f = FetchOne(kind, server.Url(path), cache, "", [&] { return stop.load(); });
      stopper.join();
      EXPECT_FALSE(f.ok);
      EXPECT_EQ(f.report.failure, FetchFailure::kStopped) << f.report.Reason();
      EXPECT_LT(f.seconds, 1.5);
    }
  }
}

TEST(RobotsRulesTest, TheLongestMatchingRuleOfTheCrawlersGroupDecides) {
  const std::string text =
      "# comment\n"
      "User-agent: other-bot\n"
      "Disallow: /\n"
      "\n"
      "User-agent: *\n"
      "Disallow: /private/\n"
      "Allow: /private/open/\n"
      "Disallow: /*.gif$\n"
      "Disallow: /tmp   # trailing comment\n"
      "Disallow:\n"
      "Sitemap: http://example.com/sitemap.xml\n";
  const RobotsRules rules = RobotsRules::Parse(text, "vantrel-picture");
  const std::pair<const char*, bool> cases[] = {
      {"/", true},
      {"/index.html", true},
      {"/private/", false},
      {"/private/a.jpg", false},
      {"/private/open/a.jpg", true},
      {"/privateer", true},
      {"/a/b.gif", false},
      {"/a/b.gif?x=1", true},  // "$" anchors the end
      {"/tmp", false},
      {"/tmpfile.jpg", false},  // a rule is a prefix
      {"/x/tmp", true},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(rules.Allows(path), allowed) << path;

  // The crawler's own group wins over "*", whatever its order; its token ignores case.
  const RobotsRules own = RobotsRules::Parse(
      "User-agent: *\nDisallow:\n\nUser-Agent: Vantrel-Picture/2.0\nUser-agent: x\nDisallow: /\n", "vantrel-picture");
  EXPECT_FALSE(own.Allows("/anything"));
  EXPECT_TRUE(RobotsRules::Parse("", "vantrel-picture").Allows("/x"));
  EXPECT_TRUE(RobotsRules::Parse("<html>not a robots file</html>", "vantrel-picture").Allows("/x"));
  // Only a Disallow rule can keep an address out; an empty one disallows nothing.
  EXPECT_FALSE(rules.AllowsEverything());
  EXPECT_FALSE(own.AllowsEverything());
  EXPECT_TRUE(RobotsRules::Parse("", "vantrel-picture").AllowsEverything());
  EXPECT_TRUE(RobotsRules::Parse("User-agent: *\nDisallow:\nAllow: /a\n", "vantrel-picture").AllowsEverything());
  EXPECT_EQ(RobotsToken("vantrel-picture/1.2.3 (+extra)"), "vantrel-picture");
}

// Rules and paths meet in one percent-encoded form: UTF-8 rules match encoded requests, escapes
// match whatever the case of their hex digits, escaped unreserved characters are the characters.
TEST(RobotsRulesTest, EncodedAndUnencodedPathsMatchTheSameRules) {
  const RobotsRules rules = RobotsRules::Parse(
      "User-agent: *\nDisallow: /图片/\nDisallow: /%e6%96%87/\nDisallow: /%7Euser/\nDisallow: /a%2Fb\n"
      "Allow: /图片/公开/\n",
      "vantrel-picture");
  const struct {
    const char* path;
    bool allowed;
    const char* rule;  // the rule named when kept out
  } cases[] = {
      {"/%E5%9B%BE%E7%89%87/p.html", false, "Disallow: /图片/"},
      {"/%e5%9b%be%e7%89%87/p.html", false, "Disallow: /图片/"},
      {"/图片/p.jpg", false, "Disallow: /图片/"},
      {"/%E5%9B%BE%E7%89%87/%E5%85%AC%E5%BC%80/p.html", true, ""},
      {"/%E6%96%87/x", false, "Disallow: /%e6%96%87/"},
      {"/文/x", false, "Disallow: /%e6%96%87/"},
      {"/~user/x", false, "Disallow: /%7Euser/"},
      {"/%7euser/x", false, "Disallow: /%7Euser/"},
      {"/a%2fb", false, "Disallow: /a%2Fb"},
      {"/a/b", true, ""},  // an escaped "/" is not a "/"
      {"/%E5%9B%BE", true, ""},
  };
  for (const auto& c : cases) {
    std::string rule;
    EXPECT_EQ(rules.Allows(c.path, &rule), c.allowed) << c.path;
    EXPECT_EQ(rule, c.rule) << c.path;
  }
  const RobotsRules unreachable = RobotsRules::Unreachable("HTTP 503");
  EXPECT_FALSE(unreachable.AllowsEverything());
  EXPECT_FALSE(unreachable.Allows("/"));
}

// What the answer for robots.txt means: rules (2xx), none (4xx), or a host that cannot say what
// it allows (5xx, a time-out, a refused connection), from which nothing more is fetched; each
// read once per host and task. What a host that gave no answer at all keeps out is lost to it,
// with the reason, not disallowed.
TEST_F(FetchRetryTest, RobotsTxtAnswersDecideAsRfc9309Says) {
  std::atomic<int> robots_reads{0};
  std::atomic<int> status{200};
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.path != "/robots.txt") return res.set_content("<html>page</html>", "text/html");
      ++robots_reads;
      res.status = status.load();
      res.set_content("User-agent: *\nDisallow: /private/\n", "text/plain");
    });
  });
  ScriptedServer silent([](ScriptedServer& server, int, const std::string&) { server.Wait(5000ms); });
  const std::string dead = "http://" + testing::DeadLocalAddress();
  const struct {
    const char* name;
    int status;
    std::string base;
    bool public_allowed;
    bool unreachable;
    const char* rule;
    FetchFailure failure;  // of what was kept out: a rule's, or the failure of a host that gave no answer
  } cases[] = {
      {"rules", 200, server.BaseUrl(), true, false, "Disallow: /private/", FetchFailure::kRobots},
      {"no file", 404, server.BaseUrl(), true, false, "", FetchFailure::kNone},
      {"forbidden", 403, server.BaseUrl(), true, false, "", FetchFailure::kNone},
      {"server error", 503, server.BaseUrl(), false, true, "HTTP 503", FetchFailure::kRobots},
      {"another server error", 500, server.BaseUrl(), false, true, "HTTP 500", FetchFailure::kRobots},
      {"no answer", 200, silent.Url(""), false, true, "time-out", FetchFailure::kTimeout},
      {"refused", 200, dead, false, true, "could not connect", FetchFailure::kConnect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status = c.status;
    robots_reads = 0;
    ConnectionCache cache;
    const Fetched public_page = FetchOne(Kind::kPage, c.base + "/public/a.html", cache);
    EXPECT_EQ(public_page.ok, c.public_allowed);
    EXPECT_EQ(public_page.report.failure, c.public_allowed ? FetchFailure::kNone : c.failure);
    const Fetched private_picture = FetchOne(Kind::kPicture, c.base + "/private/p.jpg", cache);
    const bool kept_out = std::string(c.rule) != "";
    EXPECT_EQ(private_picture.report.failure, kept_out ? c.failure : FetchFailure::kNone);
    if (kept_out) {
      EXPECT_EQ(private_picture.report.attempts, 0);
      EXPECT_EQ(private_picture.report.robots.rule, c.rule);
      EXPECT_EQ(private_picture.report.robots.unreachable, c.unreachable);
      EXPECT_EQ(private_picture.report.robots.robots_url, c.base + "/robots.txt");
    }
    if (c.base == server.BaseUrl()) {
      EXPECT_EQ(robots_reads.load(), 1);
    }
  }
  // The silent server was asked for robots.txt only.
  for (const std::string& request : silent.requests()) EXPECT_EQ(PathOf(request), "/robots.txt");
}

// robots.txt is read once per host and task, with the crawler's user agent, and keeps pages and
// pictures out of what it disallows; without the policy's robots it is not read at all. The
// user agent of every request is the policy's.
TEST_F(FetchRetryTest, RobotsTxtIsReadOnceAndHonouredAndTheUserAgentIsSent) {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;  // path, user agent
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.emplace_back(req.path, req.get_header_value("User-Agent"));
      }
      if (req.path == "/robots.txt")
        res.set_content("User-agent: *\nDisallow: /private/\n", "text/plain");
      else
        res.set_content("<html>" + req.path + "</html>", "text/html");
    });
  });
  const auto seen_now = [&] {
    std::lock_guard lock(mutex);
    auto copy = seen;
    seen.clear();
    return copy;
  };
  using Seen = std::vector<std::pair<std::string, std::string>>;
  {
    ConnectionCache cache;
    EXPECT_FALSE(FetchOne(Kind::kPage, server.Url("/private/a.html"), cache).ok);
    const Fetched page = FetchOne(Kind::kPage, server.Url("/private/b.html"), cache);
    EXPECT_EQ(page.report.failure, FetchFailure::kRobots);
    EXPECT_EQ(page.report.attempts, 0);
    const Fetched picture = FetchOne(Kind::kPicture, server.Url("/private/p.jpg"), cache);
    EXPECT_EQ(picture.report.failure, FetchFailure::kRobots);
    EXPECT_TRUE(FetchOne(Kind::kPage, server.Url("/public/a.html"), cache).ok);
    EXPECT_TRUE(FetchOne(Kind::kPicture, server.Url("/public/p.jpg"), cache).ok);
    const std::string agent = DefaultUserAgent();
    EXPECT_EQ(seen_now(), (Seen{{"/robots.txt", agent}, {"/public/a.html", agent}, {"/public/p.jpg", agent}}));
  }
  {
    FetchPolicy policy = QuickFetchPolicy();
    policy.robots = false;
    policy.user_agent = "TestBot/9 (+http://127.0.0.1/bot)";
    ScopedFetchPolicy no_robots{policy};
    ConnectionCache cache;
    EXPECT_TRUE(FetchOne(Kind::kPage, server.Url("/private/a.html"), cache).ok);
    EXPECT_TRUE(FetchOne(Kind::kPicture, server.Url("/private/p.jpg"), cache).ok);
    EXPECT_EQ(seen_now(), (Seen{{"/private/a.html", policy.user_agent}, {"/private/p.jpg", policy.user_agent}}));
  }
  EXPECT_EQ(DefaultUserAgent().rfind("vantrel-picture/", 0), 0u);
  EXPECT_GT(DefaultUserAgent().size(), std::string("vantrel-picture/").size());
}

// With a wait, a task's requests to one host are that far apart; the first is not held back.
TEST_F(FetchRetryTest, WaitKeepsRequestsToOneHostApart) {
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        arrivals.push_back(Clock::now());
      }
      res.set_content("x", "text/html");
    });
  });
  FetchPolicy policy = QuickFetchPolicy();
  policy.wait = 400ms;
  policy.robots = false;
  ScopedFetchPolicy waiting{policy};
  ConnectionCache cache;
  const auto start = Clock::now();
  EXPECT_TRUE(FetchOne(Kind::kPage, server.Url("/1"), cache).ok);
  EXPECT_LT(SecondsSince(start), 0.3);
  EXPECT_TRUE(FetchOne(Kind::kPicture, server.Url("/2.jpg"), cache).ok);
  EXPECT_TRUE(FetchOne(Kind::kPage, server.Url("/3"), cache).ok);
  // Transfers of the task in flight at once keep the wait between each other too.
  std::vector<std::thread> together;
  std::atomic<int> fetched{0};
  for (const char* path : {"/4", "/5.jpg", "/6"}) {
    together.emplace_back([&, path] {
      const Kind kind = std::string(path).ends_with(".jpg") ? Kind::kPicture : Kind::kPage;
      if (FetchOne(kind, server.Url(path), cache).ok) ++fetched;
    });
  }
  for (std::thread& thread : together) thread.join();
  EXPECT_EQ(fetched.load(), 3);
  std::lock_guard lock(mutex);
  ASSERT_EQ(arrivals.size(), 6u);
  std::sort(arrivals.begin(), arrivals.end());
  for (std::size_t i = 1; i < arrivals.size(); ++i)
    EXPECT_GE(arrivals[i] - arrivals[i - 1], 390ms) << i;
}

// Through a proxy, the site's own answer (a 404) is no fault of the proxy; a proxy that cannot be
// reached is, after its tries.
TEST_F(FetchRetryTest, OnlyTheProxysOwnFailuresBlameTheProxy) {
  LocalHttpServer server([](httplib::Server& s) {
    s.Get("/missing.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>no</html>", "text/html");
    });
  });
  testing::LocalProxy proxy;
  for (Kind kind : {Kind::kPage, Kind::kPicture}) {
    SCOPED_TRACE(Name(kind));
    ConnectionCache cache;
    const Fetched missing = FetchOne(kind, server.Url("/missing.jpg"), cache, proxy.Address());
    EXPECT_EQ(missing.report.failure, FetchFailure::kHttpStatus) << proxy.LogPath();
    EXPECT_EQ(missing.report.http_status, 404);
    EXPECT_FALSE(missing.report.proxy_failed);
    EXPECT_EQ(missing.report.attempts, 1);

    const Fetched dead = FetchOne(kind, server.Url("/missing.jpg"), cache, testing::DeadLocalAddress());
    EXPECT_TRUE(dead.report.proxy_failed) << dead.report.Reason();
    EXPECT_EQ(dead.report.failure, FetchFailure::kConnect);
    EXPECT_EQ(dead.report.attempts, 3);
  }
}

// Every reason a report gives has a Chinese form for the panel and messages; the English one
// stays the key scripts read.
TEST(ShownReasonTest, EveryReportReasonReadsInChinese) {
  for (int failure = static_cast<int>(FetchFailure::kNone); failure <= static_cast<int>(FetchFailure::kOther);
       ++failure) {
    FetchReport report;
    report.failure = static_cast<FetchFailure>(failure);
    report.http_status = 407;
    const std::string shown = ShownReason(report.Reason());
    SCOPED_TRACE(report.Reason());
    EXPECT_EQ(shown.rfind("（", 0), 0u) << shown;
    // Only names stay in letters: HTTP, TLS, the file robots.txt.
    std::string inside = shown.substr(3, shown.size() - 6);
    if (const std::size_t robots = inside.find("robots.txt"); robots != std::string::npos) inside.erase(robots, 10);
    EXPECT_EQ(inside.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << shown;
  }
  EXPECT_EQ(ShownReason("HTTP 404"), "（HTTP 404）");
  EXPECT_EQ(ShownReason("proxy failure (HTTP 407)"), "（代理服务器失败，HTTP 407）");
  EXPECT_EQ(ShownReason("not a picture"), "（不是图片）");
  EXPECT_EQ(ShownReason("something new"), "（something new）");
}

}  // namespace
}  // namespace vantrel
