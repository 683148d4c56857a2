// Pages and pictures that their servers do not give are losses of the run as much as those the
// disk refuses: each is named with its reason and address, counted in the final table, and the
// exit status says so. Pictures already saved by an earlier run are no loss and not fetched again.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "crawl_database.h"
#include "final_table.h"
#include "support/local_http.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kExitUnfetched = 4;

std::string PathOf(const std::string& request) {
  const std::size_t start = request.find(' ');
  const std::size_t end = request.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return {};
  return request.substr(start + 1, end - start - 1);
}

class RemoteLossCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", work_.str()});
    return RunCrawlCommand(args, runtime_.str(), capture_.str());
  }
  // Every regular file under `dir` with its bytes, by path relative to it.
  static std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) files[fs::relative(it->path(), dir).string()] = ReadFile(it->path());
    return files;
  }

  TempDir work_, runtime_, capture_;
};

TEST_F(RemoteLossCrawl, PagesAndPicturesTheServersDidNotGiveAreCountedWithTheirReasons) {
  ScriptedServer site([](ScriptedServer& s, int fd, const std::string& request) {
    const std::string path = PathOf(request);
    const std::string ok = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: image/jpeg\r\n";
    const std::string picture = AsJpeg(std::string(20000, 'p'));
    if (path == "/") {
      const std::string body =
          "<html><title>losses</title><a href=\"/gone.html\">gone</a>"
          "<img src=\"/img/ok.jpg\"><img src=\"/img/missing.jpg\"><img src=\"/img/reset.jpg\">"
          "<img src=\"/img/cut.jpg\"><img src=\"/img/stall.jpg\"><img src=\"/img/soft.jpg\"></html>";
      ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    } else if (path == "/gone.html") {
      ScriptedServer::Reset(fd);
    } else if (path == "/robots.txt") {
      // No file; one that gave no answer at all would keep the rest of the site out.
      ScriptedServer::Send(fd, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/img/ok.jpg") {
      ScriptedServer::Send(fd, ok + "Content-Length: " + std::to_string(picture.size()) + "\r\n\r\n" + picture);
    } else if (path == "/img/missing.jpg") {
      ScriptedServer::Send(fd, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 9\r\n\r\nnot found");
    } else if (path == "/img/reset.jpg") {
      ScriptedServer::Send(fd, ok + "Content-Length: 20004\r\n\r\n" + picture.substr(0, 5000));
      s.Wait(std::chrono::milliseconds(100));
      ScriptedServer::Reset(fd);
    } else if (path == "/img/cut.jpg") {
      ScriptedServer::Send(fd, ok + "Content-Length: 20004\r\n\r\n" + picture.substr(0, 5000));
    } else if (path == "/img/stall.jpg") {
      ScriptedServer::Send(fd, ok + "Content-Length: 20004\r\n\r\n" + picture.substr(0, 5000));
      s.Wait(std::chrono::seconds(20));
    } else if (path == "/img/soft.jpg") {
      ScriptedServer::Send(fd, ok + "Content-Length: 25\r\n\r\n<html>Not found</html>\n\n\n");
    }
  });
  auto result = Run({"--depth", "2", "--timeout", "2", "--tries", "1", "--console", site.Url("/")});
  EXPECT_EQ(result.exit_status, kExitUnfetched) << result.out << result.err;
  EXPECT_EQ(TableField(result.out, site.Url("/"), "Pictures"), "1") << result.out;
  EXPECT_EQ(TableField(result.out, site.Url("/"), "Failures"), "0/0") << result.out;
  EXPECT_EQ(TableField(result.out, site.Url("/"), "Unfetched"), "1/5") << result.out;
  EXPECT_EQ(TableField(result.out, site.Url("/"), "Status"), "部分失败") << result.out;

  const std::string log = ReadFile(work_.path() / "log.log");
  const std::string lines[] = {
      "获取源码失败！（连接被重置） " + site.Url("/gone.html"),
      "图片下载失败！（HTTP 404） " + site.Url("/img/missing.jpg"),
      "图片下载失败！（连接被重置） " + site.Url("/img/reset.jpg"),
      "图片下载失败！（内容不完整） " + site.Url("/img/cut.jpg"),
      "图片下载失败！（超时） " + site.Url("/img/stall.jpg"),
      "图片下载失败！（不是图片） " + site.Url("/img/soft.jpg"),
  };
  for (const std::string& line : lines) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Only the picture that came is kept as seen: the next run tries the others again.
  EXPECT_EQ(QueryColumn(work_.path() / "test.db", "SELECT Picture FROM t_Picture"),
            (std::vector<std::string>{site.Url("/img/ok.jpg")}));

  // The next run, for a script: the picture that came is already saved, the others fail again,
  // and the JSON summary counts the failures by reason.
  auto again = Run({"--depth", "2", "--timeout", "2", "--tries", "1", "--json", site.Url("/")});
  EXPECT_EQ(again.exit_status, kExitUnfetched) << again.out << again.err;
  const nlohmann::json summary = nlohmann::json::parse(again.out);
  ASSERT_EQ(summary.at("tasks").size(), 1u) << again.out;
  const nlohmann::json& task = summary.at("tasks")[0];
  EXPECT_EQ(task.at("already_saved"), 1) << again.out;
  EXPECT_EQ(task.at("status"), "partial") << again.out;
  EXPECT_EQ(task.at("end_reason"), "losses") << again.out;
  EXPECT_EQ(task.at("failed_downloads"),
            (nlohmann::json{{"HTTP 404", 1}, {"connection reset", 2}, {"cut short", 1}, {"not a picture", 1},
                            {"time-out", 1}}))
      << again.out;
  EXPECT_EQ(summary.at("exit_status"), kExitUnfetched);
}

// The addresses that the plain naming rule would put into one file, and a name too long for any
// file system: seven pictures, seven files, each with its own bytes. The crawl run again into
// the same folder finds all seven in place, fetches none, and ends as a complete run.
TEST_F(RemoteLossCrawl, EveryPictureHasItsOwnFileAndARerunFetchesNone) {
  std::atomic<int> picture_requests{0};
  int port = 0;
  const std::string token(300, 't');
  LocalHttpServer site([&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      const std::string elsewhere = "http://localhost:" + std::to_string(port);
      res.set_content("<html><title>names</title><img src=\"/n/a_b.jpg\"><img src=\"/n/a/b.jpg\">"
                      "<img src=\"/n/q.jpg?x=1\"><img src=\"/n/q_x=1.jpg\"><img src=\"/n/same.jpg\">"
                      "<img src=\"" + elsewhere + "/n/same.jpg\"><img src=\"/n/signed.jpg?token=" + token +
                          "\"></html>",
                      "text/html");
    });
    s.Get(R"(/n/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      ++picture_requests;
      res.set_content(AsJpeg(req.get_header_value("Host") + req.target), "image/jpeg");
    });
  });
  port = site.port();
  const std::string local = "127.0.0.1:" + std::to_string(port);
  std::set<std::string> served;
  for (const std::string target : {"/n/a_b.jpg", "/n/a/b.jpg", "/n/q.jpg?x=1", "/n/q_x=1.jpg", "/n/same.jpg"})
    served.insert(AsJpeg(local + target));
  served.insert(AsJpeg("localhost:" + std::to_string(port) + "/n/same.jpg"));
  served.insert(AsJpeg(local + "/n/signed.jpg?token=" + token));

  const fs::path save = work_.path() / "save";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto result = Run({"--depth", "1", "--modern", "--save", save.string(), site.Url("/")});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(picture_requests.load(), 7);
    EXPECT_EQ(TableField(result.out, site.Url("/"), "Pictures"), run == 1 ? "7" : "0") << result.out;
    EXPECT_EQ(TableField(result.out, site.Url("/"), "Already"), run == 1 ? "0" : "7") << result.out;
    const std::map<std::string, std::string> files = FilesUnder(save);
    std::set<std::string> contents;
    for (const auto& [name, bytes] : files) {
      EXPECT_LE(fs::path(name).filename().string().size(), 255u) << name;
      EXPECT_EQ(fs::path(name).extension(), ".jpg") << name;
      contents.insert(bytes);
    }
    EXPECT_EQ(files.size(), 7u);
    EXPECT_EQ(contents, served);
  }
}

}  // namespace
}  // namespace vantrel::testing
