// Several transfers at once record what one at a time records: the built vantrel-crawl against a
// site on 127.0.0.1 whose first sub-page is slow and whose later pages are fast, with
// --connections 1, 5 and 16. The fast pages are fetched while the slow one is on its way, and
// still analysed after it: the t_Url and t_Picture rows come in the same order, with the same
// depths and parents, and the files have the same names and bytes (two addresses that would give
// one file name are told apart the same way whichever finishes first).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crawl_database.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kSlowPage = std::chrono::milliseconds(1500);

// The bytes of the picture at `path`: different for every path.
std::string PictureAt(const std::string& path) {
  std::string bytes = "picture of " + path + " ";
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>((i * 31 + path.size() * 7) & 0xff));
  return AsJpeg(bytes);
}

// When each path was asked for, and when the slow page's answer went out.
class Arrivals {
 public:
  void Clear() {
    std::lock_guard lock(mutex_);
    first_.clear();
    slow_answered_ = {};
  }
  void Add(const std::string& path) {
    std::lock_guard lock(mutex_);
    first_.emplace(path, Clock::now());
  }
  void SlowAnswered() {
    std::lock_guard lock(mutex_);
    slow_answered_ = Clock::now();
  }
  Clock::time_point At(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = first_.find(path);
    return it == first_.end() ? Clock::time_point::max() : it->second;
  }
  Clock::time_point SlowAnsweredAt() const {
    std::lock_guard lock(mutex_);
    return slow_answered_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point> first_;
  Clock::time_point slow_answered_{};
};

// "/" links the slow page first, then three fast pages. The slow page links a page of its own and
// shows /x/y_z.jpg; each fast page links a deeper page and shows /x_y/z.jpg, whose file name is
// the same. Every page shows a shared picture; the slow page also a missing one, and the fast
// pages one more each. Pictures answer after a short delay that differs from picture to picture.
void ServeSite(httplib::Server& server, Arrivals& arrivals) {
  server.new_task_queue = [] { return new httplib::ThreadPool(40); };
  auto page = [&server, &arrivals](const std::string& path, const std::string& body, bool slow = false) {
    server.Get(path, [&arrivals, path, body, slow](const httplib::Request&, httplib::Response& res) {
      arrivals.Add(path);
      if (slow) std::this_thread::sleep_for(kSlowPage);
      res.set_content("<html><head><title>" + path + "</title></head><body>" + body + "</body></html>", "text/html");
      if (slow) arrivals.SlowAnswered();
    });
  };
  page("/",
       "<a href=\"/slow.html\">slow</a><a href=\"/f1.html\">1</a><a href=\"/f2.html\">2</a>"
       "<a href=\"/f3.html\">3</a><img src=\"/img/shared.jpg\"><img src=\"/img/root.jpg\">");
  page("/slow.html",
       "<a href=\"/s1.html\">s1</a><a href=\"/f1.html\">1</a><img src=\"/x/y_z.jpg\">"
       "<img src=\"/img/shared.jpg\"><img src=\"/img/missing.jpg\">",
       true);
  page("/s1.html", "<a href=\"/deep.html\">deep</a><img src=\"/img/s1.jpg\">");
  for (int n = 1; n <= 3; ++n) {
    const std::string id = std::to_string(n);
    page("/f" + id + ".html", "<a href=\"/f" + id + "-1.html\">next</a><img src=\"/x_y/z.jpg\"><img src=\"/img/f" +
                                  id + ".jpg\"><img src=\"/img/shared.jpg\">");
    page("/f" + id + "-1.html", "<img src=\"/img/f" + id + "-1.jpg\"><a href=\"/f" + id + ".html\">back</a>");
  }
  page("/deep.html", "<img src=\"/img/deep.jpg\">");
  server.Get(R"(/(img|x|x_y)/([\w-]+)\.jpg)", [&arrivals](const httplib::Request& req, httplib::Response& res) {
    arrivals.Add(req.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + (req.path.size() * 37) % 60));
    if (req.path == "/img/missing.jpg") {
      res.status = 404;
      return;
    }
    res.set_content(PictureAt(req.path), "image/jpeg");
  });
}

// What a run recorded and saved.
struct Crawl {
  std::vector<std::string> urls;      // t_Url in the order of its rows: address, parent, depth
  std::vector<std::string> pictures;  // t_Picture likewise: address, page
  std::map<std::string, std::string> files;  // path under the task folder -> bytes
};

// The names of the files, for messages (the bytes would fill the screen).
std::vector<std::string> Names(const Crawl& crawl) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : crawl.files) names.push_back(name + " (" + std::to_string(bytes.size()) + ")");
  return names;
}

Crawl RunWith(int connections, const std::string& root, int port) {
  TempDir work, runtime, capture;
  std::ofstream(work.path() / "SQL_Config.ini")
      << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  const ChildResult result = RunCrawlCommand(
      {"-C", work.str(), "-q", "--depth", "3", "--connections", std::to_string(connections), root}, runtime.str(),
      capture.str());
  // The missing picture is a picture the server did not give: exit status 4 says so.
  EXPECT_EQ(result.exit_status, 4) << result.out << result.err;
  Crawl crawl;
  const fs::path db = work.path() / "test.db";
  crawl.urls = QueryColumn(db, "SELECT Url || ' ' || ParentUrl || ' ' || Depth FROM t_Url ORDER BY ID");
  crawl.pictures = QueryColumn(db, "SELECT Picture || ' ' || ParentUrl FROM t_Picture ORDER BY ID");
  const fs::path folder = work.path() / ("127.0.0.1_" + std::to_string(port) + "_");
  if (fs::exists(folder)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      crawl.files[fs::relative(entry.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return crawl;
}

TEST(ConnectionsCrawl, FastPagesGoOnWhileASlowOneWaitsAndEverythingIsRecordedAsOneAtATime) {
  // One server for every run: a file name told apart by its address depends on the port too.
  Arrivals arrivals;
  LocalHttpServer site([&arrivals](httplib::Server& s) { ServeSite(s, arrivals); });
  Crawl one_at_a_time;
  struct Case {
    int connections;
    bool fast_pages_while_slow_waits;
  };
  for (const Case c : {Case{1, false}, Case{5, true}, Case{16, true}}) {
    SCOPED_TRACE("--connections " + std::to_string(c.connections));
    arrivals.Clear();
    const Crawl crawl = RunWith(c.connections, site.Url("/"), site.port());

    // The fast pages after the slow one were asked for before the slow answer went out, or, one
    // at a time, only after it.
    const Clock::time_point slow_answered = arrivals.SlowAnsweredAt();
    ASSERT_NE(slow_answered, Clock::time_point{});
    for (const char* fast : {"/f1.html", "/f2.html", "/f3.html"})
      EXPECT_EQ(arrivals.At(fast) < slow_answered, c.fast_pages_while_slow_waits) << fast;

    // Every page and picture once, in the order one at a time records them.
    ASSERT_EQ(crawl.urls.size(), 9u) << ::testing::PrintToString(crawl.urls);
    EXPECT_EQ(crawl.urls[1], site.Url("/slow.html") + " " + site.Url("/") + " 2");
    EXPECT_EQ(crawl.files.size(), 11u) << ::testing::PrintToString(Names(crawl));
    // The slow page's picture was recorded first: it has the plain name, the fast pages' one the
    // name told apart by its address.
    ASSERT_EQ(crawl.files.count("其他/_x_y_z.jpg"), 1u);
    EXPECT_TRUE(crawl.files.at("其他/_x_y_z.jpg") == PictureAt("/x/y_z.jpg"));
    if (c.connections == 1) {
      one_at_a_time = crawl;
      continue;
    }
    EXPECT_EQ(crawl.urls, one_at_a_time.urls);
    EXPECT_EQ(crawl.pictures, one_at_a_time.pictures);
    EXPECT_EQ(Names(crawl), Names(one_at_a_time));
    EXPECT_TRUE(crawl.files == one_at_a_time.files) << "the same files hold other bytes";
  }
}

}  // namespace
}  // namespace vantrel::testing
