// Several crawls at once: programs in different folders run side by side, on SQLite files of
// their own or on one PostgreSQL database (the test command's server), each keeping to its own
// rows; a killed program started again takes its rows back; the rows of a program that is gone
// are removed at the next start.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crawl_database.h"
#include "store/db_session.h"
#include "store/instance_registry.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// An unset variable and an empty one both come back as "", so callers need only `.empty()`;
// building a std::string straight from the null pointer would be undefined behaviour.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Three pages, five pictures, each picture answered after `delay`: a crawl of a few seconds.
void ServeSlowSite(httplib::Server& server, milliseconds delay) {
  // The inner handler copies `body`, because it runs on requests that arrive after this function
  // has returned. `server` is held by reference only for the registering calls below.
  auto page = [&server](const std::string& path, const std::string& body) {
    server.Get(path, [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
  };
  page("/", "<html><title>S</title><a href=\"/a.html\">a</a><a href=\"/b.html\">b</a><img src=\"/img/1.jpg\"></html>");
  page("/a.html", "<html><title>A</title><img src=\"/img/2.jpg\"><img src=\"/img/3.jpg\"></html>");
  page("/b.html", "<html><title>B</title><img src=\"/img/4.jpg\"><img src=\"/img/5.jpg\"></html>");
  // The captured digit goes into the bytes, so the five pictures differ from each other. Only
  // pictures wait for `delay`; the pages are answered at once.
  server.Get(R"(/img/(\d)\.jpg)", [delay](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(delay);
    res.set_content(AsJpeg("picture " + req.matches[1].str() + std::string(200, 'p')), "image/jpeg");
  });
}

// Paths relative to the task folder, as PicturesOf returns them: the "/" signs of the address
// become "_", so /img/1.jpg is expected as _img_1.jpg inside 其他.
const std::set<std::string> kAllPictures = {"其他/_img_1.jpg", "其他/_img_2.jpg", "其他/_img_3.jpg",
                                            "其他/_img_4.jpg", "其他/_img_5.jpg"};

// Collects names only, not contents. The port is part of the folder name, so two local sites
// crawled into one working folder stay apart. A missing task folder gives an empty set, which then
// fails the comparison with kAllPictures instead of throwing from the iterator.
std::set<std::string> PicturesOf(const fs::path& folder, int port) {
  std::set<std::string> names;
  const fs::path task = folder / ("127.0.0.1_" + std::to_string(port) + "_");
  if (!fs::exists(task)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(task))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), task).string());
  return names;
}

// Polls every 20 ms on the steady clock, which changes of the system time do not move. The
// condition runs many times, so it must be repeatable.
template <typename Condition>
bool WaitFor(Condition condition, milliseconds limit = milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts.
  return condition();
}

class InstancesCrawl : public ::testing::Test {
 protected:
  // The child belongs to `children_`. The returned pointer stays valid when the vector grows,
  // since only the unique_ptr moves, and ends when the vector is cleared. The capture folder is
  // numbered by the size before the push: the first child gets "0", the second "1".
  ChildProcess* Start(const fs::path& folder, const std::string& url, const std::string& second_url = "") {
    std::vector<std::string> args{"-C", folder.string(), "-q", "--depth", "2", url};
    if (!second_url.empty()) args.push_back(second_url);
    children_.push_back(std::make_unique<ChildProcess>(VANTREL_CRAWL_PATH, args, runtime_.str(),
                                                       (capture_.path() / std::to_string(children_.size())).string()));
    return children_.back().get();
  }
  void SetUp() override {
    // Start picks one of these folders by the child's index, so they must exist beforehand; six of
    // them allow for six children in a test.
    for (int i = 0; i < 6; ++i) fs::create_directories(capture_.path() / std::to_string(i));
  }
  TempDir one_, two_, runtime_, capture_;
  // Declared after the temporary folders and so destroyed before them: the child objects go first,
  // then the folders they were given.
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

// Each case on a PostgreSQL database of its own on the shared test server.
class ServerInstancesCrawl : public InstancesCrawl {
 protected:
  void SetUp() override {
    InstancesCrawl::SetUp();
    // Skipping here leaves `database_` empty. TearDown still runs after a skip and takes the empty
    // name to mean that there is nothing to drop.
    if (Env("VANTREL_PG_PORT").empty())
      GTEST_SKIP() << "no PostgreSQL server was started (run the tests through tests/support/services.sh)";
    std::random_device rd;
    // The random number keeps runs that share the server from meeting on one name. The name is
    // joined into the SQL text, as an identifier cannot be a bound parameter; lower-case letters,
    // digits and underscores need no quoting.
    database_ = "vt_inst_" + std::to_string(rd() % 100000000);
    DbSession admin;
    // A database is created and dropped from a connection to another one, hence the separate
    // session on VANTREL_PG_DB.
    ASSERT_TRUE(admin.Connect(Parts(Env("VANTREL_PG_DB"))));
    ASSERT_TRUE(admin.Execute("CREATE DATABASE " + database_));
    // Both folders get the same settings, so the two programs meet in one database and InstanceOf
    // tells them apart by folder.
    for (const fs::path& folder : {one_.path(), two_.path()}) {
      const ConnectionParts parts = Parts(database_);
      std::ofstream(folder / "SQL_Config.ini")
          << "[SQLConnection-SQLServer]\nProvider=" << parts.provider << "\nServer=" << parts.server
          << "\nDatabase=" << parts.database << "\nuid=" << parts.uid << "\npwd=" << parts.pwd
          << "\n[AllocConsole]\nOpenConsole=false\n";
    }
    ASSERT_TRUE(db_.Connect(Parts(database_)));
  }
  void TearDown() override {
    // PostgreSQL refuses to drop a database that still has sessions, so the children and the
    // test's own session go first; FORCE ends any session that is left. IF EXISTS covers a SetUp
    // that failed after choosing the name but before creating the database.
    children_.clear();
    db_.Disconnect();
    if (database_.empty()) return;
    DbSession admin;
    if (admin.Connect(Parts(Env("VANTREL_PG_DB")))) admin.Execute("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  }
  static ConnectionParts Parts(const std::string& database) {
    return {Env("VANTREL_PG_DRIVER"), "127.0.0.1," + Env("VANTREL_PG_PORT"), database, Env("VANTREL_PG_USER"),
            Env("VANTREL_PG_PASSWORD")};
  }
  // The value is read by column name, so each select must call its count `n`. An empty result
  // gives -1, which no COUNT returns, so a check against 0 cannot pass by mistake.
  int Count(const std::string& select, const DbParams& params = {}) {
    const auto values = db_.QueryTextColumn(select, params, "n");
    return values.empty() ? -1 : std::stoi(values.front());
  }
  // The instance id of a working folder, 0 before it registered.
  int InstanceOf(const fs::path& folder) {
    // Folder is compared as text, so the path is made canonical first; a temporary folder reached
    // through a symbolic link would otherwise not match.
    const auto ids = db_.QueryTextColumn("SELECT ID FROM t_Instance WHERE Folder = ?", {fs::canonical(folder).string()}, "ID");
    return ids.empty() ? 0 : std::stoi(ids.front());
  }
  // Both filters matter: when two programs crawl the same site, their rows share RootUrl and
  // differ only in InstanceId.
  int UrlRows(int instance, const std::string& root) {
    return Count("SELECT COUNT(*) AS n FROM t_Url WHERE InstanceId = ? AND RootUrl = ?", {instance, root});
  }
  int PictureRows(int instance, const std::string& root) {
    return Count("SELECT COUNT(*) AS n FROM t_Picture WHERE InstanceId = ? AND RootUrl = ?", {instance, root});
  }
  std::string database_;
  DbSession db_;
};

TEST_F(ServerInstancesCrawl, TwoProgramsInTwoFoldersCrawlIntoOneDatabaseAtOnce) {
  LocalHttpServer site1([](httplib::Server& s) { ServeSlowSite(s, milliseconds(400)); });
  LocalHttpServer site2([](httplib::Server& s) { ServeSlowSite(s, milliseconds(400)); });
  ChildProcess* first = Start(one_.path(), site1.Url("/"));
  // Waiting for a page row, not just the registration, gives the second program's start something
  // it could wrongly delete. The && keeps UrlRows from being asked about id 0.
  ASSERT_TRUE(WaitFor([&] { return InstanceOf(one_.path()) != 0 && UrlRows(InstanceOf(one_.path()), site1.Url("/")) > 0; }));
  const int first_id = InstanceOf(one_.path());
  // Only a lower bound: the first program is still crawling and may add rows before the next look,
  // so the later check is "at least".
  const int rows_before = UrlRows(first_id, site1.Url("/"));
  // The second crawls the first's site too: what the first has seen is no reason to skip a page.
  ChildProcess* second = Start(two_.path(), site2.Url("/"), site1.Url("/"));
  ASSERT_TRUE(WaitFor([&] { return InstanceOf(two_.path()) != 0; }));
  const int second_id = InstanceOf(two_.path());
  EXPECT_NE(second_id, first_id);
  // The second start emptied nothing of the first.
  EXPECT_GE(UrlRows(first_id, site1.Url("/")), rows_before);

  // Both programs must have ended before the exact counts below, as rows and files still change
  // while they run.
  for (ChildProcess* child : {first, second}) {
    const ChildResult result = child->Wait(seconds(60));
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  }
  EXPECT_EQ(PicturesOf(one_.path(), site1.port()), kAllPictures);
  EXPECT_EQ(PicturesOf(two_.path(), site2.port()), kAllPictures);
  EXPECT_EQ(UrlRows(first_id, site1.Url("/")), 3);
  EXPECT_EQ(PictureRows(first_id, site1.Url("/")), 5);
  EXPECT_EQ(PicturesOf(two_.path(), site1.port()), kAllPictures);
  EXPECT_EQ(UrlRows(second_id, site2.Url("/")), 3);
  EXPECT_EQ(PictureRows(second_id, site2.Url("/")), 5);
  EXPECT_EQ(UrlRows(second_id, site1.Url("/")), 3);
  EXPECT_EQ(PictureRows(second_id, site1.Url("/")), 5);
  // Three pages for each pair of program and site: the first on site1, the second on site2 and on
  // site1, so 3 + 3 + 3 = 9.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM t_Url"), 9);
  // log.log stays with each folder.
  EXPECT_TRUE(fs::exists(one_.path() / "log.log"));
  EXPECT_TRUE(fs::exists(two_.path() / "log.log"));
}

// A program killed mid-crawl and started again in its folder takes its own entry and rows back
// (nothing is fetched twice under two ids); the program beside it never notices.
TEST_F(ServerInstancesCrawl, KilledProgramStartedAgainTakesItsRowsBack) {
  LocalHttpServer site1([](httplib::Server& s) { ServeSlowSite(s, milliseconds(400)); });
  LocalHttpServer site2([](httplib::Server& s) { ServeSlowSite(s, milliseconds(600)); });
  ChildProcess* other = Start(two_.path(), site2.Url("/"));
  ASSERT_TRUE(WaitFor([&] { return InstanceOf(two_.path()) != 0; }));
  const int other_id = InstanceOf(two_.path());

  ChildProcess* killed = Start(one_.path(), site1.Url("/"));
  // A stored picture row shows that the crawl is well under way, so the kill leaves rows behind
  // for the next start to take back.
  ASSERT_TRUE(WaitFor([&] { return InstanceOf(one_.path()) != 0 && PictureRows(InstanceOf(one_.path()), site1.Url("/")) > 0; }));
  const int id = InstanceOf(one_.path());
  // SIGKILL cannot be caught, so the program has no chance to remove its entry or rows. The
  // expected status is 128 + 9 = 137, as a shell reports it.
  killed->Signal(SIGKILL);
  EXPECT_EQ(killed->Wait(seconds(10)).exit_status, 128 + SIGKILL);
  EXPECT_GT(UrlRows(id, site1.Url("/")), 0);  // what the killed run left

  const ChildResult again = Start(one_.path(), site1.Url("/"))->Wait(seconds(60));
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  // The same id, exactly 3 and 5 rows, and two entries in t_Instance, one per folder: the restart
  // neither registered anew nor doubled what the killed run had stored.
  EXPECT_EQ(InstanceOf(one_.path()), id);
  EXPECT_EQ(UrlRows(id, site1.Url("/")), 3);
  EXPECT_EQ(PictureRows(id, site1.Url("/")), 5);
  EXPECT_EQ(PicturesOf(one_.path(), site1.port()), kAllPictures);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM t_Instance"), 2);

  const ChildResult beside = other->Wait(seconds(60));
  EXPECT_EQ(beside.exit_status, 0) << beside.out << beside.err;
  EXPECT_EQ(PicturesOf(two_.path(), site2.port()), kAllPictures);
  EXPECT_EQ(UrlRows(other_id, site2.Url("/")), 3);
  EXPECT_EQ(PictureRows(other_id, site2.Url("/")), 5);
}

TEST_F(ServerInstancesCrawl, RowsOfAGoneProgramAreRemovedAtTheNextStart) {
  const std::string now = InstanceTimeText(std::chrono::system_clock::now());
  const std::string long_ago = InstanceTimeText(std::chrono::system_clock::now() - std::chrono::minutes(10));
  // Tables as a database that other programs have used: one still beating, one gone.
  {
    DbSession maker;  // a session makes the tables
    ASSERT_TRUE(maker.Connect(Parts(database_)));
  }
  // Folder and ProcessId are the same in both entries; the host name serves as the label, and the
  // times differ by ten minutes.
  for (const auto& [host, beat] : {std::pair{"alive", now}, std::pair{"gone", long_ago}}) {
    ASSERT_TRUE(db_.Execute("INSERT INTO t_Instance (HostName, Folder, ProcessId, StartTime, Heartbeat) "
                            "VALUES (?, '/w', 1, ?, ?)", {std::string(host), beat, beat}));
  }
  const auto id_of = [&](const char* host) {
    // `at(0)` throws when the host has no row, which fails the test instead of letting it go on
    // with an invented id.
    return db_.QueryIntColumn("SELECT ID FROM t_Instance WHERE HostName = ?", {std::string(host)}, "ID").at(0);
  };
  for (const char* host : {"alive", "gone"}) {
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(db_.Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth, InstanceId) VALUES (?, 'r', 'p', 2, ?)",
                              {"http://" + std::string(host) + "/" + std::to_string(i), id_of(host)}));
    ASSERT_TRUE(db_.Execute("INSERT INTO t_Picture (Picture, RootUrl, ParentUrl, InstanceId) VALUES ('i', 'r', 'p', ?)",
                            {id_of(host)}));
  }
  // Both ids are read before the crawl, because the entry of "gone" is expected to vanish and
  // could not be looked up afterwards.
  const int alive = id_of("alive"), gone = id_of("gone");

  LocalHttpServer site([](httplib::Server& s) { ServeSlowSite(s, milliseconds(0)); });
  const ChildResult result = Start(one_.path(), site.Url("/"))->Wait(seconds(60));
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM t_Url WHERE InstanceId = ?", {gone}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM t_Picture WHERE InstanceId = ?", {gone}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM t_Instance WHERE ID = ?", {gone}), 0);
  // The living entry keeps the three pages and one picture inserted above, although the new
  // program never had anything to do with them.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM t_Url WHERE InstanceId = ?", {alive}), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM t_Picture WHERE InstanceId = ?", {alive}), 1);
  EXPECT_EQ(UrlRows(InstanceOf(one_.path()), site.Url("/")), 3);
}

class SqliteInstancesCrawl : public InstancesCrawl {
 protected:
  // `database` may be a bare name, which the tests then find in the working folder, or a full
  // path, which lets two folders point at one file.
  static void WriteConfig(const fs::path& folder, const std::string& database) {
    std::ofstream(folder / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=" << database << "\n[AllocConsole]\nOpenConsole=false\n";
  }
};

TEST_F(SqliteInstancesCrawl, TwoFoldersWithTheirOwnDatabasesRunSideBySide) {
  WriteConfig(one_.path(), "test.db");
  WriteConfig(two_.path(), "test.db");
  LocalHttpServer site1([](httplib::Server& s) { ServeSlowSite(s, milliseconds(300)); });
  LocalHttpServer site2([](httplib::Server& s) { ServeSlowSite(s, milliseconds(300)); });
  ChildProcess* first = Start(one_.path(), site1.Url("/"));
  // The lock file beside the database serves as the sign that the first program has started,
  // before the second is launched.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(one_.path() / "test.db.lock"); }));
  ChildProcess* second = Start(two_.path(), site2.Url("/"));
  for (ChildProcess* child : {first, second}) {
    const ChildResult result = child->Wait(seconds(60));
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  }
  EXPECT_EQ(PicturesOf(one_.path(), site1.port()), kAllPictures);
  EXPECT_EQ(PicturesOf(two_.path(), site2.port()), kAllPictures);
  EXPECT_EQ(QueryOne(one_.path() / "test.db", "SELECT COUNT(*) FROM t_Url"), "3");
  EXPECT_EQ(QueryOne(two_.path() / "test.db", "SELECT COUNT(*) FROM t_Url"), "3");
}

TEST_F(SqliteInstancesCrawl, ASecondProgramOnTheSameFileIsRefusedAndNamesIt) {
  WriteConfig(one_.path(), "test.db");
  // One configuration names the file relatively and the other by its full path, so the clash must
  // be noticed on the file itself, not on equal settings. The canonical form is also the text
  // expected in the message.
  const std::string shared = (fs::canonical(one_.path()) / "test.db").string();
  WriteConfig(two_.path(), shared);
  LocalHttpServer site([](httplib::Server& s) { ServeSlowSite(s, milliseconds(300)); });
  ChildProcess* first = Start(one_.path(), site.Url("/"));
  // Until the table can be read the query gives "<error>", which also differs from "0"; both must
  // be ruled out before the first program is known to have stored a page.
  ASSERT_TRUE(WaitFor([&] { return QueryOne(one_.path() / "test.db", "SELECT COUNT(*) FROM t_Url") != "<error>" &&
                                   QueryOne(one_.path() / "test.db", "SELECT COUNT(*) FROM t_Url") != "0"; }));
  const ChildResult refused = Start(two_.path(), site.Url("/"))->Wait(seconds(30));
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("程序已经运行！"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("数据库 " + shared + " 正由另一个程序使用"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(fs::canonical(one_.path()).string()), std::string::npos) << refused.err;
  // The refused program must stop before it leaves a log in its own folder.
  EXPECT_FALSE(fs::exists(two_.path() / "log.log"));

  // The refusal must not disturb the program that holds the file: it still finishes with every
  // picture and three pages.
  const ChildResult result = first->Wait(seconds(60));
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(PicturesOf(one_.path(), site.port()), kAllPictures);
  EXPECT_EQ(QueryOne(one_.path() / "test.db", "SELECT COUNT(*) FROM t_Url"), "3");
}

}  // namespace
}  // namespace vantrel::testing
