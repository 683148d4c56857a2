// Page fetching against real servers on 127.0.0.1: results per status, the line and encoding
// rules of the page text, the size gate, time-outs, and proxies (a real tinyproxy).
#include "net/page_fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fetch_policy_scope.h"
#include "support/local_http.h"
#include "net/connection_cache.h"
#include "support/test_support.h"

namespace vantrel {
namespace {

// "/<i>", built by appending: GCC 12 at -O3 reports a false -Wrestrict inside
// operator+(const char*, std::string&&).
std::string PathOf(std::size_t i) {
  std::string path = "/";
  path += std::to_string(i);
  return path;
}

using testing::DeadLocalAddress;
using testing::LocalHttpServer;
using testing::LocalProxy;
using testing::ScopedEnv;
using testing::SilentLocalServer;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class PageFetcherTest : public ::testing::Test {
 protected:
  // The machine's own proxy settings must not reroute the loopback requests of these tests.
  ScopedEnv http_proxy_{"http_proxy", nullptr};
  ScopedEnv https_proxy_{"https_proxy", nullptr};
  ScopedEnv all_proxy_{"all_proxy", nullptr};
  ScopedEnv https_proxy_upper_{"HTTPS_PROXY", nullptr};
  ScopedEnv all_proxy_upper_{"ALL_PROXY", nullptr};
  ScopedEnv no_proxy_{"no_proxy", nullptr};
  ScopedEnv no_proxy_upper_{"NO_PROXY", nullptr};
  // One second to connect and of silence, three attempts 50 ms apart, so failures show quickly.
  testing::ScopedFetchPolicy policy_{testing::QuickFetchPolicy()};
};

void Serve(httplib::Server& s, const std::string& path, const std::string& body,
           const std::string& content_type = "text/html") {
  s.Get(path, [body, content_type](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, content_type);
  });
}

// Fetches through a task's cache go over one kept connection; every request still carries the
// page user agent, and a fetch that ends its connection (a refused status, a failed server)
// leaves the next fetch working on a new one.
TEST_F(PageFetcherTest, FetchesThroughACacheReuseTheConnection) {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> seen;  // remote port, user agent per request
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get(R"(/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.emplace_back(req.remote_port, req.get_header_value("User-Agent"));
      }
      if (req.matches[1] == "missing") res.status = 404;
      res.set_content("<title>" + std::string(req.matches[1]) + "</title>", "text/html");
    });
  });
  ConnectionCache cache;
  struct Step {
    const char* path;
    bool result;
    const char* source;
  } steps[] = {{"/a", true, "<title>a</title>"},
               {"/b", true, "<title>b</title>"},
               {"/missing", true, ""},
               {"/c", true, "<title>c</title>"}};
  for (const Step& step : steps) {
    std::string source;
    EXPECT_EQ(FetchPageSource("", server.Url(step.path), source, cache), step.result) << step.path;
    EXPECT_EQ(source, step.source) << step.path;
  }
  std::string source;
  EXPECT_FALSE(FetchPageSource("", "http://" + DeadLocalAddress() + "/", source, cache));
  EXPECT_TRUE(FetchPageSource("", server.Url("/d"), source, cache));
  EXPECT_EQ(source, "<title>d</title>");

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].first, seen[1].first);  // /b went over the connection /a opened
  for (const auto& [port, agent] : seen) EXPECT_EQ(agent, DefaultUserAgent());
}

TEST_F(PageFetcherTest, ResultsByStatus) {
  std::atomic<int> requests{0};
  std::string user_agent;
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      user_agent = req.get_header_value("User-Agent");
      res.set_content("<html><title>Hello</title></html>", "text/html");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not here</html>", "text/html");
    });
    s.Get("/error", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop"); });
    s.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/page", 301);
    });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  });

  std::string source;
  EXPECT_TRUE(FetchPageSource("", server.Url("/page"), source));
  EXPECT_EQ(source, "<html><title>Hello</title></html>");
  EXPECT_EQ(user_agent, DefaultUserAgent());

  // The address a page was served from is told only when redirects led there.
  struct Case {
    const char* path;
    bool result;
    std::string source;
    const char* served_from;
  };
  const Case cases[] = {
      {"/page", true, "<html><title>Hello</title></html>", "as passed"},
      {"/missing", true, "", "as passed"},  // any status but 200: true, nothing read
      {"/error", true, "", "as passed"},
      {"/moved", true, "<html><title>Hello</title></html>", "/page"},  // redirects are followed
      {"/to-file", false, "", "as passed"},  // but only to http and https
      {"/loop", false, "", "as passed"},     // and only so far
  };
  for (const auto& c : cases) {
    source.clear();
    std::string served_from = "as passed";
    EXPECT_EQ(FetchPageSource("", server.Url(c.path), source, &served_from), c.result) << c.path;
    EXPECT_EQ(source, c.source) << c.path;
    EXPECT_EQ(served_from, c.served_from[0] == '/' ? server.Url(c.served_from) : c.served_from) << c.path;
  }

  // A status other than 200 leaves whatever the caller passed.
  source = "kept";
  EXPECT_TRUE(FetchPageSource("", server.Url("/missing"), source));
  EXPECT_EQ(source, "kept");
}

TEST_F(PageFetcherTest, JoinsLinesAndDropsCarriageReturnsAndNulBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a\r\nhref=\"x\">\r\n</a>\r\n", "<ahref=\"x\"></a>"},
      {"one\ntwo\n\nthree", "onetwothree"},
      {"a\rb\r\r\nc", "abc"},
      {std::string("a\0b\0\0c", 6), "abc"},
      {"\r\n\r\n", ""},
      {"\xD6\xD0\r\n\xCE\xC4", "中文"},  // an undeclared GBK page, decoded
  };
  LocalHttpServer server([&](httplib::Server& s) {
    for (std::size_t i = 0; i < std::size(cases); ++i)
      Serve(s, PathOf(i), cases[i].first);
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string source;
    EXPECT_TRUE(FetchPageSource("", server.Url(PathOf(i)), source)) << i;
    EXPECT_EQ(source, cases[i].second) << i;
  }
}

// Every page reaches the crawler as UTF-8, whatever it declares and wherever (the spellings in
// detail are the decoder's own tests).
TEST_F(PageFetcherTest, DecodesEveryPageToUtf8) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  struct Case {
    const char* what;
    std::string body;
    const char* type;
  };
  const Case cases[] = {
      {"meta, double quotes", "<meta charset=\"utf-8\">\n<title>中文</title>", "text/html"},
      {"meta, single quotes", "<meta charset='utf-8'>\n<title>中文</title>", "text/html"},
      {"meta utf8", "<META charset=utf8>\n<title>中文</title>", "text/html"},
      {"http-equiv over two lines", "<meta http-equiv=\"Content-Type\"\r\n content=\"text/html; charset=UTF-8\">"
                                    "<title>中文</title>", "text/html"},
      {"header only", "<title>中文</title>", "text/html; charset=utf-8"},
      {"undeclared UTF-8", "<title>中文</title>", "text/html"},
      {"GBK by meta", "<meta charset=gb2312><title>" + gbk + "</title>", "text/html"},
      {"GBK by header", "<title>" + gbk + "</title>", "text/html; charset=GBK"},
      {"undeclared GBK", "<title>" + gbk + "</title>", "text/html"},
  };
  LocalHttpServer server([&](httplib::Server& s) {
    for (std::size_t i = 0; i < std::size(cases); ++i)
      Serve(s, PathOf(i), cases[i].body, cases[i].type);
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string source;
    ASSERT_TRUE(FetchPageSource("", server.Url(PathOf(i)), source)) << cases[i].what;
    EXPECT_EQ(GetPageTitle(source), "中文") << cases[i].what << ": " << source;
  }
}

TEST_F(PageFetcherTest, BrokenBytesBecomeReplacementCharactersAndTheRestIsKept) {
  LocalHttpServer server([&](httplib::Server& s) {
    Serve(s, "/", "<title>猫\xF0\x9F\x98\x80</title>\n\xE4\xB8\n<meta charset=\"utf-8\">\n尾");
  });
  std::string source;
  ASSERT_TRUE(FetchPageSource("", server.Url("/"), source));
  // The emoji is kept; each byte of the cut-short sequence is one U+FFFD.
  EXPECT_EQ(source, "<title>猫😀</title>\xEF\xBF\xBD\xEF\xBF\xBD<meta charset=\"utf-8\">尾");
  EXPECT_EQ(GetPageTitle(source), "猫😀");
}

// Declares a length over the limit and then trickles bytes until the client has gone.
void ServeDeclaredTooLarge(httplib::Server& s, std::atomic<bool>& release) {
  s.Get("/huge", [&release](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        static_cast<std::size_t>(kMaxPageBytes) + 1, "text/html",
        [&release](std::size_t, std::size_t, httplib::DataSink& sink) {
          auto deadline = Clock::now() + std::chrono::seconds(5);
          while (!release && Clock::now() < deadline) {
            if (!sink.write("x", 1)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          return false;
        });
  });
}

TEST_F(PageFetcherTest, RefusesADeclaredLengthOverTheLimitBeforeReadingTheBody) {
  std::atomic<bool> release{false};
  const std::string exact(static_cast<std::size_t>(kMaxPageBytes), 'a');
  LocalHttpServer server([&](httplib::Server& s) {
    ServeDeclaredTooLarge(s, release);
    s.Get("/huge-404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content_provider(static_cast<std::size_t>(kMaxPageBytes) + 1, "text/html",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    });
    s.Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(exact, "text/html");
    });
  });

  std::string source = "as passed";
  auto start = Clock::now();
  EXPECT_FALSE(FetchPageSource("", server.Url("/huge"), source));
  // Well before the 1000 ms without data that would end a transfer waiting for the body.
  EXPECT_LT(SecondsSince(start), 0.9);
  EXPECT_EQ(source, "as passed");
  release = true;

  source.clear();
  EXPECT_FALSE(FetchPageSource("", server.Url("/huge-404"), source));  // the gate comes first
  EXPECT_EQ(source, "");

  source.clear();
  EXPECT_TRUE(FetchPageSource("", server.Url("/exact"), source));
  EXPECT_EQ(source.size(), exact.size());
}

TEST_F(PageFetcherTest, RefusesABodyWithoutLengthThatStreamsPastTheLimit) {
  auto chunked = [](std::size_t total) {
    return [total](std::size_t offset, httplib::DataSink& sink) {
      constexpr std::size_t kChunk = 65536;
      if (offset >= total) {
        sink.done();
        return true;
      }
      std::string chunk(std::min(kChunk, total - offset), 'b');
      return sink.write(chunk.data(), chunk.size());
    };
  };
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      // Bounded so that the server ends even if the client kept reading.
      res.set_chunked_content_provider("text/html", chunked(4 * kMaxPageBytes));
    });
    s.Get("/one-over", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", chunked(kMaxPageBytes + 1));
    });
    s.Get("/at-limit", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", chunked(kMaxPageBytes));
    });
  });

  for (const char* path : {"/endless", "/one-over"}) {
    std::string source = "as passed";
    EXPECT_FALSE(FetchPageSource("", server.Url(path), source)) << path;
    EXPECT_EQ(source, "as passed") << path;
  }
  std::string source;
  EXPECT_TRUE(FetchPageSource("", server.Url("/at-limit"), source));
  EXPECT_EQ(source.size(), static_cast<std::size_t>(kMaxPageBytes));
}

TEST_F(PageFetcherTest, FailsOnRefusedAndSilentServersWithinSeconds) {
  std::string source;
  auto start = Clock::now();
  EXPECT_FALSE(FetchPageSource("", "http://" + DeadLocalAddress() + "/", source));
  EXPECT_EQ(source, "");
  // Refused at once, three times, with 50 ms between the attempts.
  EXPECT_GE(SecondsSince(start), 0.1);
  EXPECT_LT(SecondsSince(start), 2.0);

  SilentLocalServer silent;  // accepts in the kernel, never answers
  start = Clock::now();
  EXPECT_FALSE(FetchPageSource("", silent.BaseUrl() + "/", source));
  EXPECT_EQ(source, "");
  // Three attempts, each ended by one second of silence.
  double elapsed = SecondsSince(start);
  EXPECT_GE(elapsed, 2.9);
  EXPECT_LT(elapsed, 4.5);

  start = Clock::now();
  // A first label over 63 bytes is refused by the resolver library: no query leaves the machine.
  EXPECT_FALSE(FetchPageSource("", "http://" + std::string(64, 'n') + ".invalid/", source));
  EXPECT_LT(SecondsSince(start), 5.0);
}

TEST_F(PageFetcherTest, FailsWhenTheBodyStallsAndEmptiesTheSource) {
  std::atomic<bool> release{false};
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "text/html",
                               [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("<html>\n<title>", 14);
                                 auto deadline = Clock::now() + std::chrono::seconds(5);
                                 while (!release && Clock::now() < deadline)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 return false;
                               });
    });
  });
  std::string source;
  auto start = Clock::now();
  EXPECT_FALSE(FetchPageSource("", server.Url("/stall"), source));
  release = true;
  EXPECT_EQ(source, "");
  // Three attempts, each ended by one second without a byte.
  EXPECT_LT(SecondsSince(start), 4.5);
}

TEST_F(PageFetcherTest, FetchesThroughAProxy) {
  LocalHttpServer server([](httplib::Server& s) {
    s.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      // tinyproxy announces itself in a Via header.
      res.set_content(req.has_header("Via") ? "via proxy" : "direct", "text/html");
    });
  });
  LocalProxy proxy;

  std::string source;
  ASSERT_TRUE(FetchPageSource(proxy.Address(), server.Url("/page"), source)) << proxy.LogPath();
  EXPECT_EQ(source, "via proxy");

  source.clear();
  ASSERT_TRUE(FetchPageSource("", server.Url("/page"), source));
  EXPECT_EQ(source, "direct");

  {  // Without a proxy text the environment's proxy is used ...
    ScopedEnv env("http_proxy", ("http://" + proxy.Address()).c_str());
    source.clear();
    ASSERT_TRUE(FetchPageSource("", server.Url("/page"), source));
    EXPECT_EQ(source, "via proxy");
  }
  {  // ... while a proxy text is used for every address, whatever the bypass list says.
    ScopedEnv env("no_proxy", "127.0.0.1,localhost");
    source.clear();
    ASSERT_TRUE(FetchPageSource(proxy.Address(), server.Url("/page"), source));
    EXPECT_EQ(source, "via proxy");
  }

  source.clear();
  auto start = Clock::now();
  EXPECT_FALSE(FetchPageSource(DeadLocalAddress(), server.Url("/page"), source));
  EXPECT_EQ(source, "");
  EXPECT_LT(SecondsSince(start), 2.0);
}

TEST_F(PageFetcherTest, RefusesHttpsServersWhoseCertificateIsNotTrusted) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::MakeSelfSignedCertificate(dir.path()));
  LocalHttpServer server((dir.path() / "cert.pem").string(), (dir.path() / "key.pem").string(),
                         [](httplib::Server& s) { Serve(s, "/", "secret"); });
  // The server itself works: a client that trusts its certificate reads the page.
  httplib::SSLClient trusting("127.0.0.1", server.port());
  trusting.set_ca_cert_path((dir.path() / "cert.pem").string().c_str());
  trusting.enable_server_certificate_verification(true);
  auto res = trusting.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "secret");

  std::string source;
  EXPECT_FALSE(FetchPageSource("", server.Url("/"), source));
  EXPECT_EQ(source, "");
}

TEST_F(PageFetcherTest, ManyThreadsFetchAtOnce) {
  LocalHttpServer server([](httplib::Server& s) { Serve(s, "/", "<title>t</title>"); });
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        std::string source;
        if (FetchPageSource("", server.Url("/"), source) && source == "<title>t</title>") ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 40);
}

TEST(PageTitleTest, TakesTheFirstTitleElementAsPeopleReadIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"<html><title> A  page\t</title></html>", "A page"},
      {"<title>中文</title>", "中文"},
      {"<title>one</title><title>two</title>", "one"},
      {"</title><title>late", ""},  // never closed
      {"<title>no end", ""},
      {"0123456789</title>", ""},  // no opening tag
      {"<TITLE lang=\"zh\">caps &amp; attributes</Title>", "caps & attributes"},
      {"<titles>x</titles><title>y</title>", "y"},
      {"<title>docs &mdash; home&nbsp;page</title>", "docs — home page"},
      {"<title></title>", ""},
      {"<title>", ""},
      {"", ""},
  };
  for (const auto& [source, title] : cases) EXPECT_EQ(GetPageTitle(source), title) << source;
}

}  // namespace
}  // namespace vantrel
