// Crawls that lose data on the way (a database that cannot be written, a save folder that cannot
// take a picture) must say so: on standard error, in the log, in the final table and in the exit
// status, never by ending like a complete run.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crawl_database.h"
#include "final_table.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kExitLostData = 3;

// A real small file system at `dir` (mounting needs root, as in CI).
class ScopedTmpfs {
 public:
  ScopedTmpfs(const fs::path& dir, const char* options, unsigned long flags = 0) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", flags, options) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Keeps a file system full: whatever space appears is taken by a filler file, until stopped.
class DiskFiller {
 public:
  explicit DiskFiller(const fs::path& file) {
    thread_ = std::thread([this, file] {
      const std::string block(4096, 'f');
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd < 0) return;
      while (!stop_.load()) {
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {  // the last bytes of a page
        }
        full_.store(true);
        std::this_thread::sleep_for(milliseconds(2));
      }
      ::close(fd);
    });
  }
  ~DiskFiller() {
    stop_.store(true);
    thread_.join();
  }
  void WaitUntilFull() const {
    while (!full_.load()) std::this_thread::sleep_for(milliseconds(1));
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> full_{false};
  std::thread thread_;
};

// The "Failures" field (saves/records) of the final table's row for `address`, or "".
std::string FailuresOf(const std::string& out, const std::string& address) {
  return TableField(out, address, "Failures");
}

std::int64_t RecordsLost(const std::string& failures) {
  const auto slash = failures.find('/');
  return slash == std::string::npos ? -1 : std::stoll(failures.substr(slash + 1));
}

// Pages /p/0 .. /p/(fan-1) hang off the start page, each with fan pages /p/N/M below it and one
// picture of its own; every page answers after `delay_ms`.
void ServeTree(httplib::Server& s, int fan, int delay_ms) {
  auto page = [fan, delay_ms](const std::string& self, bool links, httplib::Response& res) {
    std::this_thread::sleep_for(milliseconds(delay_ms));
    std::string body = "<html><title>tree</title>";
    if (links)
      for (int i = 0; i < fan; ++i) body += "<a href=\"" + self + "/" + std::to_string(i) + "\">x</a>";
    body += "<img src=\"/img" + (self.empty() ? std::string("/root") : self) + ".jpg\">";
    res.set_content(body + "</html>", "text/html");
  };
  s.Get("/", [page](const httplib::Request&, httplib::Response& res) { page("/p", true, res); });
  s.Get(R"(/p/(\d+))", [page](const httplib::Request& req, httplib::Response& res) {
    page("/p/" + req.matches[1].str(), true, res);
  });
  s.Get(R"(/p/(\d+)/(\d+))", [page](const httplib::Request& req, httplib::Response& res) {
    page("/p/" + req.matches[1].str() + "/" + req.matches[2].str(), false, res);
  });
  s.Get(R"(/img/.*\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(AsJpeg("picture bytes of " + req.path), "image/jpeg");
  });
}

class LostDataCrawl : public ::testing::Test {
 protected:
  void WriteConfig(const std::string& database) {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=" << database
        << "\n[AllocConsole]\nOpenConsole=false\n";
  }
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", work_.str()});
    return args;
  }
  void WaitForRows(const fs::path& file, int rows) {
    for (int i = 0; i < 2000; ++i) {
      const std::string n = QueryOne(file, "SELECT COUNT(*) FROM t_Url");
      if (n != "<error>" && std::stoi(n) >= rows) return;
      std::this_thread::sleep_for(milliseconds(5));
    }
    FAIL() << "the crawl recorded no pages";
  }
  int FilesUnder(const fs::path& dir) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++n;
    return n;
  }
  // What a reported database loss shows everywhere: the message on standard error, the log
  // file's line, the final table and the exit status.
  void ExpectRecordsLostReported(const ChildResult& result, const std::string& address, const std::string& reason) {
    EXPECT_EQ(result.exit_status, kExitLostData) << result.out << result.err;
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
    EXPECT_NE(ReadFile(work_.path() / "log.log").find("写入数据库失败：" + reason), std::string::npos);
    EXPECT_GE(RecordsLost(FailuresOf(result.out, address)), 1) << result.out;
  }
  TempDir work_, runtime_, capture_;
};

TEST_F(LostDataCrawl, DatabaseLockedPastTheBusyWaitIsReported) {
  WriteConfig("test.db");
  LocalHttpServer site([](httplib::Server& s) { ServeTree(s, 10, 60); });
  const fs::path db_file = work_.path() / "test.db";
  ChildProcess crawl(VANTREL_CRAWL_PATH, Args({"--depth", "3", site.Url("/")}), runtime_.str(), capture_.str());
  WaitForRows(db_file, 12);  // the start page and its 10 pages, and the first page below them
  {
    // Another program holds the write lock past the crawl's busy wait (10 s): until the crawl
    // has logged the loss, however long a loaded machine makes it take to reach its next write.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_file.c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto give_up = std::chrono::steady_clock::now() + seconds(60);
    while (ReadFile(work_.path() / "log.log").find("写入数据库失败") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(milliseconds(50));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  auto result = crawl.Wait(seconds(90));
  ExpectRecordsLostReported(result, site.Url("/"), "database is locked");
  // The row says the run lost something, and the log says what.
  EXPECT_NE(result.out.find("部分失败"), std::string::npos) << result.out;
  // Something of the 1 + 10 + 100 pages and their one picture each is missing: a page's row or
  // a picture's, whichever write met the lock (each is linked once, so none is written later).
  const std::int64_t lost = RecordsLost(FailuresOf(result.out, site.Url("/")));
  const std::int64_t rows = std::stoll(QueryOne(db_file, "SELECT COUNT(*) FROM t_Url"));
  const std::int64_t pictures = std::stoll(QueryOne(db_file, "SELECT COUNT(*) FROM t_Picture"));
  EXPECT_LT(rows + pictures, 111 + 111);
  // Every page that was recorded was visited and met one picture; each picture's row is either
  // there or among the losses.
  EXPECT_LE(rows - pictures, lost);
}

TEST_F(LostDataCrawl, FullDiskUnderTheDatabaseIsReported) {
  ScopedTmpfs small(work_.path() / "fs", "size=1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  WriteConfig("fs/test.db");
  LocalHttpServer site([](httplib::Server& s) { ServeTree(s, 8, 40); });
  const fs::path db_file = work_.path() / "fs" / "test.db";
  ChildProcess crawl(VANTREL_CRAWL_PATH, Args({"-q", "--depth", "3", site.Url("/")}), runtime_.str(),
                     capture_.str());
  WaitForRows(db_file, 3);
  ChildResult result;
  {
    DiskFiller filler(work_.path() / "fs" / "filler");
    filler.WaitUntilFull();
    result = crawl.Wait(seconds(90));
  }
  ExpectRecordsLostReported(result, site.Url("/"), "database or disk is full");
  fs::remove(work_.path() / "fs" / "filler");
  EXPECT_EQ(QueryOne(db_file, "PRAGMA integrity_check"), "ok");
  // Pictures were saved outside the full file system: every one whose row is missing is counted.
  const int files = FilesUnder(work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_"));
  const std::int64_t pictures = std::stoll(QueryOne(db_file, "SELECT COUNT(*) FROM t_Picture"));
  EXPECT_GT(files, 0);
  EXPECT_LE(files - pictures, RecordsLost(FailuresOf(result.out, site.Url("/"))));
}

// Runs that cannot keep a single picture end with the lost-data status and their reasons.
TEST_F(LostDataCrawl, PicturesThatCannotBeSavedAreFailuresOfTheRun) {
  LocalHttpServer site([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      std::string body = "<html><title>cat pictures</title>";
      for (int i = 0; i < 4; ++i) body += "<img src=\"/img/" + std::to_string(i) + ".jpg\">";
      // Its server's loss as well: the local losses still decide the exit status.
      body += "<img src=\"/img/gone.jpg\">";
      res.set_content(body + "</html>", "text/html");
    });
    s.Get(R"(/img/(\d)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(AsJpeg("picture " + req.matches[1].str()), "image/jpeg");
    });
  });
  struct Case {
    const char* name;
    bool read_only_save_folder;
    const char* main_keyword;  // a category the title falls in; empty: none
    const char* message;       // on standard error, empty: none
  };
  const Case cases[] = {
      {"save folder that cannot be written", true, "", "创建保存图片的文件夹失败:"},
      {"category whose name cannot be a folder", false, "a/b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work, capture;
    std::ofstream(work.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
    const fs::path save = work.path() / "save";
    fs::create_directory(save);
    std::unique_ptr<ScopedTmpfs> read_only;
    if (c.read_only_save_folder) {
      // Root writes through permission bits; a read-only file system stops everybody.
      if (geteuid() == 0) {
        read_only = std::make_unique<ScopedTmpfs>(save, "size=64k", MS_RDONLY);
        if (!read_only->mounted()) continue;
      } else {
        fs::permissions(save, fs::perms::owner_read | fs::perms::owner_exec);
      }
    }
    if (*c.main_keyword != '\0') {
      // Made by an older version that let any name in: the keyword tables are kept across runs.
      RunCrawlCommand({"-C", work.str(), "-q", "http://127.0.0.1:1/"}, runtime_.str(), capture.str());
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((work.path() / "test.db").c_str(), &db), SQLITE_OK);
      const std::string sql = std::string("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES ('") +
                              c.main_keyword +
                              "', 0); INSERT INTO t_PicKeyWordDetail (KeyWordDetail, KeyWordID) "
                              "VALUES ('cat', last_insert_rowid());";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    auto result = RunCrawlCommand({"-C", work.str(), "-v", "--depth", "1", "--save", save.string(), site.Url("/")},
                                  runtime_.str(), capture.str());
    EXPECT_EQ(result.exit_status, kExitLostData) << result.out << result.err;
    EXPECT_EQ(FailuresOf(result.out, site.Url("/")), "4/0") << result.out;
    EXPECT_EQ(TableField(result.out, site.Url("/"), "Unfetched"), "0/1") << result.out;
    EXPECT_NE(result.err.find("图片保存失败！"), std::string::npos) << result.err;
    // Nothing could be kept: the run failed.
    EXPECT_NE(result.out.find("获取失败"), std::string::npos) << result.out;
    if (*c.message != '\0') {
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(FilesUnder(save), 0);
    EXPECT_FALSE(fs::exists(work.path() / "a"));
  }
}

}  // namespace
}  // namespace vantrel::testing
