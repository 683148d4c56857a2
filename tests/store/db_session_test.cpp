// DbSession against both backends: the embedded SQLite file and a real PostgreSQL server reached
// through psqlODBC (started by tests/support/start-postgres.sh; those cases skip without it).
#include "store/db_session.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "store/db_backend.h"
#include "store/instance_registry.h"
#include "support/private_postgres.h"
#include "support/test_support.h"
#include "text/encoding.h"

namespace vantrel {
namespace {

using testing::RecordingMessages;
using testing::ScopedWorkingDir;
using testing::TempDir;

enum class Backend { kSqlite, kPostgreSql };

// A connection of its own to a database file, as another process would have.
sqlite3* OpenOwnConnection(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  return db;
}

// The first column of every row of a query on such a connection.
std::vector<std::string> Strings(sqlite3* db, const std::string& select) {
  std::vector<std::string> values;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"<prepare failed>"};
  while (sqlite3_step(stmt) == SQLITE_ROW)
    values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return values;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string PgServer() { return "127.0.0.1," + Env("VANTREL_PG_PORT"); }

std::string PgAdminConnectionString() {
  return "Provider=" + Env("VANTREL_PG_DRIVER") + ";Server=" + PgServer() +
         ";Database=" + Env("VANTREL_PG_DB") + ";uid=" + Env("VANTREL_PG_USER") +
         ";pwd=" + Env("VANTREL_PG_PASSWORD");
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ConfigText(const std::string& provider, const std::string& server,
                       const std::string& database, const std::string& uid,
                       const std::string& pwd) {
  return "[SQLConnection-SQLServer]\r\nProvider=" + provider + "\r\nServer=" + server +
         "\r\nDatabase=" + database + "\r\nuid=" + uid + "\r\npwd=" + pwd +
         "\r\n\r\n[AllocConsole]\r\nOpenConsole=false\r\n";
}

// Each case gets its own database: a SQLite file in its temporary folder, or a fresh PostgreSQL
// database, so cases may run in parallel against one server.
class DbSessionTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kPostgreSql) {
      if (Env("VANTREL_PG_PORT").empty()) {
        GTEST_SKIP() << "VANTREL_PG_PORT is not set: no PostgreSQL server was started "
                        "(run the tests through tests/support/services.sh)";
      }
      std::random_device rd;
      pg_database_ = "vt_" + std::to_string(rd()) + std::to_string(rd() % 1000);
      DbSession admin;
      ASSERT_TRUE(admin.Connect(PgAdminConnectionString()));
      ASSERT_TRUE(admin.Execute("CREATE DATABASE " + pg_database_));
    }
    cwd_ = std::make_unique<ScopedWorkingDir>(dir_.path());
    WriteConfig(Config());
    SetProcessMessageSink(&messages_);
  }

  void TearDown() override {
    SetProcessMessageSink(nullptr);
    // The startup session may hold this case's database: let it go before the database goes.
    StartupSession().Disconnect();
    cwd_.reset();
    if (!pg_database_.empty()) {
      DbSession admin;
      if (admin.Connect(PgAdminConnectionString())) {
        admin.Execute("DROP DATABASE IF EXISTS " + pg_database_ + " WITH (FORCE)");
      }
    }
  }

  bool IsPostgreSql() const { return GetParam() == Backend::kPostgreSql; }

  // The configuration file of this case's database.
  std::string Config(const std::string& pwd_suffix = "") const {
    if (!IsPostgreSql()) return ConfigText("SQLite", "", "test.db", "", "");
    return ConfigText(Env("VANTREL_PG_DRIVER"), PgServer(), pg_database_, Env("VANTREL_PG_USER"),
                      Env("VANTREL_PG_PASSWORD") + pwd_suffix);
  }

  void WriteConfig(const std::string& text) const { WriteFile("SQL_Config.ini", text); }

  std::unique_ptr<DbSession> Connected() {
    auto session = std::make_unique<DbSession>();
    EXPECT_TRUE(session->ConnectFromConfig());
    return session;
  }

  // Rows 1..4 of a scratch table: N = 10, 20, NULL, 40 and Name = "a", "b", NULL, "d".
  void MakeNumbers(DbSession& db) {
    ASSERT_TRUE(db.Execute("CREATE TABLE t_Numbers (Pos INTEGER, N INTEGER, Name TEXT)"));
    ASSERT_TRUE(db.Execute("INSERT INTO t_Numbers (Pos, N, Name) VALUES (1, 10, 'a')"));
    ASSERT_TRUE(db.Execute("INSERT INTO t_Numbers (Pos, N, Name) VALUES (2, 20, 'b')"));
    ASSERT_TRUE(db.Execute("INSERT INTO t_Numbers (Pos, N, Name) VALUES (3, NULL, NULL)"));
    ASSERT_TRUE(db.Execute("INSERT INTO t_Numbers (Pos, N, Name) VALUES (4, 40, 'd')"));
  }

  TempDir dir_;
  std::unique_ptr<ScopedWorkingDir> cwd_;
  RecordingMessages messages_;
  std::string pg_database_;
};

TEST_P(DbSessionTest, EmptyResultsGiveEmptyListsAndAnEmptyRecordset) {
  auto db = Connected();
  const std::string select = "SELECT ID, Url FROM t_Url WHERE RootUrl = ?";
  EXPECT_TRUE(db->QueryTextColumn(select, {std::string("http://a/")}, "Url").empty());
  EXPECT_TRUE(db->QueryIntColumn(select, {std::string("http://a/")}, "ID").empty());
  auto rs = db->OpenRecordset(select, {std::string("http://a/")});
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_TRUE(rs->IsEof());
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_P(DbSessionTest, ColumnsAreReadAsTextWhateverTheirTypeAndNameCase) {
  auto db = Connected();
  MakeNumbers(*db);
  EXPECT_EQ(db->QueryTextColumn("SELECT N FROM t_Numbers WHERE N IS NOT NULL ORDER BY Pos", {},
                                "n"),
            (std::vector<std::string>{"10", "20", "40"}));
  auto rs = db->OpenRecordset("SELECT Pos, N, Name FROM t_Numbers ORDER BY Pos");
  ASSERT_EQ(rs->RecordCount(), 4);
  rs->MoveFirst();
  EXPECT_EQ(rs->GetText("NAME"), "a");
  EXPECT_EQ(rs->GetText("pos"), "1");
  EXPECT_THROW(rs->GetText("Missing"), DbError);
  rs->MoveNext();
  rs->MoveNext();
  EXPECT_THROW(rs->GetText("Name"), DbError);  // NULL cannot be read as text
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_P(DbSessionTest, NullInThirdRowEndsATextQueryQuietly) {
  auto db = Connected();
  MakeNumbers(*db);
  EXPECT_EQ(db->QueryTextColumn("SELECT Name FROM t_Numbers ORDER BY Pos", {}, "Name"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(db->QueryTextColumn("SELECT Name FROM t_Missing", {}, "Name").empty());
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_P(DbSessionTest, FailingIntegerQueryShowsOneMessageAndKeepsRowsReadSoFar) {
  auto db = Connected();
  MakeNumbers(*db);
  EXPECT_EQ(db->QueryIntColumn("SELECT N FROM t_Numbers ORDER BY Pos", {}, "N"),
            (std::vector<std::int32_t>{10, 20}));
  EXPECT_EQ(messages_.Messages().size(), 1u);

  messages_.Clear();
  EXPECT_TRUE(db->QueryIntColumn("SELECT ID FROM t_Missing WHERE Url = ?",
                                 {std::string("x")}, "ID")
                  .empty());
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_NE(messages_.Messages()[0].find("t_"), std::string::npos) << messages_.Messages()[0];

  messages_.Clear();
  EXPECT_TRUE(db->QueryIntColumn("SELECT N FROM t_Numbers", {}, "NoSuchColumn").empty());
  EXPECT_EQ(messages_.Messages().size(), 1u);
}

TEST_P(DbSessionTest, ExecuteReportsFailureByResultOnly) {
  auto db = Connected();
  EXPECT_FALSE(db->Execute("INSERT INTO t_Missing (A) VALUES (1)"));
  EXPECT_FALSE(db->Execute("this is not sql"));
  EXPECT_FALSE(db->Execute("INSERT INTO t_Url (Url) VALUES (?)", {}));  // value missing
  EXPECT_THROW(db->OpenRecordset("SELECT * FROM t_Missing"), DbError);
  EXPECT_TRUE(db->Execute("INSERT INTO t_Url (Url) VALUES (?)", {std::string("http://a/")}));
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_P(DbSessionTest, QuotesAndSemicolonsInParametersAreStoredAndComparedUnchanged) {
  auto db = Connected();
  const std::vector<std::string> hostile = {"it's", "say \"hi\"", "a;b",
                                            "x'); DELETE FROM t_Block; --"};
  for (const std::string& text : hostile) {
    ASSERT_TRUE(db->Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?,?,?)",
                            {text, text + "<", text + ">"}));
  }
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    EXPECT_EQ(db->QueryIntColumn(
                    "SELECT ID FROM t_Block WHERE HostName = ? AND StartBlock = ? AND EndBlock = ?",
                    {text, text + "<", text + ">"}, "ID")
                  .size(),
              1u);
    EXPECT_EQ(db->QueryTextColumn("SELECT StartBlock FROM t_Block WHERE HostName = ?", {text},
                                  "StartBlock"),
              std::vector<std::string>{text + "<"});
  }
  EXPECT_EQ(db->QueryTextColumn("SELECT COUNT(*) AS N FROM t_Block", {}, "N"),
            std::vector<std::string>{"4"});
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_P(DbSessionTest, ChineseTextRoundTripsAndIsStoredAsCharacters) {
  auto db = Connected();
  const std::string keyword = std::string("风景");
  const std::string detail = std::string("山水·瀑布");
  ASSERT_TRUE(db->Execute("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES (?, ?)",
                          {keyword, std::int32_t{0}}));
  auto ids = db->QueryIntColumn("SELECT ID FROM t_PicKeyWord WHERE KeyWord = ? AND IsEnglish = ?",
                                {keyword, std::int32_t{0}}, "ID");
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(db->Execute("INSERT INTO t_PicKeyWordDetail (KeyWordDetail, KeyWordID) VALUES (?, ?)",
                          {detail, ids[0]}));
  EXPECT_EQ(db->QueryTextColumn("SELECT KeyWord FROM t_PicKeyWord", {}, "KeyWord"),
            std::vector<std::string>{keyword});
  EXPECT_EQ(db->QueryIntColumn("SELECT KeyWordID FROM t_PicKeyWordDetail WHERE KeyWordDetail = ?",
                               {detail}, "KeyWordID"),
            ids);
  // Stored as characters (Unicode), not as the GBK bytes: two characters, five characters.
  EXPECT_EQ(db->QueryTextColumn("SELECT LENGTH(KeyWord) AS L FROM t_PicKeyWord", {}, "L"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(db->QueryTextColumn("SELECT LENGTH(KeyWordDetail) AS L FROM t_PicKeyWordDetail", {},
                                "L"),
            std::vector<std::string>{"5"});
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_P(DbSessionTest, HeldRecordsetReadsUnchangedWhileTheSessionRunsOtherQueries) {
  auto db = Connected();
  for (const char* url : {"http://a/1", "http://a/2", "http://a/3"}) {
    ASSERT_TRUE(db->Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth) VALUES (?,?,?,?)",
                            {std::string(url), std::string("http://a/"), std::string("http://a/"),
                             std::int32_t{1}}));
  }
  auto held = db->OpenRecordset("SELECT Url FROM t_Url ORDER BY ID");
  std::vector<std::string> read;
  for (held->MoveFirst(); !held->IsEof(); held->MoveNext()) {
    read.push_back(held->GetText("Url"));
    // What the picture pass does between its row moves: other queries and inserts.
    db->QueryIntColumn("SELECT ID FROM t_Url WHERE Url = ?", {read.back()}, "ID");
    db->QueryTextColumn("SELECT Url FROM t_Url", {}, "Url");
    db->Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth) VALUES (?,?,?,?)",
                {read.back() + "/x", std::string("http://b/"), std::string("p"), std::int32_t{2}});
    db->OpenRecordset("SELECT * FROM t_Block");
  }
  EXPECT_EQ(read, (std::vector<std::string>{"http://a/1", "http://a/2", "http://a/3"}));
  EXPECT_EQ(held->RecordCount(), 3);
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_P(DbSessionTest, ConnectFromConfigConnectsOnceThenAnswersFromMemory) {
  DbSession db;
  std::filesystem::remove("SQL_Config.ini");
  EXPECT_FALSE(db.ConnectFromConfig());
  EXPECT_FALSE(db.IsConnected());
  WriteConfig(Config());
  EXPECT_TRUE(db.ConnectFromConfig());  // a failed attempt reads the file again
  EXPECT_TRUE(db.IsConnected());

  std::filesystem::remove("SQL_Config.ini");
  EXPECT_TRUE(db.ConnectFromConfig());
  EXPECT_TRUE(db.Execute("DELETE FROM t_Url"));
  DbSession other;
  EXPECT_FALSE(other.ConnectFromConfig());

  // Connect does not touch the flag, either way.
  EXPECT_FALSE(db.Connect("Provider=SQLite;Server=;Database=;uid=;pwd="));
  EXPECT_TRUE(db.IsConnected());
  EXPECT_FALSE(db.Execute("DELETE FROM t_Url"));  // the old connection is gone
  DbSession fresh;
  WriteConfig(Config());
  EXPECT_TRUE(fresh.Connect(ConnectionPartsFromConfig()));
  EXPECT_FALSE(fresh.IsConnected());
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_P(DbSessionTest, ConfigValuesAreReadWhole) {
  const std::string provider(200, 'P');
  WriteConfig(ConfigText(provider, "s", "d", "u", std::string(40, 'w')));
  ConnectionParts parts = ConnectionPartsFromConfig();
  EXPECT_EQ(parts.provider, provider);
  EXPECT_EQ(parts.server + "|" + parts.database + "|" + parts.uid, "s|d|u");
  EXPECT_EQ(parts.pwd, std::string(40, 'w'));
  if (IsPostgreSql()) {
    // Nine more bytes after the server's password are part of the password: the login fails.
    WriteConfig(Config("123456789"));
    DbSession db;
    EXPECT_FALSE(db.ConnectFromConfig());
  } else {
    // A database path of 60 bytes names exactly that file, not one cut to 31 bytes.
    const std::string database = "pictures/data/archive-of-2026/Vantrel-Picture-collection1.db";
    ASSERT_EQ(database.size(), 60u);
    std::filesystem::create_directories("pictures/data/archive-of-2026");
    WriteConfig(ConfigText("SQLite", "", database, "", ""));
    DbSession db;
    EXPECT_TRUE(db.ConnectFromConfig());
    EXPECT_TRUE(std::filesystem::is_regular_file(database));
    EXPECT_FALSE(std::filesystem::exists(database.substr(0, 31)));
  }
  WriteConfig("");
  parts = ConnectionPartsFromConfig();
  EXPECT_EQ(parts.provider + parts.server + parts.database + parts.uid + parts.pwd, "");
}

// A value that looks like more settings (";uid=...", "Provider=...", braces) is only itself: it
// never changes the database, the user or the engine.
TEST_P(DbSessionTest, EachConfigValueIsExactlyItsOwnValue) {
  if (IsPostgreSql()) return;  // below, on a server of its own where roles can be made
  {
    WriteConfig(ConfigText("SQLite", "", "t;Provider=x.db", "", "x;Provider=Nope;Database=e.db"));
    DbSession db;
    ASSERT_TRUE(db.ConnectFromConfig());
    EXPECT_TRUE(std::filesystem::exists("t;Provider=x.db"));
    EXPECT_FALSE(std::filesystem::exists("e.db"));
    EXPECT_FALSE(std::filesystem::exists("x.db"));
  }
}

// The same through ODBC, on a PostgreSQL cluster of the test's own (making roles needs its owner).
TEST(OdbcConfig, EachConfigValueIsExactlyItsOwnValue) {
  vantrel::testing::PrivatePostgres pg;
  switch (pg.Start()) {
    case vantrel::testing::PrivatePostgres::Outcome::kNotInstalled:
      GTEST_SKIP() << "PostgreSQL is not installed";
    case vantrel::testing::PrivatePostgres::Outcome::kFailed:
      FAIL() << pg.error();
    case vantrel::testing::PrivatePostgres::Outcome::kStarted:
      break;
  }
  const ConnectionParts owner = ParseConnectionString(pg.ConnectionString());
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  // The cluster's user gives itself a password that holds what means something in a connection
  // string; each case below would connect if a value could reach beyond itself.
  const std::string user = owner.uid;
  const std::string tricky_pwd = "a;b}c=d} ;uid=x";
  DbSession admin;
  ASSERT_TRUE(admin.Connect(pg.ConnectionString()));
  ASSERT_TRUE(admin.Execute("ALTER ROLE CURRENT_USER PASSWORD 'a;b}c=d} ;uid=x'")) << admin.LastWriteError();
  struct Case {
    std::string uid, pwd, database;
    bool connects;
  };
  const Case cases[] = {
      {user, tricky_pwd, owner.database, true},
      {user, "a;b}c=d}", owner.database, false},
      {user, "wrong;pwd=" + tricky_pwd, owner.database, false},
      {user, "wrong};PWD={" + tricky_pwd, owner.database, false},
      {"nobody;uid=" + user, tricky_pwd, owner.database, false},
      {user, tricky_pwd, "nosuch;Database=" + owner.database, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid + " / " + c.pwd);
    WriteFile("SQL_Config.ini", ConfigText(owner.provider, owner.server, c.database, c.uid, c.pwd));
    DbSession db;
    EXPECT_EQ(db.ConnectFromConfig(), c.connects);
  }
}

TEST_P(DbSessionTest, ClearTaskTablesEmptiesOnlyTheTaskTables) {
  auto db = Connected();
  ASSERT_TRUE(db->Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth) VALUES (?,?,?,?)",
                          {std::string("u"), std::string("r"), std::string("p"), std::int32_t{1}}));
  ASSERT_TRUE(db->Execute("INSERT INTO t_Picture (Picture, RootUrl, ParentUrl) VALUES (?,?,?)",
                          {std::string("i"), std::string("r"), std::string("p")}));
  ASSERT_TRUE(db->Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?,?,?)",
                          {std::string("h"), std::string("s"), std::string("e")}));
  ASSERT_TRUE(db->Execute("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES (?,?)",
                          {std::string("cat"), std::int32_t{1}}));
  ASSERT_TRUE(db->Execute("INSERT INTO t_PicKeyWordDetail (KeyWordDetail, KeyWordID) VALUES (?,?)",
                          {std::string("kitten"), std::int32_t{1}}));

  EXPECT_TRUE(ClearTaskTables());
  EXPECT_TRUE(messages_.Messages().empty());
  auto count = [&](const std::string& table) {
    return db->QueryTextColumn("SELECT COUNT(*) AS N FROM " + table, {}, "N");
  };
  EXPECT_EQ(count("t_Url"), std::vector<std::string>{"0"});
  EXPECT_EQ(count("t_Picture"), std::vector<std::string>{"0"});
  EXPECT_EQ(count("t_Block"), std::vector<std::string>{"1"});
  EXPECT_EQ(count("t_PicKeyWord"), std::vector<std::string>{"1"});
  EXPECT_EQ(count("t_PicKeyWordDetail"), std::vector<std::string>{"1"});

  // A failed delete stops at once: t_Url is left as it was.
  ASSERT_TRUE(db->Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth) VALUES (?,?,?,?)",
                          {std::string("u"), std::string("r"), std::string("p"), std::int32_t{1}}));
  ASSERT_TRUE(db->Execute("DROP TABLE t_Picture"));
  EXPECT_FALSE(ClearTaskTables());
  EXPECT_EQ(messages_.Messages(), std::vector<std::string>{"连接数据库失败"});
  EXPECT_EQ(count("t_Url"), std::vector<std::string>{"1"});
}

// Several programs on one server database: each start takes this folder's own entry again (so a
// restart after a crash takes its rows back) and empties only its own rows, those of gone
// instances and those of no instance. On the embedded database, which one program holds at a
// time, every other instance counts as gone.
TEST_P(DbSessionTest, StartEmptiesOwnAndGoneInstancesRowsOnly) {
  auto db = Connected();
  InstanceRegistration first;
  ASSERT_TRUE(first.Register(std::string("/srv/crawl/一")));
  EXPECT_GT(first.Id(), 0);
  EXPECT_EQ(CurrentInstanceId(), first.Id());
  EXPECT_EQ(db->QueryTextColumn("SELECT ProcessId FROM t_Instance WHERE ID = ?", {first.Id()}, "ProcessId"),
            std::vector<std::string>{std::to_string(getpid())});
  EXPECT_EQ(db->QueryTextColumn("SELECT Folder FROM t_Instance", {}, "Folder"),
            std::vector<std::string>{std::string("/srv/crawl/一")});
  const std::int32_t own = first.Id();

  // Another live instance, one whose heartbeat stopped long ago, and rows of no entry.
  const std::string now = InstanceTimeText(std::chrono::system_clock::now());
  const std::string old = InstanceTimeText(std::chrono::system_clock::now() - kStaleInstanceAge - std::chrono::seconds(5));
  auto add_instance = [&](const std::string& host, const std::string& heartbeat) {
    EXPECT_TRUE(db->Execute("INSERT INTO t_Instance (HostName, Folder, ProcessId, StartTime, Heartbeat) "
                            "VALUES (?, '/w', 1, ?, ?)", {host, heartbeat, heartbeat}));
    return db->QueryIntColumn("SELECT ID FROM t_Instance WHERE HostName = ?", {host}, "ID").at(0);
  };
  const std::int32_t live = add_instance("live-host", now);
  const std::int32_t gone = add_instance("gone-host", old);
  // 99: rows whose entry is gone already.
  for (std::int32_t id : {own, live, gone, std::int32_t{0}, std::int32_t{99}}) {
    ASSERT_TRUE(db->Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth, InstanceId) VALUES (?,?,?,?,?)",
                            {std::string("u"), std::string("r"), std::string("p"), std::int32_t{1}, id}));
    ASSERT_TRUE(db->Execute("INSERT INTO t_Picture (Picture, RootUrl, ParentUrl, InstanceId) VALUES (?,?,?,?)",
                            {std::string("i"), std::string("r"), std::string("p"), id}));
  }

  // A restart in the same folder: the same entry, a new process id is all that changes.
  InstanceRegistration restarted;
  ASSERT_TRUE(restarted.Register(std::string("/srv/crawl/一")));
  EXPECT_EQ(restarted.Id(), own);
  EXPECT_TRUE(ClearTaskTables());
  EXPECT_TRUE(messages_.Messages().empty());
  const std::vector<std::string> left = IsPostgreSql() ? std::vector<std::string>{std::to_string(live)}
                                                       : std::vector<std::string>{};
  for (const char* table : {"t_Url", "t_Picture"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(db->QueryTextColumn(std::string("SELECT InstanceId FROM ") + table, {}, "InstanceId"), left);
  }
  std::vector<std::string> instances = {std::to_string(own)};
  if (IsPostgreSql()) instances.push_back(std::to_string(live));
  EXPECT_EQ(db->QueryTextColumn("SELECT ID FROM t_Instance ORDER BY ID", {}, "ID"), instances);

  // Another folder is another instance.
  InstanceRegistration elsewhere;
  ASSERT_TRUE(elsewhere.Register(std::string("/srv/crawl/二")));
  EXPECT_NE(elsewhere.Id(), own);
}

// A database made by the version before instances: its t_Url and t_Picture get the instance
// column (0 on the old rows, which are then nobody's) and the new indexes, and keep their rows.
TEST_P(DbSessionTest, TablesOfTheVersionBeforeInstancesAreUpgradedInPlace) {
  {
    auto db = Connected();
    ASSERT_TRUE(db->Execute("DROP TABLE t_Url"));
    ASSERT_TRUE(db->Execute("DROP TABLE t_Picture"));
    ASSERT_TRUE(db->Execute("DROP TABLE t_Instance"));
    ASSERT_TRUE(db->Execute("CREATE TABLE t_Url (ID INTEGER PRIMARY KEY, Url TEXT, RootUrl TEXT, ParentUrl TEXT, "
                            "Depth INTEGER)"));
    ASSERT_TRUE(db->Execute("CREATE INDEX ix_t_Url_RootUrl_Url ON t_Url (RootUrl, Url)"));
    ASSERT_TRUE(db->Execute("CREATE TABLE t_Picture (ID INTEGER PRIMARY KEY, Picture TEXT, RootUrl TEXT, "
                            "ParentUrl TEXT)"));
    ASSERT_TRUE(db->Execute("INSERT INTO t_Url (ID, Url, RootUrl, ParentUrl, Depth) VALUES (7, 'u', 'r', 'p', 2)"));
    ASSERT_TRUE(db->Execute("INSERT INTO t_Picture (ID, Picture, RootUrl, ParentUrl) VALUES (8, 'i', 'r', 'p')"));
  }
  StartupSession().Disconnect();
  auto db = Connected();
  EXPECT_EQ(db->QueryTextColumn("SELECT Url, InstanceId FROM t_Url", {}, "InstanceId"), std::vector<std::string>{"0"});
  EXPECT_EQ(db->QueryTextColumn("SELECT Picture, InstanceId FROM t_Picture", {}, "InstanceId"),
            std::vector<std::string>{"0"});
  // A program of the earlier version writes on: its rows get the default.
  EXPECT_TRUE(db->Execute("INSERT INTO t_Url (ID, Url, RootUrl, ParentUrl, Depth) VALUES (9, 'v', 'r', 'p', 2)"));
  EXPECT_EQ(db->QueryTextColumn("SELECT InstanceId FROM t_Url WHERE Url = 'v'", {}, "InstanceId"),
            std::vector<std::string>{"0"});
  InstanceRegistration registration;
  EXPECT_TRUE(registration.Register("/w"));
  const std::string indexes =
      IsPostgreSql() ? "SELECT indexname AS name FROM pg_indexes WHERE tablename IN ('t_url', 't_picture') "
                       "AND indexname LIKE 'ix%' ORDER BY indexname"
                     : "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('t_Url', 't_Picture') "
                       "ORDER BY name";
  std::vector<std::string> names = db->QueryTextColumn(indexes, {}, "name");
  for (std::string& name : names)
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(names,
            (std::vector<std::string>{"ix_t_picture_instance_rooturl_picture", "ix_t_url_instance_rooturl_url"}));
}

TEST_P(DbSessionTest, SessionsOnSeveralThreadsWriteTheSameDatabase) {
  static constexpr const char* kInsert = "INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth) VALUES (?,?,?,?)";
  constexpr int kThreads = 4;
  constexpr int kRows = 100;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DbSession db;
      if (!db.ConnectFromConfig()) {
        failures[t] = kRows;
        return;
      }
      for (int i = 0; i < kRows; ++i) {
        std::string url = "http://t" + std::to_string(t) + "/" + std::to_string(i);
        if (!db.QueryIntColumn("SELECT ID FROM t_Url WHERE RootUrl = ? AND Url = ?",
                               {std::string("r"), url}, "ID")
                 .empty() ||
            // Every other row is a write nobody waits for, as a crawl records its pictures.
            !(i % 2 == 0 ? db.Execute(kInsert, {url, std::string("r"), std::string("p"), std::int32_t{1}})
                         : db.ExecuteLater(kInsert, {url, std::string("r"), std::string("p"), std::int32_t{1}}))) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  auto db = Connected();
  EXPECT_EQ(db->QueryTextColumn("SELECT COUNT(DISTINCT ID) AS N FROM t_Url", {}, "N"),
            std::vector<std::string>{std::to_string(kThreads * kRows)});
  EXPECT_TRUE(messages_.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, DbSessionTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgreSql),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::kSqlite ? "SQLite" : "PostgreSQL";
                         });

TEST(DbSessionUnconnected, EveryOperationFailsAsItsCallersExpect) {
  RecordingMessages messages;
  SetProcessMessageSink(&messages);
  DbSession db;
  EXPECT_FALSE(db.Execute("DELETE FROM t_Url"));
  EXPECT_THROW(db.OpenRecordset("SELECT * FROM t_Url"), DbError);
  EXPECT_TRUE(db.QueryTextColumn("SELECT Url FROM t_Url", {}, "Url").empty());
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_TRUE(db.QueryIntColumn("SELECT ID FROM t_Url", {}, "ID").empty());
  EXPECT_EQ(messages.Messages().size(), 1u);
  SetProcessMessageSink(nullptr);
}

TEST(ClearTaskTablesWithoutDatabase, SaysTheConfigurationIsWrong) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  RecordingMessages messages;
  SetProcessMessageSink(&messages);
  StartupSession().Disconnect();
  EXPECT_FALSE(ClearTaskTables());  // no SQL_Config.ini here
  WriteFile("SQL_Config.ini", ConfigText("No Such Driver", "127.0.0.1", "d", "u", "secret"));
  EXPECT_FALSE(ClearTaskTables());
  EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"连接数据库失败:请检查配置文件",
                                                           "连接数据库失败:请检查配置文件"}));
  EXPECT_FALSE(StartupSession().IsConnected());
  SetProcessMessageSink(nullptr);
}

TEST(DbSessionSqlite, CrawlLookUpsAreIndexSearches) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  DbSession db;
  ASSERT_TRUE(db.Connect("Provider=SQLite;Server=;Database=test.db;uid=;pwd="));
  const std::vector<std::string> lookups = {
      "SELECT ID FROM t_Url WHERE InstanceId = ? AND RootUrl = ? AND Url = ?",
      "SELECT ID FROM t_Picture WHERE InstanceId = ? AND RootUrl = ? AND Picture = ?",
      "SELECT ID FROM t_Url WHERE InstanceId = ?",
      "SELECT ID FROM t_Picture WHERE InstanceId = ?",
      "SELECT ID FROM t_Block WHERE HostName = ? AND StartBlock = ? AND EndBlock = ?",
      "SELECT ID FROM t_PicKeyWord WHERE KeyWord = ?",
      "SELECT ID FROM t_PicKeyWordDetail WHERE KeyWordDetail = ?",
      "SELECT KeyWordDetail FROM t_PicKeyWordDetail WHERE KeyWordID = ?",
  };
  for (const std::string& select : lookups) {
    SCOPED_TRACE(select);
    DbParams params;
    for (char c : select) {
      if (c == '?') params.emplace_back(std::string("x"));
    }
    auto plan = db.QueryTextColumn("EXPLAIN QUERY PLAN " + select, params, "detail");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find("USING"), std::string::npos) << plan[0];
    EXPECT_NE(plan[0].find("INDEX"), std::string::npos) << plan[0];
  }
}

// A write that meets the write lock of another process (here a connection of its own) waits for
// it, and goes through once the lock is let go.
TEST(DbSessionSqlite, AWriteWaitsForAnotherProcesssLock) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  DbSession writer;
  ASSERT_TRUE(writer.Connect("Provider=SQLite;Database=test.db"));
  sqlite3* holder = OpenOwnConnection("test.db");
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO t_Block (HostName) VALUES ('first')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  });
  EXPECT_TRUE(writer.Execute("INSERT INTO t_Block (HostName) VALUES ('second')"));
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  sqlite3_close_v2(holder);
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(writer.QueryTextColumn("SELECT HostName FROM t_Block ORDER BY ID", {}, "HostName"),
            (std::vector<std::string>{"first", "second"}));
}

// Sessions of one process share the file's connection: a write that nobody waits for is read by
// every session at once, and reaches the file for other processes without any further statement
// within a bound; an ordinary statement commits it before returning, and so does the end of the
// last session.
TEST(DbSessionSqlite, WritesNobodyWaitsForAreSeenAtOnceAndCommittedSoon) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  auto a = std::make_unique<DbSession>();
  auto b = std::make_unique<DbSession>();
  ASSERT_TRUE(a->Connect("Provider=SQLite;Database=test.db"));
  ASSERT_TRUE(b->Connect("Provider=SQLite;Database=test.db"));
  sqlite3* other = OpenOwnConnection("test.db");
  auto committed = [other] { return Strings(other, "SELECT HostName FROM t_Block ORDER BY ID"); };

  ASSERT_TRUE(a->ExecuteLater("INSERT INTO t_Block (HostName) VALUES (?)", {std::string("later")}));
  EXPECT_EQ(b->QueryTextColumn("SELECT HostName FROM t_Block", {}, "HostName"),
            std::vector<std::string>{"later"});
  const auto start = std::chrono::steady_clock::now();
  while (committed().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(committed(), std::vector<std::string>{"later"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  ASSERT_TRUE(a->ExecuteLater("INSERT INTO t_Block (HostName) VALUES ('second')"));
  ASSERT_TRUE(b->Execute("INSERT INTO t_Block (HostName) VALUES ('third')"));
  EXPECT_EQ(committed(), (std::vector<std::string>{"later", "second", "third"}));

  // A statement that fails inside a batch leaves the batch's other writes in place.
  ASSERT_TRUE(a->ExecuteLater("INSERT INTO t_Block (HostName) VALUES ('fourth')"));
  EXPECT_FALSE(a->ExecuteLater("INSERT INTO t_NoSuchTable (X) VALUES (1)"));
  a.reset();
  b.reset();
  EXPECT_EQ(committed(), (std::vector<std::string>{"later", "second", "third", "fourth"}));
  sqlite3_close_v2(other);
}

// The write-ahead log is copied back into the database file in the background: after a burst
// of writes the rows reach the file itself with no further statement and no session closed.
TEST(DbSessionSqlite, WrittenRowsReachTheDatabaseFileWithoutAnyFurtherStatement) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  DbSession db;
  ASSERT_TRUE(db.Connect("Provider=SQLite;Database=test.db"));
  const auto before = std::filesystem::file_size("test.db");
  // About 3,000 commits of a page or more each: past the point where the copy is asked for.
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(db.Execute("INSERT INTO t_Block (HostName) VALUES (?)",
                           {std::to_string(i) + std::string(300, 'h')}));
  const auto start = std::chrono::steady_clock::now();
  while (std::filesystem::file_size("test.db") < before + (1 << 20) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(std::filesystem::file_size("test.db"), before + (1 << 20));
}

// The write-ahead log is cut back soon after a long burst of writes, even one that a reader held
// up (no copy can pass a reader's snapshot, so the log grows meanwhile).
TEST(DbSessionSqlite, TheWriteAheadLogIsCutBackAfterABurstOfWrites) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  DbSession db;
  ASSERT_TRUE(db.Connect("Provider=SQLite;Database=test.db"));
  const auto log_size = [] {
    std::error_code ec;
    const auto size = std::filesystem::file_size("test.db-wal", ec);
    return ec ? std::uintmax_t{0} : size;
  };
  const auto write_mib = [&](int mib) {
    const std::string row(1000, 'w');
    for (int i = 0; i < mib * 1000; ++i)
      ASSERT_TRUE(db.ExecuteLater("INSERT INTO t_Block (HostName) VALUES (?)", {std::to_string(i) + row}));
  };
  sqlite3* reader = OpenOwnConnection("test.db");
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(Strings(reader, "SELECT COUNT(*) FROM t_Block"), std::vector<std::string>{"0"});
  write_mib(40);
  EXPECT_GT(log_size(), 30u << 20);  // held up by the reader
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(reader);

  // The first writes after the reader copy the log back; the log then starts over, cut back.
  write_mib(1);
  EXPECT_LE(log_size(), 17u << 20);
  std::uintmax_t largest = 0;
  for (int burst = 0; burst < 12; ++burst) {
    write_mib(5);
    largest = std::max(largest, log_size());
  }
  // 32 MiB, and what arrives while the background copy keeps the committer from copying: with
  // this loop (far faster than a crawl writes) on a loaded machine that has reached 56 MiB. The
  // log used to be copied back only at 128 MiB.
  EXPECT_LE(largest, 96u << 20);
  EXPECT_EQ(db.QueryIntColumn("SELECT COUNT(*) AS N FROM t_Block", {}, "N"), std::vector<std::int32_t>{101000});
}

// A database file deleted and made again under the same name is a new database: a session opened
// afterwards must not reach the old file through a connection another session still holds.
TEST(DbSessionSqlite, AFileMadeAgainUnderTheSameNameIsANewDatabase) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  DbSession old_session;
  ASSERT_TRUE(old_session.Connect("Provider=SQLite;Database=test.db"));
  ASSERT_TRUE(old_session.Execute("INSERT INTO t_Block (HostName) VALUES ('old')"));
  for (const char* name : {"test.db", "test.db-wal", "test.db-shm"}) std::filesystem::remove(name);
  DbSession new_session;
  ASSERT_TRUE(new_session.Connect("Provider=SQLite;Database=test.db"));
  EXPECT_TRUE(new_session.QueryTextColumn("SELECT HostName FROM t_Block", {}, "HostName").empty());
  EXPECT_EQ(old_session.QueryTextColumn("SELECT HostName FROM t_Block", {}, "HostName"),
            std::vector<std::string>{"old"});
}

TEST(DbSessionSqlite, FileThatIsNotADatabaseDoesNotConnect) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  WriteFile("junk.db", std::string(4096, 'j'));
  DbSession db;
  EXPECT_FALSE(db.Connect("Provider=sqlite;Server=;Database=junk.db;uid=;pwd="));
  EXPECT_FALSE(db.Connect("Provider=SQLite;Server=;Database=;uid=;pwd="));
  EXPECT_TRUE(db.Connect("PROVIDER=SQLite;database=new.db"));
  EXPECT_TRUE(std::filesystem::exists("new.db"));
}

TEST(DbSessionSqlite, RunsOneStatementPerCall) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  DbSession db;
  ASSERT_TRUE(db.Connect("Provider=SQLite;Server=;Database=test.db;uid=;pwd="));
  ASSERT_TRUE(db.Execute("INSERT INTO t_Block (HostName) VALUES ('h');"));
  // A second statement would otherwise be dropped without a word; nothing runs instead.
  EXPECT_FALSE(db.Execute("DELETE FROM t_Url; DELETE FROM t_Block"));
  EXPECT_EQ(db.QueryTextColumn("SELECT HostName FROM t_Block", {}, "HostName"),
            std::vector<std::string>{"h"});
}

TEST(ConnectionString, KeysMatchInAnyCaseAndValuesMayHoldSeparators) {
  ConnectionParts parts =
      ParseConnectionString("provider=PostgreSQL Unicode;SERVER=db,5433;Database=pics;UID=me;"
                            "Pwd=a;b=c;uid");
  EXPECT_EQ(parts.provider, "PostgreSQL Unicode");
  EXPECT_EQ(parts.server, "db,5433");
  EXPECT_EQ(parts.database, "pics");
  EXPECT_EQ(parts.uid, "me");
  EXPECT_EQ(parts.pwd, "a;b=c;uid");
}

TEST(ConnectionString, OdbcStringCarriesThePortAndKeepsEachValueWhole) {
  struct Case {
    ConnectionParts parts;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"PostgreSQL Unicode", "127.0.0.1,5433", "pics", "me", "a;b}c"},
       "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5433;Database=pics;UID=me;"
       "PWD={a;b}}c};CommLog=0;Debug=0;"},
      {{"FreeTDS", "db.local:1433", "Vantrel-Picture", "sa", "pw"},
       "Driver={FreeTDS};Server=db.local;Port=1433;Database=Vantrel-Picture;UID=sa;PWD={pw};"},
      {{"ODBC Driver 18 for SQL Server", "db,1433", "Vantrel-Picture", "sa", " pw"},
       "Driver={ODBC Driver 18 for SQL Server};Server=db,1433;Database=Vantrel-Picture;UID=sa;"
       "PWD={ pw};"},
      {{"FreeTDS", "fe80::1", "d", "u=v", "p=q"}, "Driver={FreeTDS};Server=fe80::1;Database=d;UID=u=v;PWD={p=q};"},
      // A password that tries to add or replace attributes stays inside its braces.
      {{"FreeTDS", "h", "d", "u", "x;uid=admin"}, "Driver={FreeTDS};Server=h;Database=d;UID=u;PWD={x;uid=admin};"},
      {{"SQL Server}", "h", "d", "", "pwd=x;Provider=SQLite;Database=e.db"},
       "Driver={SQL Server}}};Server=h;Database=d;UID=;PWD={pwd=x;Provider=SQLite;Database=e.db};"},
      {{"FreeTDS", "h", "d", "u", "x};Driver={SQLite3};{"},
       "Driver={FreeTDS};Server=h;Database=d;UID=u;PWD={x}};Driver={SQLite3}};{};"},
      // Any other value that would need braces is refused: no connection at all.
      {{"FreeTDS", "h", "v};Server=evil;{", "u", "p"}, ""},
      {{"FreeTDS", "h", "d", "u;Server=evil", "p"}, ""},
      {{"FreeTDS", "h;Driver=x", "d", "u", "p"}, ""},
      {{"PostgreSQL Unicode", "h,5432;Server=evil", "d", "u", "p"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OdbcConnectionString(c.parts), c.expected);
}

TEST(DbSessionOdbc, UnknownDriverOrServerDoesNotConnectAndSaysNothing) {
  RecordingMessages messages;
  SetProcessMessageSink(&messages);
  DbSession db;
  EXPECT_FALSE(db.Connect("Provider=No Such Driver;Server=127.0.0.1;Database=d;uid=u;pwd=secret"));
  EXPECT_FALSE(db.Connect("Provider=;Server=;Database=;uid=;pwd="));
  EXPECT_FALSE(db.IsConnected());
  EXPECT_TRUE(messages.Messages().empty());
  SetProcessMessageSink(nullptr);
}

}  // namespace
}  // namespace vantrel
