// Picture downloads from hostile and broken servers on 127.0.0.1: each picture ends within its
// stated bound, leaves no file, and says what the store says for it; the task goes on working.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "crawl/picture_saving.h"
#include "pictures/task_fixture.h"
#include "support/local_http.h"
#include "support/scripted_server.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::LocalHttpServer;
using testing::ScriptedServer;
using testing::AsJpeg;
using Clock = std::chrono::steady_clock;

std::string PathOf(const std::string& request) {
  const std::size_t start = request.find(' ');
  const std::size_t end = request.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return {};
  return request.substr(start + 1, end - start - 1);
}

bool HasFiles(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) return true;
  return false;
}

class HostileDownloadTest : public testing::TaskFixture {
 protected:
  HostileDownloadTest() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      unsetenv(name);
    // A drip is cut after 2 s unless it keeps 1 KiB/s on average (60 s and 2 KiB/s by
    // default); no download lasts past 4 s (no such limit by default).
    SetPictureTimeLimits({std::chrono::milliseconds(2000), 1024, std::chrono::milliseconds(4000)});
  }
  ~HostileDownloadTest() override { SetPictureTimeLimits({}); }

  ScriptedServer server{[](ScriptedServer& s, int fd, const std::string& request) {
    const std::string path = PathOf(request);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
    const std::string picture = AsJpeg(std::string(40000 - 4, 'p'));
    if (path == "/404.png" || path == "/robots.txt") {
      // A robots.txt that gave no answer at all would keep every picture of the host out.
      ScriptedServer::Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    } else if (path == "/500.png") {
      ScriptedServer::Send(fd, "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops");
    } else if (path == "/empty.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: 0\r\n\r\n");
    } else if (path == "/reset.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: 40000\r\n\r\n" + picture.substr(0, 10000));
      s.Wait(std::chrono::milliseconds(100));
      ScriptedServer::Reset(fd);
    } else if (path == "/short.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: 40000\r\n\r\n" + picture.substr(0, 10000));
    } else if (path == "/huge-length.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: 1000000000000000\r\n\r\n" + picture);
      s.Wait(std::chrono::seconds(10));
    } else if (path == "/negative-length.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: -5\r\n\r\n" + picture);
    } else if (path == "/garbage-length.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: lots\r\n\r\n" + picture);
    } else if (path == "/bogus-chunk.png") {
      ScriptedServer::Send(fd, ok + "Transfer-Encoding: chunked\r\n\r\n5\r\n" + AsJpeg("h") + "\r\nqq\r\n");
      s.Wait(std::chrono::seconds(10));
    } else if (path == "/silent.png") {
      s.Wait(std::chrono::seconds(30));
    } else if (path == "/stall.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: 40000\r\n\r\n");
      s.Wait(std::chrono::seconds(30));
    } else if (path == "/drip.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: 40000\r\n\r\n" + AsJpeg(""));
      for (int i = 4; i < 40000; ++i)
        if (!ScriptedServer::Send(fd, "p") || !s.Wait(std::chrono::milliseconds(800))) break;
    } else if (path == "/loop.png") {
      ScriptedServer::Send(fd, "HTTP/1.1 302 Found\r\nLocation: /loop.png\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/to-file.png") {
      ScriptedServer::Send(fd, "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/to-ftp.png") {
      ScriptedServer::Send(fd, "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x.png\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/good.png") {
      ScriptedServer::Send(fd, ok + "Content-Length: 40000\r\n\r\n" + picture);
    }
  }};
};

// Every broken picture is a failed download of its server, named with its reason and address,
// counted as unfetched, and forgotten so that a later try may fetch it.
TEST_F(HostileDownloadTest, EachBrokenPictureEndsInItsBoundWithoutAFile) {
  struct Case {
    const char* path;
    const char* reason;  // the reason as counted (the English key scripts read)
    const char* shown;   // the reason in the store's Chinese line for it
    double at_most;      // seconds
  } cases[] = {
      {"/404.png", "HTTP 404", "HTTP 404", 3},
      {"/500.png", "HTTP 500", "HTTP 500", 3},
      {"/empty.png", "not a picture", "不是图片", 3},
      {"/reset.png", "connection reset", "连接被重置", 3},
      {"/short.png", "cut short", "内容不完整", 3},
      {"/huge-length.png", "too large", "内容过大", 3},
      {"/negative-length.png", "broken answer", "服务器应答有误", 3},
      {"/garbage-length.png", "broken answer", "服务器应答有误", 3},
      // libcurl reports a malformed chunk as a receive error
      {"/bogus-chunk.png", "connection reset", "连接被重置", 3},
      {"/silent.png", "time-out", "超时", 3.5},  // a second without a byte
      {"/stall.png", "time-out", "超时", 3.5},
      {"/drip.png", "time-out", "超时", 4},      // never silent for a second: the rate floor
      {"/loop.png", "too many redirects", "重定向次数过多", 3},
      {"/to-file.png", "unsupported address", "不支持的网址", 3},
      {"/to-ftp.png", "unsupported address", "不支持的网址", 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path folder = dir() / ("case" + std::to_string(n));
    CrawlTask& task =
        MakeTask(TaskOptions().Root("http://case" + std::to_string(n++) + ".test/").SaveFolder(folder.string()));
    host.log_panel.SetText("");
    PageEntry page{task.RootUrl(), task.RootUrl() + "page.html", 2, "", task.RootUrl(), ""};
    const auto start = Clock::now();
    StorePicture(task, "t", server.Url(c.path), page);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LE(seconds, c.at_most);
    EXPECT_FALSE(HasFiles(folder));
    EXPECT_EQ(task.PicturesSaved(), 0);
    EXPECT_EQ(task.FailedPictureFetches(), 1);
    EXPECT_EQ(task.FailedSaves(), 0);
    const std::string panel = Panel();
    EXPECT_NE(panel.find("图片下载失败！（" + std::string(c.shown) + "） " + server.Url(c.path)), std::string::npos)
        << panel;
    EXPECT_EQ(task.UnfetchedByReason(), (std::map<std::string, std::int64_t>{{c.reason, 1}}));
    EXPECT_EQ(panel.find("图片保存失败！"), std::string::npos);
    task.Db().FlushWrites();
    EXPECT_TRUE(admin.QueryIntColumn("select ID from t_Picture where Picture = ?", {server.Url(c.path)}, "ID").empty());
  }
  // After all of them the store still saves a good picture.
  CrawlTask& task = MakeTask(TaskOptions().Root("http://good.test/"));
  PageEntry page{task.RootUrl(), task.RootUrl() + "page.html", 2, "", task.RootUrl(), ""};
  StorePicture(task, "t", server.Url("/good.png"), page);
  EXPECT_EQ(task.PicturesSaved(), 1);
}

// The total limit holds even for a body that keeps the rate: 1 KiB every 100 ms meets the floor
// above, so only the 4 s total ends it.
TEST_F(HostileDownloadTest, NoDownloadOutlastsTheTotalLimit) {
  SetPictureTimeLimits({std::chrono::milliseconds(1000), 1024, std::chrono::milliseconds(2500)});
  ScriptedServer steady([](ScriptedServer& s, int fd, const std::string&) {
    ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + AsJpeg(""));
    const std::string kib(1024, 'k');
    for (int i = 0; i < 10000; ++i)
      if (!ScriptedServer::Send(fd, kib) || !s.Wait(std::chrono::milliseconds(100))) break;
  });
  CrawlTask& task = MakeTask(TaskOptions());
  PictureFile data;
  const auto start = Clock::now();
  EXPECT_FALSE(DownloadPicture(task, steady.Url("/steady.png"), data));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(seconds, 2.4);
  EXPECT_LE(seconds, 4.0);
  EXPECT_EQ(data.DiskBytes(), 0);
}

}  // namespace
}  // namespace vantrel
