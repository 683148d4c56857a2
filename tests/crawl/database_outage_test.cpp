// The database server (PostgreSQL through ODBC) goes away in the middle of a crawl and comes back.
// Each case runs on a PostgreSQL cluster of its own, which it stops and starts again, so the
// shared server of the other ODBC tests is never touched.
//
// While the server is down, the running task's look-ups fail: each shows the driver's description
// once, no new page is queued (its insert fails too), the pictures of the pages already queued
// are still saved whole, and the task ends as partial. A task started during the outage says it
// could not connect and ends the same way. Once the server is back, the window's session deletes
// the rows of those tasks and a new task crawls a site end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/db_session.h"
#include "support/local_http.h"
#include "support/private_postgres.h"
#include "support/test_support.h"
#include "app/status_text.h"
#include "app/task_control.h"
#include "app/task_host.h"
#include "app/task_start.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One point of the crawl where the site holds the task until the test lets it go on.
class Gate {
 public:
  void Arrive() {
    std::lock_guard lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
  }
  bool WaitArrived(milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return arrived_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitReleased(milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

// The bytes of picture `n`: 48 KiB, different for every picture.
std::string PictureBytes(int n) {
  std::string bytes(48 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(n * 7 + i * 13 + (i >> 8));
  return AsJpeg(bytes);
}

// A chain of pages: "/" is page 0, page N links /p(N+1).html up to `pages` and shows
// /img/N.jpg. A page or a picture may be held at a gate: the answer starts, and while the gate
// is closed a byte follows every 50 ms, so the fetcher's one-second idle limit never ends it.
class ChainSite {
 public:
  ChainSite(int pages, int held_page, int held_picture)
      : pages_(pages), held_page_(held_page), held_picture_(held_picture) {
    server_ = std::make_unique<LocalHttpServer>([this](httplib::Server& s) {
      s.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(served_mutex_);
        served_.push_back(req.path);
      });
      s.Get(R"(/(p(\d+)\.html)?)", [this](const httplib::Request& req, httplib::Response& res) {
        const int n = req.matches[2].length() > 0 ? std::stoi(req.matches[2].str()) : 0;
        auto head = std::make_shared<std::string>("<html><head><title>chain</title></head><body>");
        auto rest = std::make_shared<std::string>();
        if (n < pages_) *rest += "<a href=\"/p" + std::to_string(n + 1) + ".html\">next</a>";
        *rest += "<img src=\"/img/" + std::to_string(n) + ".jpg\"></body></html>";
        if (n != held_page_) {
          res.set_content(*head + *rest, "text/html");
          return;
        }
        res.set_chunked_content_provider("text/html", [this, head, rest](std::size_t, httplib::DataSink& sink) {
          sink.write(head->data(), head->size());
          page_gate.Arrive();
          for (int i = 0; i < 600 && !page_gate.WaitReleased(milliseconds(50)); ++i) sink.write(" ", 1);
          sink.write(rest->data(), rest->size());
          sink.done();
          return true;
        });
      });
      s.Get(R"(/img/(\d+)\.jpg)", [this](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1].str());
        auto bytes = std::make_shared<const std::string>(PictureBytes(n));
        if (n != held_picture_) {
          res.set_content(*bytes, "image/jpeg");
          return;
        }
        res.set_content_provider(bytes->size(), "image/jpeg",
                                 [this, bytes](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   std::size_t sent = bytes->size() / 2;
                                   sink.write(bytes->data(), sent);
                                   picture_gate.Arrive();
                                   for (int i = 0; i < 600 && !picture_gate.WaitReleased(milliseconds(50)); ++i)
                                     sink.write(bytes->data() + sent++, 1);
                                   sink.write(bytes->data() + sent, bytes->size() - sent);
                                   return true;
                                 });
      });
    });
  }

  ~ChainSite() {
    // A case that failed half way must not leave an answer waiting at a gate.
    page_gate.Release();
    picture_gate.Release();
    server_.reset();
  }

  std::string Url(const std::string& path) const { return server_->Url(path); }
  int port() const { return server_->port(); }
  // The paths answered so far, in order (for the failure reports).
  std::vector<std::string> Served() const {
    std::lock_guard lock(served_mutex_);
    return served_;
  }

  Gate page_gate;
  Gate picture_gate;

 private:
  const int pages_;
  const int held_page_;
  const int held_picture_;
  mutable std::mutex served_mutex_;
  std::vector<std::string> served_;
  std::unique_ptr<LocalHttpServer> server_;
};

// Where the crawl is when the server stops.
enum class StopPoint {
  kPageOnTheWay,     // page 3 is being fetched: the task's connection is idle
  kPictureOnTheWay,  // picture 2 is being downloaded
  kLookUpInServer,   // the look-up of page 3's link waits inside the server for a lock
};

struct OutageCase {
  const char* name;
  StopPoint point;
  const char* stop_mode;  // how pg_ctl stops the server
};

void PrintTo(const OutageCase& c, std::ostream* out) { *out << c.name; }

class DatabaseOutage : public ::testing::TestWithParam<OutageCase> {
 protected:
  void SetUp() override {
    switch (pg_.Start()) {
      case PrivatePostgres::Outcome::kNotInstalled:
        GTEST_SKIP() << "no PostgreSQL server is installed";
      case PrivatePostgres::Outcome::kFailed:
        FAIL() << "the private PostgreSQL cluster did not start: " << pg_.error();
      case PrivatePostgres::Outcome::kStarted:
        break;
    }
    std::ofstream(dir_.path() / "SQL_Config.ini") << pg_.ConfigText();
    SetProcessMessageSink(&messages_);
    // The window's session, connected as the window connects it: on its first use.
    ASSERT_TRUE(window_session_.ConnectFromConfig());
    host_.settings.save_folder = SaveFolder();
    host_.settings.depth = 10;
    fs::create_directories(SaveFolder());
  }

  void TearDown() override {
    host_.Shutdown();
    SetProcessMessageSink(nullptr);
  }

  std::string SaveFolder() const { return (dir_.path() / "save").string(); }
  fs::path TaskFolder(const ChainSite& site) const {
    return fs::path(SaveFolder()) / ("127.0.0.1_" + std::to_string(site.port()) + "_");
  }

  static bool WaitFor(const std::function<bool()>& done, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }

  bool Idle() const {
    return host_.running_tasks.load() == 0 && host_.waiting_queue.Empty() && host_.LiveTasks().empty();
  }

  std::string StatusOf(const std::string& url) const {
    const auto entry = host_.task_list.Find(host_.task_list.FindByUrl(url));
    return entry ? std::string(StatusText(entry->status)) : std::string();
  }

  bool Add(const std::string& address) {
    std::string box = address;
    return OnStartButton(host_, box);
  }

  // The pictures under a task folder, by file name, each checked against what the site served.
  std::set<std::string> WholePictures(const ChainSite& site) {
    std::set<std::string> names;
    const fs::path folder = TaskFolder(site) / "其他";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      int n = -1;
      if (std::sscanf(name.c_str(), "_img_%d.jpg", &n) != 1) {
        ADD_FAILURE() << "unexpected file " << name;
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(bytes, PictureBytes(n)) << name << " is not the picture served";
      names.insert(name);
    }
    return names;
  }

  // A count from a fresh session (a session of the outage would tell nothing).
  std::int32_t CountRows(const std::string& select, const std::string& root) {
    DbSession check;
    if (!check.ConnectFromConfig()) return -1;
    const auto values = check.QueryIntColumn(select, {root}, "n");
    return values.empty() ? -1 : values.front();
  }

  TempDir dir_;
  ScopedWorkingDir cwd_{dir_.path()};
  RecordingMessages messages_;
  RecordingConsole console_;
  PrivatePostgres pg_;
  DbSession window_session_;
  TaskHost host_{messages_, console_};
};

TEST_P(DatabaseOutage, TaskEndsAsPartialAndTheNextTaskWorksOnceTheServerIsBack) {
  const OutageCase& c = GetParam();
  // Pages are fetched while pictures download, so with picture 2 on its way page 3 is held too:
  // the crawl cannot move past the stop point.
  const int held_picture = c.point == StopPoint::kPictureOnTheWay ? 2 : -1;
  ChainSite site(5, 3, held_picture);
  const std::string root = site.Url("/");
  ASSERT_TRUE(Add(root));

  // 1. The crawl reaches the stop point with the server up; nothing went wrong so far.
  Gate& gate = c.point == StopPoint::kPictureOnTheWay ? site.picture_gate : site.page_gate;
  ASSERT_TRUE(gate.WaitArrived(seconds(20)))
      << "the crawl never reached the stop point; messages: " << ::testing::PrintToString(messages_.Messages())
      << ", status: " << StatusOf(root) << ", served: " << ::testing::PrintToString(site.Served())
      << ", log panel: " << std::string(host_.log_panel.Text());
  ASSERT_TRUE(site.page_gate.WaitArrived(seconds(20))) << "page 3 was never asked for";
  EXPECT_TRUE(messages_.Messages().empty());
  // A session that was connected before the outage, to check each operation's failure below.
  DbSession probe;
  ASSERT_TRUE(probe.ConnectFromConfig());

  // 2. The server stops.
  std::unique_ptr<DbSession> locker;
  auto stopped_at = Clock::now();
  if (c.point == StopPoint::kLookUpInServer) {
    // Another session locks t_Url, so the task's next look-up waits inside the server; the
    // server stops while the look-up is on its way.
    // Both sessions connect first: connecting looks at every table, t_Url too.
    DbSession watcher;
    ASSERT_TRUE(watcher.ConnectFromConfig());
    locker = std::make_unique<DbSession>();
    ASSERT_TRUE(locker->ConnectFromConfig());
    ASSERT_TRUE(locker->Execute("BEGIN"));
    ASSERT_TRUE(locker->Execute("LOCK TABLE t_Url IN ACCESS EXCLUSIVE MODE"));
    gate.Release();
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto waiting = watcher.QueryIntColumn(
              "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE wait_event_type = 'Lock'", {}, "n");
          return !waiting.empty() && waiting.front() > 0;
        },
        seconds(20)))
        << "the task's look-up never reached the server";
    stopped_at = Clock::now();
    ASSERT_TRUE(pg_.Stop(c.stop_mode)) << pg_.error();
  } else {
    stopped_at = Clock::now();
    ASSERT_TRUE(pg_.Stop(c.stop_mode)) << pg_.error();
    gate.Release();
    site.page_gate.Release();
  }

  // 3. The task runs out of pages: what was queued is still visited, nothing new is queued.
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, seconds(20))) << "the task did not end";
  const auto ended_after = std::chrono::duration_cast<milliseconds>(Clock::now() - stopped_at);
  std::printf("[ measure  ] the task ended %lld ms after the server was told to stop\n",
              static_cast<long long>(ended_after.count()));
  EXPECT_LT(ended_after, seconds(10));
  // The writes the outage lost make the run partial.
  EXPECT_EQ(StatusOf(root), "部分失败");
  EXPECT_EQ(host_.run_slots.Free(), kMaxRunningTasks);
  // Page 3 is the last one visited: its link and its picture are looked up, and each failed
  // look-up shows the driver's description once; the link's insert fails too, and the first
  // lost write of the run shows its description once more. The description never carries the
  // login.
  const auto outage_messages = messages_.Messages();
  EXPECT_EQ(outage_messages.size(), 3u);
  for (const std::string& text : outage_messages) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Vt;"), std::string::npos) << text;
  }
  // Pictures 0 to 3 are saved whole (picture 3 after the stop: saving needs no database).
  EXPECT_EQ(WholePictures(site), (std::set<std::string>{"_img_0.jpg", "_img_1.jpg", "_img_2.jpg", "_img_3.jpg"}));
  EXPECT_EQ(host_.task_list.Find(host_.task_list.FindByUrl(root))->pictures, 4);

  // 4. Each operation of a session whose server went away fails as its callers expect.
  messages_.Clear();
  EXPECT_FALSE(probe.Execute("DELETE FROM t_Url WHERE RootUrl = ?", {root}));
  EXPECT_THROW(probe.OpenRecordset("SELECT ID FROM t_Url"), DbError);
  EXPECT_TRUE(probe.QueryTextColumn("SELECT Url FROM t_Url", {}, "Url").empty());
  EXPECT_TRUE(messages_.Messages().empty());
  EXPECT_TRUE(probe.QueryIntColumn("SELECT ID FROM t_Url", {}, "ID").empty());
  EXPECT_EQ(messages_.Messages().size(), 1u);

  // 5. A task started while the server is down cannot connect, says so, saves the pictures of
  // its start page and ends as partial (its rows are lost).
  messages_.Clear();
  ChainSite during(1, -1, -1);
  ASSERT_TRUE(Add(during.Url("/")));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(during.Url("/")) == "部分失败" && Idle(); }, seconds(20)));
  const auto during_messages = messages_.Messages();
  ASSERT_FALSE(during_messages.empty());
  EXPECT_EQ(during_messages.front(), "连接数据库失败！");
  // The seed's look-up, the link's and the picture's.
  EXPECT_EQ(during_messages.size(), 4u);
  EXPECT_EQ(WholePictures(during), std::set<std::string>{"_img_0.jpg"});

  // 6. The server starts again on the same port. The window's session, connected before the
  // outage, deletes the rows of both tasks without a message.
  locker.reset();
  ASSERT_TRUE(pg_.StartAgain()) << pg_.error();
  messages_.Clear();
  const std::string count_urls = "SELECT COUNT(*) AS n FROM t_Url WHERE RootUrl = ?";
  const std::string count_pictures = "SELECT COUNT(*) AS n FROM t_Picture WHERE RootUrl = ?";
  EXPECT_GE(CountRows(count_urls, root), 1);
  for (const std::string& url : {root, during.Url("/")}) {
    const TaskId id = host_.task_list.FindByUrl(url);
    ASSERT_NE(id, 0);
    DeleteTask(host_, id, window_session_);
  }
  EXPECT_EQ(messages_.Messages(), std::vector<std::string>{});
  EXPECT_EQ(host_.task_list.Count(), 0);
  EXPECT_EQ(CountRows(count_urls, root), 0);
  EXPECT_EQ(CountRows(count_pictures, root), 0);

  // 7. A new task crawls a whole site: every page and picture recorded, every picture saved.
  ChainSite after(4, -1, -1);
  const std::string after_root = after.Url("/");
  ASSERT_TRUE(Add(after_root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(after_root) == "获取完成" && Idle(); }, seconds(20)));
  EXPECT_EQ(messages_.Messages(), std::vector<std::string>{});
  EXPECT_EQ(CountRows(count_urls, after_root), 5);
  EXPECT_EQ(CountRows(count_pictures, after_root), 5);
  EXPECT_EQ(WholePictures(after).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    StopPoints, DatabaseOutage,
    ::testing::Values(OutageCase{"PageOnTheWayImmediateStop", StopPoint::kPageOnTheWay, "immediate"},
                      OutageCase{"PictureOnTheWayFastStop", StopPoint::kPictureOnTheWay, "fast"},
                      OutageCase{"LookUpInTheServerImmediateStop", StopPoint::kLookUpInServer, "immediate"}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::testing
