// The page fetcher against hostile and broken servers on 127.0.0.1: every case ends within its
// stated bound, without a crash, with the result of a failed page (false) unless it says
// otherwise.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fetch_policy_scope.h"
#include "support/local_http.h"
#include "support/scripted_server.h"
#include "net/connection_cache.h"
#include "net/page_fetcher.h"
#include "text/encoding.h"

namespace vantrel {
namespace {

using testing::LocalHttpServer;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The path of a request head ("GET /x HTTP/1.1" gives "/x").
std::string PathOf(const std::string& request) {
  const std::size_t start = request.find(' ');
  const std::size_t end = request.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return {};
  return request.substr(start + 1, end - start - 1);
}

class HostileFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      unsetenv(name);
  }
  void TearDown() override { SetPageFetchTimeLimit(std::chrono::milliseconds(0)); }
  // One attempt of one second's patience: each bound below is that of a single attempt.
  testing::ScopedFetchPolicy policy_{testing::QuickFetchPolicy(1)};

  struct Result {
    bool ok;
    std::string source;
    double seconds;
  };
  static Result Fetch(const std::string& url, std::string passed = {}) {
    const auto start = Clock::now();
    const bool ok = FetchPageSource("", url, passed);
    return {ok, passed, SecondsSince(start)};
  }
};

TEST_F(HostileFetchTest, RedirectLoopsAndLongChainsFail) {
  LocalHttpServer server([](httplib::Server& s) {
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n < 50)
        res.set_redirect("/chain/" + std::to_string(n + 1));
      else
        res.set_content("<title>end</title>", "text/html");
    });
  });
  for (const std::string path : {"/loop", "/chain/0"}) {
    SCOPED_TRACE(path);
    const Result r = Fetch(server.Url(path));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.source, "");
    EXPECT_LT(r.seconds, 5.0);
  }
  // Twenty redirects are followed, so a chain of twenty ends on its page.
  const Result r = Fetch(server.Url("/chain/30"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.source, "<title>end</title>");
}

TEST_F(HostileFetchTest, RedirectsToOtherSchemesAreRefused) {
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    s.Get("/ftp", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1:" + std::to_string(testing::FreeLocalPort()) + "/x");
    });
    s.Get("/dict", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("dict://127.0.0.1/d:x");
    });
  });
  for (const std::string path : {"/file", "/ftp", "/dict"}) {
    SCOPED_TRACE(path);
    const Result r = Fetch(server.Url(path));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.source, "");
    EXPECT_EQ(r.source.find("root:"), std::string::npos);
    EXPECT_LT(r.seconds, 3.0);
  }
  // Given directly, such addresses are refused the same way.
  EXPECT_FALSE(Fetch("file:///etc/passwd").ok);
}

// Silent and slow servers: each fails, bounded by the idle time-out (1 s without a whole header
// line or a body byte: a drip into the head ends there) or, for a body drip that is never silent
// that long, by the total limit of an attempt (shortened to 3 s here; 120 s by default).
TEST_F(HostileFetchTest, SilentStalledAndDrippingServersEndWithinTheirBounds) {
  SetPageFetchTimeLimit(std::chrono::milliseconds(3000));
  ScriptedServer server([](ScriptedServer& s, int fd, const std::string& request) {
    const std::string path = PathOf(request);
    if (path == "/silent") {
      s.Wait(std::chrono::seconds(30));
    } else if (path == "/stall") {
      ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>");
      s.Wait(std::chrono::seconds(30));
    } else if (path == "/drip-headers" || path == "/drip-body") {
      std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      if (path == "/drip-body") {
        ScriptedServer::Send(fd, bytes);
        bytes = std::string(100000, 'x');
      }
      for (char c : bytes)
        if (!ScriptedServer::Send(fd, std::string(1, c)) ||
            !s.Wait(std::chrono::milliseconds(800)))
          break;
    }
  });
  struct Case {
    const char* path;
    double at_least;
    double at_most;
  };
  for (const Case& c : {Case{"/silent", 0.9, 2.5}, Case{"/stall", 0.9, 2.5},
                        Case{"/drip-headers", 0.9, 2.5}, Case{"/drip-body", 2.9, 4.5}}) {
    SCOPED_TRACE(c.path);
    const Result r = Fetch(server.Url(c.path));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.source, "");
    EXPECT_GE(r.seconds, c.at_least);
    EXPECT_LE(r.seconds, c.at_most);
  }
}

// Responses a server should never send: each ends within 5 s without reading a body it must not
// keep. The size gate holds the passed source as it was; other failures empty it.
TEST_F(HostileFetchTest, MalformedLengthsAndChunksAreBounded) {
  ScriptedServer server([](ScriptedServer& s, int fd, const std::string& request) {
    const std::string path = PathOf(request);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    if (path == "/huge-length") {
      ScriptedServer::Send(fd, ok + "Content-Length: 1000000000000000\r\n\r\n<html>");
      s.Wait(std::chrono::seconds(10));
    } else if (path == "/negative-length") {
      ScriptedServer::Send(fd, ok + "Content-Length: -5\r\n\r\n<html>page</html>");
    } else if (path == "/garbage-length") {
      ScriptedServer::Send(fd, ok + "Content-Length: twelve\r\n\r\n<html>page</html>");
    } else if (path == "/short-body") {
      ScriptedServer::Send(fd, ok + "Content-Length: 5000\r\n\r\n<html>only this");
    } else if (path == "/endless-chunks") {
      ScriptedServer::Send(fd, ok + "Transfer-Encoding: chunked\r\n\r\n");
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
      for (int i = 0; i < 100000 && !s.stopping(); ++i)
        if (!ScriptedServer::Send(fd, chunk)) break;
    } else if (path == "/bogus-chunk") {
      ScriptedServer::Send(fd, ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz-not-hex\r\nxx\r\n");
      s.Wait(std::chrono::seconds(10));
    }
  });
  const std::string passed = "kept";
  struct Case {
    const char* path;
    bool ok;
    std::string source;
  };
  for (const Case& c : {Case{"/huge-length", false, passed},       // the size gate, no body read
                        Case{"/negative-length", false, ""},      // refused as a broken answer
                        Case{"/garbage-length", false, ""},
                        Case{"/short-body", false, ""},           // closed before the declared end
                        Case{"/endless-chunks", false, passed},   // the size gate while streaming
                        Case{"/bogus-chunk", false, ""}}) {
    SCOPED_TRACE(c.path);
    const Result r = Fetch(server.Url(c.path), passed);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.source, c.source);
    EXPECT_LT(r.seconds, 5.0);
  }
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The fetcher asks for no compression and decompresses none: a compressed body (here 64 MiB of
// "a" in about 64 KiB) is read as the bytes that came, so the size gate measures what is kept and
// no expansion happens in memory.
TEST_F(HostileFetchTest, CompressedBodiesAreKeptAsSentAndNeverExpanded) {
  const std::string bomb = Gzip(std::string(64u << 20, 'a'));
  ASSERT_LT(bomb.size(), 1u << 20);
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(bomb, "text/html");
    });
  });
  const Result r = Fetch(server.Url("/bomb"));
  EXPECT_TRUE(r.ok);
  // Decoded as text (each stray byte at most one 3-byte replacement character), never expanded.
  EXPECT_LE(r.source.size(), 3 * bomb.size());
  EXPECT_EQ(r.source.find(std::string(4096, 'a')), std::string::npos);
  EXPECT_LT(r.seconds, 5.0);
}

TEST_F(HostileFetchTest, NoCompressionIsAskedFor) {
  ScriptedServer server([](ScriptedServer&, int fd, const std::string&) {
    ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  ASSERT_TRUE(Fetch(server.Url("/")).ok);
  ASSERT_EQ(server.requests().size(), 1u);
  std::string head = server.requests()[0];
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(head.find("accept-encoding"), std::string::npos) << head;
}

// The crawl reads only pages: an answer is one by its Content-Type, or, without one, by its first
// bytes; anything else ends at its headers (or its first piece) however long its body.
TEST_F(HostileFetchTest, OnlyPagesAreReadWhenPagesAreAskedFor) {
  std::atomic<int> pieces_sent{0};
  const std::string html = "<html><title>t</title></html>";
  ScriptedServer server([&](ScriptedServer& s, int fd, const std::string& request) {
    const std::string path = PathOf(request);
    auto answer = [fd](const std::string& head, const std::string& body) {
      ScriptedServer::Send(fd, "HTTP/1.1 " + head + "\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body);
    };
    if (path == "/html") answer("200 OK\r\nContent-Type: text/html; charset=UTF-8", html);
    else if (path == "/xhtml") answer("200 OK\r\nContent-Type: application/xhtml+xml", html);
    else if (path == "/upper") answer("200 OK\r\ncontent-type:TEXT/HTML", html);
    else if (path == "/plain") answer("200 OK\r\nContent-Type: text/plain", "see http://h/a.html");
    else if (path == "/htmlish") answer("200 OK\r\nContent-Type: text/htmlx", html);
    else if (path == "/png") answer("200 OK\r\nContent-Type: image/png", "\x89PNG\r\n");
    else if (path == "/untyped-html") answer("200 OK", "\xEF\xBB\xBF \r\n<!doctype html>" + html);
    else if (path == "/untyped-zip") answer("200 OK", std::string("PK\x03\x04", 4) + "<a href=x>");
    else if (path == "/missing") answer("404 Not Found\r\nContent-Type: text/plain", "no");
    else if (path == "/moved") answer("302 Found\r\nLocation: /png", "");
    else if (path == "/long-zip" || path == "/long-untyped") {
      // 16 MiB in pieces of 64 KiB, a pause between them.
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 16777216\r\n";
      if (path == "/long-zip") head += "Content-Type: application/zip\r\n";
      if (!ScriptedServer::Send(fd, head + "\r\n")) return;
      const std::string piece(65536, '\x01');
      for (int i = 0; i < 256; ++i) {
        if (!s.Wait(std::chrono::milliseconds(50)) || !ScriptedServer::Send(fd, piece)) return;
        ++pieces_sent;
      }
    }
  });
  struct Case {
    const char* path;
    bool ok;
    bool not_a_page;
    bool has_source;
  };
  const Case cases[] = {
      {"/html", true, false, true},          {"/xhtml", true, false, true},
      {"/upper", true, false, true},         {"/untyped-html", true, false, true},
      {"/plain", true, true, false},         {"/htmlish", true, true, false},
      {"/png", true, true, false},           {"/untyped-zip", true, true, false},
      {"/moved", true, true, false},         {"/missing", true, false, false},
      {"/long-zip", true, true, false},      {"/long-untyped", true, true, false},
  };
  ConnectionCache cache;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    pieces_sent = 0;
    std::string source;
    bool not_a_page = true;
    const auto start = Clock::now();
    EXPECT_EQ(FetchPageOnly("", server.Url(c.path), source, cache, nullptr, not_a_page), c.ok);
    EXPECT_EQ(not_a_page, c.not_a_page);
    EXPECT_EQ(!source.empty(), c.has_source) << source;
    EXPECT_LT(SecondsSince(start), 1.0);
    // The transfer ended: the server's next pieces find the connection gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(pieces_sent.load(), 3);
  }
  // The plain fetch reads whatever it is given, as before.
  const Result plain = Fetch(server.Url("/plain"));
  EXPECT_TRUE(plain.ok);
  EXPECT_EQ(plain.source, "see http://h/a.html");
}

// A host in other letters than ASCII reaches the wire in its ASCII form (here through a proxy,
// which sees the whole address).
TEST_F(HostileFetchTest, NonAsciiHostsAreAskedForInTheirAsciiForm) {
  ScriptedServer proxy([](ScriptedServer&, int fd, const std::string&) {
    ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\n<html>");
  });
  std::string source;
  const std::string address = "HTTP://" + std::string("例子.中国") + ":8080/" + std::string("图") + ".html";
  ASSERT_TRUE(FetchPageSource("127.0.0.1:" + std::to_string(proxy.port()), address, source));
  EXPECT_EQ(source, "<html>");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].rfind("GET http://xn--fsqu00a.xn--fiqs8s:8080/%E5%9B%BE.html HTTP/1.1\r\n", 0), 0u)
      << proxy.requests()[0];
}

}  // namespace
}  // namespace vantrel
