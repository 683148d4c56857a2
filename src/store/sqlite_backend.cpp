// The embedded database: one SQLite file shared by every session of the process (the window,
// each task, each dialog hold their own connection to it).
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <thread>

#include "store/db_backend.h"
#include "store/schema.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

// Writers of other sessions wait this long for the file's write lock instead of failing.
constexpr int kBusyTimeoutMs = 10000;
// The crawl runs a handful of fixed statements; more distinct texts than this means they are
// built on the fly, and keeping them prepared would only hold memory.
constexpr std::size_t kMaxCachedStatements = 64;

bool OnlyBlanksOrSemicolons(const char* tail) {
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    char c = *tail;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') return false;
  }
  return true;
}

class SqliteBackend : public DbBackend {
 public:
  explicit SqliteBackend(sqlite3* db) : db_(db) {}

  ~SqliteBackend() override {
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  bool Execute(const std::string& statement, const DbParams& params,
               std::string* error) override {
    sqlite3_stmt* stmt = Prepare(statement, params, error);
    if (stmt == nullptr) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok) *error = Utf8ToGbk(sqlite3_errmsg(db_));
    Release(stmt);
    return ok;
  }

  DbRows Query(const std::string& select, const DbParams& params) override {
    DbRows result;
    sqlite3_stmt* stmt = Prepare(select, params, &result.error);
    if (stmt == nullptr) {
      result.failed = true;
      return result;
    }
    int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      result.columns.push_back(name != nullptr ? name : "");
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<DbCell> row(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        DbCell& cell = row[static_cast<std::size_t>(i)];
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            break;
          case SQLITE_INTEGER:
            cell.kind = DbCell::Kind::kInteger;
            cell.integer = sqlite3_column_int64(stmt, i);
            break;
          default: {
            // Text, and the engine's own text form of reals and blobs.
            const unsigned char* text = sqlite3_column_text(stmt, i);
            cell.kind = DbCell::Kind::kText;
            cell.utf8.assign(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            break;
          }
        }
      }
      result.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      result.failed = true;
      result.error = Utf8ToGbk(sqlite3_errmsg(db_));
    }
    Release(stmt);
    return result;
  }

  bool CreateMissingSchema() {
    // Most connects find everything in place: count first, so that they take no write lock.
    int expected = 0;
    for (const SchemaTable& table : SchemaFor(SqlDialect::kSqlite)) {
      expected += 1 + static_cast<int>(table.create_indexes.size());
    }
    DbRows present = Query(
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('t_Url', 't_Picture', 't_Block', "
        "'t_PicKeyWord', 't_PicKeyWordDetail', 'ix_t_Url_RootUrl_Url', "
        "'ix_t_Picture_RootUrl_Picture', 'ix_t_Block_Markers', 'ix_t_PicKeyWord_KeyWord', "
        "'ix_t_PicKeyWordDetail_KeyWordDetail', 'ix_t_PicKeyWordDetail_KeyWordID')",
        {});
    // A file that is not a database fails here, and so does the connect.
    if (present.failed || present.rows.empty()) return false;
    if (present.rows[0][0].integer == expected) return true;

    std::string ddl = "BEGIN IMMEDIATE;";
    for (const SchemaTable& table : SchemaFor(SqlDialect::kSqlite)) {
      ddl += table.create_table + ";";
      for (const std::string& index : table.create_indexes) ddl += index + ";";
    }
    ddl += "COMMIT;";
    if (sqlite3_exec(db_, ddl.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    return true;
  }

 private:
  // A prepared statement with the parameters bound, from the cache when the text was seen before.
  sqlite3_stmt* Prepare(const std::string& text, const DbParams& params, std::string* error) {
    sqlite3_stmt* stmt = nullptr;
    auto found = statements_.find(text);
    if (found != statements_.end()) {
      stmt = found->second;
    } else {
      const char* tail = nullptr;
      if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                             SQLITE_PREPARE_PERSISTENT, &stmt, &tail) != SQLITE_OK) {
        *error = Utf8ToGbk(sqlite3_errmsg(db_));
        return nullptr;
      }
      if (stmt == nullptr) {
        *error = "Empty statement.";
        return nullptr;
      }
      // One statement per call: a second one after ";" would otherwise be ignored silently.
      if (!OnlyBlanksOrSemicolons(tail)) {
        sqlite3_finalize(stmt);
        *error = "Only one statement may be run at a time.";
        return nullptr;
      }
      if (statements_.size() >= kMaxCachedStatements) {
        for (auto& [cached_text, cached] : statements_) sqlite3_finalize(cached);
        statements_.clear();
      }
      statements_.emplace(text, stmt);
    }
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
      *error = "The statement has " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
               " placeholders but " + std::to_string(params.size()) + " values were given.";
      return nullptr;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      int rc;
      if (const auto* text_value = std::get_if<std::string>(&params[i])) {
        std::string utf8 = GbkToUtf8(*text_value);
        rc = sqlite3_bind_text64(stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_int(stmt, index, std::get<std::int32_t>(params[i]));
      }
      if (rc != SQLITE_OK) {
        *error = Utf8ToGbk(sqlite3_errmsg(db_));
        Release(stmt);
        return nullptr;
      }
    }
    return stmt;
  }

  void Release(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

namespace {

// Several tasks write to one database file, each through its own session, and a write lock is
// held only for the tens of microseconds one small statement takes. SQLite's own busy wait
// sleeps a millisecond and more per try, which adds up over a crawl's thousands of inserts; this
// one looks again after a short pause and still gives up after the same kBusyTimeoutMs. A session
// is used by one thread at a time, so the time of its first try can be kept per thread.
int WaitWhileBusy(void*, int tries) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point first_try;
  const Clock::time_point now = Clock::now();
  if (tries == 0) first_try = now;
  if (now - first_try >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(tries < 100 ? std::chrono::microseconds(100) : std::chrono::microseconds(1000));
  return 1;
}

}  // namespace

std::unique_ptr<DbBackend> OpenSqliteBackend(const ConnectionParts& parts) {
  if (parts.database.empty()) return nullptr;
  // File names are UTF-8 on this system; the configuration is GBK.
  std::string path = GbkToUtf8(parts.database);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto backend = std::make_unique<SqliteBackend>(db);
  sqlite3_busy_handler(db, WaitWhileBusy, nullptr);
  sqlite3_extended_result_codes(db, 1);
  // WAL lets readers go on while one session writes; NORMAL syncs at checkpoints only, which
  // keeps a crawl's thousands of small inserts cheap and cannot corrupt the file.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (!backend->CreateMissingSchema()) return nullptr;
  return backend;
}

}  // namespace vantrel
