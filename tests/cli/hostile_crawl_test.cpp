// What the web and the machine throw at a whole crawl: a spider trap, a kill -9 in the middle of a
// download, and a save folder that vanishes while the crawl runs.
#include <signal.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crawl_database.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Picture(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31);
  return AsJpeg(bytes);
}

// Serves `bytes` in 64 KiB pieces with a pause between them, so a download takes a while.
void ServeSlowly(httplib::Response& res, std::shared_ptr<const std::string> bytes, int pause_ms) {
  res.set_content_provider(bytes->size(), "image/jpeg",
                           [bytes, pause_ms](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::this_thread::sleep_for(milliseconds(pause_ms));
                             sink.write(bytes->data() + offset, std::min<std::size_t>(length, 65536));
                             return true;
                           });
}

class HostileCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", work_.str()});
    return args;
  }
  // Runs one query on the crawl's database and returns the first column of the first row.
  std::string QueryOne(const std::string& sql) { return testing::QueryOne(work_.path() / "test.db", sql); }
  TempDir work_, runtime_, capture_;
};

TEST_F(HostileCrawl, SpiderTrapEndsByDepthAndTheAddressLengthLimit) {
  // Every page links twice to a deeper page whose query grows by 300 bytes a level, and shows one
  // picture whose address is too long to record.
  const std::string long_picture = "/img/" + std::string(2100, 'p') + ".jpg";
  LocalHttpServer site([&long_picture](httplib::Server& s) {
    s.Get(R"(/+t/(\d+))", [&long_picture](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1].str());
      std::string next = "/t/" + std::to_string(n + 1) + "?q=" + std::string(300 * (n + 1), 'a');
      res.set_content("<html><title>trap</title><a href=\"" + next + "\">deeper</a><a href=\"" + next +
                          "\">again</a><img src=\"" + long_picture + "\"></html>",
                      "text/html");
    });
  });
  auto started = std::chrono::steady_clock::now();
  auto result = RunCrawlCommand(Args({"-q", "--depth", "10", site.Url("/t/0")}), runtime_.str(), capture_.str());
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(30));
  // Addresses of up to 2000 bytes are recorded and visited; the next level's is not, and the
  // trap ends there, before depth 10.
  EXPECT_EQ(QueryOne("SELECT COUNT(*) FROM t_Url"), "7");
  EXPECT_EQ(QueryOne("SELECT MAX(LENGTH(Url)) > 1800 AND MAX(LENGTH(Url)) <= 2000 FROM t_Url"), "1");
  EXPECT_EQ(QueryOne("SELECT COUNT(*) FROM t_Picture"), "0");
  // Each skipped address is noted once in log.log, however often it was met.
  const std::string log = ReadFile(work_.path() / "log.log");
  auto count = [&log](const std::string& text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::string deepest = "/t/7?q=" + std::string(2100, 'a');
  EXPECT_EQ(count("跳过超过 2000 字节的网址：" + site.Url(deepest) + "\r\n"), 1) << log.substr(0, 2000);
  EXPECT_EQ(count("跳过超过 2000 字节的网址：" + site.Url(long_picture) + "\r\n"), 1);
  EXPECT_EQ(count("跳过超过 2000 字节的网址："), 2);
}

TEST_F(HostileCrawl, KillNineLeavesNoPartialPictureAndTheNextStartWorks) {
  auto big = std::make_shared<const std::string>(Picture(2 * 1024 * 1024, 'k'));
  LocalHttpServer site([big](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      std::string body = "<html><title>big</title>";
      for (int i = 0; i < 6; ++i) body += "<img src=\"/img/" + std::to_string(i) + ".jpg\">";
      res.set_content(body + "</html>", "text/html");
    });
    s.Get(R"(/img/(\d)\.jpg)", [big](const httplib::Request&, httplib::Response& res) { ServeSlowly(res, big, 15); });
  });
  fs::path folder = work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_") / "其他";
  {
    ChildProcess crawl(VANTREL_CRAWL_PATH, Args({"-q", "--depth", "1", site.Url("/")}), runtime_.str(),
                       capture_.str());
    // Kill it while the second picture is on its way: one saved, one in flight.
    for (int i = 0; i < 1000 && !fs::exists(folder / "_img_0.jpg"); ++i) std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(150));
    crawl.Signal(SIGKILL);
    EXPECT_EQ(crawl.Wait(seconds(10)).exit_status, 128 + SIGKILL);
  }
  ASSERT_TRUE(fs::exists(folder / "_img_0.jpg"));
  // Every file is a whole picture: the write in flight had no name yet, not even a temporary one.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind("_img_", 0), 0u) << name << " is left behind";
    EXPECT_EQ(fs::file_size(entry.path()), big->size()) << name << " is partial";
  }
  EXPECT_EQ(QueryOne("PRAGMA integrity_check"), "ok");
  EXPECT_NE(QueryOne("SELECT COUNT(*) FROM t_Picture"), "0");

  // The next start empties the per-task tables and crawls again (the files saved are kept).
  LocalHttpServer small([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>small</title><img src=\"/one.jpg\"></html>", "text/html");
    });
    s.Get("/one.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content(AsJpeg("pixels"), "image/jpeg"); });
  });
  TempDir capture2;
  auto again = RunCrawlCommand(Args({"-q", "--depth", "1", small.Url("/")}), runtime_.str(), capture2.str());
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(QueryOne("SELECT COUNT(*) FROM t_Picture"), "1");
  EXPECT_EQ(QueryOne("SELECT COUNT(*) FROM t_Url"), "1");
  EXPECT_EQ(QueryOne("PRAGMA integrity_check"), "ok");
}

TEST_F(HostileCrawl, VanishedSaveFolderGivesFailedSavesAndTheTaskFinishes) {
  auto picture = std::make_shared<const std::string>(Picture(256 * 1024, 'v'));
  auto gone = std::make_shared<std::atomic<bool>>(false);
  LocalHttpServer site([picture, gone](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      std::string body = "<html><title>v</title>";
      for (int i = 0; i < 5; ++i) body += "<img src=\"/img/" + std::to_string(i) + ".jpg\">";
      res.set_content(body + "</html>", "text/html");
    });
    // Pictures are downloaded side by side: the ones after the first are answered only once
    // the folder is gone.
    s.Get(R"(/img/(\d)\.jpg)", [picture, gone](const httplib::Request& req, httplib::Response& res) {
      for (int i = 0; i < 1000 && req.matches[1] != "0" && !gone->load(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
      ServeSlowly(res, picture, 80);
    });
  });
  fs::path task_folder = work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_");
  ChildProcess crawl(VANTREL_CRAWL_PATH, Args({"-v", "--depth", "1", site.Url("/")}), runtime_.str(), capture_.str());
  for (int i = 0; i < 1000 && !fs::exists(task_folder / "其他" / "_img_0.jpg"); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  std::error_code ec;
  fs::remove_all(task_folder, ec);
  gone->store(true);
  auto result = crawl.Wait(seconds(60));
  // The pictures after the first could not be saved: the run finished but lost them.
  EXPECT_EQ(result.exit_status, 3) << result.out << result.err;
  EXPECT_NE(result.err.find("图片保存失败！"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("部分失败"), std::string::npos) << result.out;
}

TEST_F(HostileCrawl, NearlyFullFileSystemStopsTheTaskWithItsMessage) {
  // A real small file system: a 2 MiB tmpfs (needs the right to mount, as root in CI).
  fs::path small = work_.path() / "small";
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct Unmount {
    fs::path dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{small};

  auto picture = std::make_shared<const std::string>(Picture(700000, 'f'));
  LocalHttpServer site([picture](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      std::string body = "<html><title>full</title>";
      for (int i = 0; i < 6; ++i) body += "<img src=\"/img/" + std::to_string(i) + ".jpg\">";
      res.set_content(body + "</html>", "text/html");
    });
    s.Get(R"(/img/(\d)\.jpg)", [picture](const httplib::Request&, httplib::Response& res) {
      res.set_content(*picture, "image/jpeg");
    });
  });
  auto result = RunCrawlCommand(Args({"-q", "--depth", "1", "--save", small.string(), site.Url("/")}),
                                runtime_.str(), capture_.str());
  // The picture that did not fit is a failed save of the run.
  EXPECT_EQ(result.exit_status, 3) << result.out << result.err;
  EXPECT_NE(result.out.find("\t1/0\t"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("磁盘空间不足(剩余空间："), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("停止获取"), std::string::npos) << result.out;
  fs::path folder = small / ("127.0.0.1_" + std::to_string(site.port()) + "_") / "其他";
  int saved = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    ASSERT_EQ(name.rfind("_img_", 0), 0u) << "left behind: " << name;
    EXPECT_EQ(fs::file_size(entry.path()), picture->size()) << name;
    ++saved;
  }
  EXPECT_EQ(saved, 2);
}

}  // namespace
}  // namespace vantrel::testing
