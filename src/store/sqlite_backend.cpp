// The embedded database: one SQLite file shared by every session of the process (the window,
// each task and each dialog hold their own session). Sessions of one process that name the same
// file share one connection, which runs one statement at a time: five tasks writing through five
// connections would each find the pages cached by their connection outdated after every write of
// another, wait for the file's write lock in turns, and keep the write-ahead log from being reset
// at its checkpoints. Other processes still reach the file through their own connections.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "store/db_backend.h"
#include "store/schema.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

// Writers of other processes wait this long for the file's write lock instead of failing.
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

using Clock = std::chrono::steady_clock;

// Writes whose outcome nobody waits for (ExecuteLater) are committed together: one commit for
// the picture addresses of many pages instead of one each, which spares every picture's insert
// the log writes and file locks of a commit of its own. A batch is committed by the next
// statement that is not such a write, by the first such write after kBatchAge, or by the
// background writer kBatchAge after it was opened when nothing else comes.
constexpr auto kBatchAge = std::chrono::milliseconds(20);

// One open connection with its prepared statements. Not locked itself: SharedConnection holds
// the lock around every use.
class SqliteConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}

  ~SqliteConnection() {
    if (batch_open_) CommitBatch(nullptr);
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }

  // A statement on its own: committed before it returns, together with the open batch.
  bool Execute(const std::string& statement, const DbParams& params, std::string* error) {
    bool ok = Run(statement, params, error);
    LoseBatchIfRolledBack(*error);
    if (batch_open_ && !CommitBatch(ok ? error : nullptr)) ok = false;
    return ok;
  }

  // A statement in the open batch (opening one when there is none, or when the open one is
  // old enough to be committed first). A write that waits in the batch is charged to `writer`
  // if the batch is lost later.
  bool ExecuteLater(const std::string& statement, const DbParams& params, std::string* error,
                    const std::shared_ptr<WriteFailureLog>& writer) {
    CommitOldBatch();
    if (!batch_open_ && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      // (Without it, when another process kept the write lock past the wait, the statement
      // runs on its own.)
      batch_open_ = true;
      batch_opened_ = Clock::now();
    }
    const bool ok = Run(statement, params, error);
    LoseBatchIfRolledBack(*error);
    if (ok && batch_open_ && writer) {
      if (!batch_writers_.empty() && batch_writers_.back().first == writer)
        ++batch_writers_.back().second;
      else
        batch_writers_.emplace_back(writer, 1);
    }
    return ok;
  }

  bool BatchOpen() const { return batch_open_; }

  // Commits the open batch when it has waited kBatchAge or longer.
  void CommitOldBatch() {
    if (batch_open_ && Clock::now() - batch_opened_ >= kBatchAge) CommitBatch(nullptr);
  }

  // Commits the open batch; on failure it is rolled back, charged to the sessions whose writes
  // it held, and *error (when given) tells why.
  bool CommitBatch(std::string* error) {
    batch_open_ = false;
    if (sqlite3_get_autocommit(db_) != 0) {
      batch_writers_.clear();
      return true;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      batch_writers_.clear();
      return true;
    }
    const std::string reason = std::string(sqlite3_errmsg(db_));
    if (error != nullptr) *error = reason;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    LoseBatch(reason);
    return false;
  }

 private:
  // Some errors (a full disk, an I/O error) roll back the whole transaction: the batch is gone
  // with the writes that waited in it.
  void LoseBatchIfRolledBack(const std::string& reason) {
    if (batch_open_ && sqlite3_get_autocommit(db_) != 0) {
      batch_open_ = false;
      LoseBatch(reason);
    }
  }
  void LoseBatch(const std::string& reason) {
    for (auto& [writer, count] : batch_writers_) writer->Add(count, reason);
    batch_writers_.clear();
  }

  bool Run(const std::string& statement, const DbParams& params, std::string* error) {
    sqlite3_stmt* stmt = Prepare(statement, params, error);
    if (stmt == nullptr) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok) *error = std::string(sqlite3_errmsg(db_));
    Release(stmt);
    return ok;
  }

 public:
  DbRows Query(const std::string& select, const DbParams& params) {
    CommitOldBatch();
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
      result.error = std::string(sqlite3_errmsg(db_));
    }
    Release(stmt);
    return result;
  }

  bool CreateMissingSchema() {
    // Most connects find everything in place: look first, so that they take no write lock.
    std::string names;
    int expected = 0;
    for (const SchemaTable& table : SchemaFor(SqlDialect::kSqlite)) {
      names += (names.empty() ? "'" : ", '") + table.name + "'";
      ++expected;
      for (const std::string& index : table.create_indexes) {
        // "CREATE INDEX IF NOT EXISTS <name> ON ..."
        const std::size_t start = index.find("EXISTS ") + 7;
        names += ", '" + index.substr(start, index.find(' ', start) - start) + "'";
        ++expected;
      }
    }
    DbRows present = Query("SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + names + ")", {});
    // A file that is not a database fails here, and so does the connect.
    if (present.failed || present.rows.empty()) return false;
    bool current = present.rows[0][0].integer == expected;
    for (const SchemaTable& table : SchemaFor(SqlDialect::kSqlite)) {
      if (current && !table.current_probe.empty()) current = !Query(table.current_probe, {}).failed;
    }
    if (current) return true;

    if (batch_open_) CommitBatch(nullptr);
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    // Looked at again inside the write lock: another process may have upgraded the file meanwhile.
    std::string ddl;
    for (const SchemaTable& table : SchemaFor(SqlDialect::kSqlite)) {
      const bool exists = !Query("SELECT 1 FROM " + table.name + " WHERE 1 = 0", {}).failed;
      if (!exists) {
        ddl += table.create_table + ";";
      } else if (!table.current_probe.empty() && Query(table.current_probe, {}).failed) {
        for (const std::string& upgrade : table.upgrades) ddl += upgrade + ";";
      }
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
        *error = std::string(sqlite3_errmsg(db_));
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
        std::string utf8 = std::string(*text_value);
        rc = sqlite3_bind_text64(stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_int(stmt, index, std::get<std::int32_t>(params[i]));
      }
      if (rc != SQLITE_OK) {
        *error = std::string(sqlite3_errmsg(db_));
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
  bool batch_open_ = false;
  Clock::time_point batch_opened_;
  // The sessions whose writes wait in the open batch, with how many each.
  std::vector<std::pair<std::shared_ptr<WriteFailureLog>, std::int64_t>> batch_writers_;
};

// Write-ahead log pages after which the log is copied back into the database file in the
// background, and the size at which the committing statement copies it back itself.
constexpr int kCheckpointPages = 1000;
// Past this the log is copied by the committing statement, under the shared lock (a stall of
// every task, so not often), and at its next start the file is cut back to kLogSizeLimit.
constexpr int kCheckpointNowPages = 8192;  // 32 MiB of log at 4 KiB pages
// The size the log file is cut back to whenever it starts over: without it the file keeps the
// largest size it ever had.
constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit=16777216";

// Work on a thread of its own, beside the sessions' statements:
// - It copies the write-ahead log back into the database file, on a connection of its own. A
//   checkpoint waits for the disk twice (the log, then the file); during a crawl the disk is
//   busy writing pictures, and a checkpoint run by the committing statement, under the lock all
//   sessions share, stalled every task for a quarter second and more each time. The copy has
//   the durability of SQLite's own checkpoints. While statements keep committing, the log cannot
//   start over (frames arrive during every copy), so it grows; at kCheckpointNowPages the
//   committing statement copies the rest itself and the log starts over at the next commit.
// - It commits a batch of ExecuteLater writes that no later statement has committed.
class BackgroundWriter {
 public:
  // `commit_old_batch` takes the shared connection's lock, commits a batch that has waited
  // kBatchAge and reports back through the writer's SetBatchWatch.
  BackgroundWriter(std::string path, std::function<void(BackgroundWriter&)> commit_old_batch)
      : path_(std::move(path)), commit_old_batch_(std::move(commit_old_batch)) {}
  ~BackgroundWriter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Called by SQLite after every commit, under the lock of the shared connection, with the
  // number of pages in the log.
  static int OnCommit(void* self, sqlite3* db, const char*, int log_pages) {
    auto& writer = *static_cast<BackgroundWriter*>(self);
    if (log_pages < writer.requested_at_) writer.requested_at_ = 0;  // the log started over
    if (log_pages >= kCheckpointNowPages) {
      // Busy (the background copy is running) returns at once; the next commit tries again.
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (log_pages >= writer.requested_at_ + kCheckpointPages) {
      // Once per kCheckpointPages new pages: a copy per commit would only repeat the waits.
      writer.requested_at_ = log_pages;
      writer.Wake([&writer] { writer.checkpoint_wanted_ = true; });
    }
    return SQLITE_OK;
  }

  // Whether a batch is open and must be watched; called under the shared connection's lock. Only
  // the writer's own look (commit_old_batch) says a batch is gone: an ordinary statement that
  // committed it just leaves the writer one look that finds nothing to do.
  void SetBatchWatch(bool open) {
    Wake([this, open] { batch_open_ = open; });
  }

 private:
  template <typename Change>
  void Wake(Change change) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      change();
      if (!checkpoint_wanted_ && !batch_open_) return;
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }

  void Run() {
    sqlite3* db = nullptr;
    std::unique_lock lock(mutex_);
    while (true) {
      if (batch_open_) {
        wake_.wait_for(lock, kBatchAge, [this] { return checkpoint_wanted_ || stop_; });
      } else {
        wake_.wait(lock, [this] { return checkpoint_wanted_ || batch_open_ || stop_; });
      }
      if (stop_) break;
      const bool checkpoint = checkpoint_wanted_;
      const bool batch = batch_open_;
      checkpoint_wanted_ = false;
      lock.unlock();
      if (batch) commit_old_batch_(*this);
      if (checkpoint) {
        if (db == nullptr) {
          if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
              SQLITE_OK) {
            sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
          } else {
            sqlite3_close_v2(db);
            db = nullptr;
          }
        }
        // Passive: copies what no reader still needs and never waits for a lock.
        if (db != nullptr) sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      }
      lock.lock();
    }
    lock.unlock();
    if (db != nullptr) sqlite3_close_v2(db);
  }

  const std::string path_;
  const std::function<void(BackgroundWriter&)> commit_old_batch_;
  int requested_at_ = 0;  // log size at the last request; only touched under the shared lock
  std::mutex mutex_;      // taken after the shared connection's lock, never before it
  std::condition_variable wake_;
  bool checkpoint_wanted_ = false;
  bool batch_open_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// A connection and the lock that lets one session at a time use it.
struct SharedConnection {
  explicit SharedConnection(sqlite3* db) : connection(db) {}
  ~SharedConnection() {
    {
      // The last batch is committed while the writer that SQLite reports commits to still
      // exists, and SQLite reports none after this.
      std::lock_guard lock(mutex);
      if (connection.BatchOpen()) connection.CommitBatch(nullptr);
      sqlite3_wal_hook(connection.handle(), nullptr, nullptr);
    }
    // Ends the writer's thread (whose work takes `mutex` and uses `connection`) and closes its
    // connection, before the shared connection closes.
    writer.reset();
  }
  SharedConnection(const SharedConnection&) = delete;
  SharedConnection& operator=(const SharedConnection&) = delete;
  std::mutex mutex;
  SqliteConnection connection;
  std::unique_ptr<BackgroundWriter> writer;
};

// The connections open in this process, by the file they reach. A file is known by its device
// and inode as well as its full name, so that a file deleted and made again under the same name
// gets a connection of its own.
struct ConnectionKey {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const ConnectionKey& other) const {
    return std::tie(path, device, inode) < std::tie(other.path, other.device, other.inode);
  }
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<ConnectionKey, std::weak_ptr<SharedConnection>>& Registry() {
  static std::map<ConnectionKey, std::weak_ptr<SharedConnection>> registry;
  return registry;
}

class SqliteBackend : public DbBackend {
 public:
  explicit SqliteBackend(std::shared_ptr<SharedConnection> shared) : shared_(std::move(shared)) {}

  bool Execute(const std::string& statement, const DbParams& params,
               std::string* error) override {
    std::lock_guard lock(shared_->mutex);
    return shared_->connection.Execute(statement, params, error);
  }

  bool ExecuteLater(const std::string& statement, const DbParams& params,
                    std::string* error) override {
    std::lock_guard lock(shared_->mutex);
    const bool had_batch = shared_->connection.BatchOpen();
    const bool ok = shared_->connection.ExecuteLater(statement, params, error, failure_log);
    if (!had_batch && shared_->connection.BatchOpen() && shared_->writer) shared_->writer->SetBatchWatch(true);
    return ok;
  }

  void Flush() override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->connection.BatchOpen()) shared_->connection.CommitBatch(nullptr);
  }

  DbRows Query(const std::string& select, const DbParams& params) override {
    std::lock_guard lock(shared_->mutex);
    return shared_->connection.Query(select, params);
  }

 private:
  std::shared_ptr<SharedConnection> shared_;
};

// Other processes (a second front end on the same file) hold the file's write lock for the tens
// of microseconds one small statement takes. SQLite's own busy wait sleeps a millisecond and
// more per try, which adds up over a crawl's thousands of inserts; this one looks again after a
// short pause and still gives up after the same kBusyTimeoutMs. The first try's time is kept per
// thread: a connection is used by one thread at a time.
int WaitWhileBusy(void*, int tries) {
  thread_local Clock::time_point first_try;
  const Clock::time_point now = Clock::now();
  if (tries == 0) first_try = now;
  if (now - first_try >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(tries < 100 ? std::chrono::microseconds(100) : std::chrono::microseconds(1000));
  return 1;
}

// Opens a connection of its own to the file, or nullptr.
std::shared_ptr<SharedConnection> OpenConnection(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto shared = std::make_shared<SharedConnection>(db);
  sqlite3_busy_handler(db, WaitWhileBusy, nullptr);
  sqlite3_extended_result_codes(db, 1);
  // WAL lets other processes read while this one writes; NORMAL syncs at checkpoints only, which
  // keeps a crawl's thousands of small inserts cheap and cannot corrupt the file.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kLogSizeLimit, nullptr, nullptr, nullptr);
  // A database in a file has its log copied back and its batches committed by the background
  // writer (its hook replaces SQLite's own checkpoint after a commit).
  const char* file = sqlite3_db_filename(db, "main");
  if (file != nullptr && *file != '\0') {
    SharedConnection* raw = shared.get();  // outlives its writer, which it ends first
    shared->writer = std::make_unique<BackgroundWriter>(file, [raw](BackgroundWriter& writer) {
      std::lock_guard lock(raw->mutex);
      raw->connection.CommitOldBatch();
      writer.SetBatchWatch(raw->connection.BatchOpen());
    });
    sqlite3_wal_hook(db, &BackgroundWriter::OnCommit, shared->writer.get());
  }
  return shared;
}

// The key of the file an open connection reaches; false for a database without a file.
bool KeyOf(sqlite3* db, ConnectionKey& key) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return false;
  struct stat file;
  if (::stat(name, &file) != 0) return false;
  key.path = name;
  key.device = file.st_dev;
  key.inode = file.st_ino;
  return true;
}

}  // namespace

std::unique_ptr<DbBackend> OpenSqliteBackend(const ConnectionParts& parts) {
  if (parts.database.empty()) return nullptr;
  std::shared_ptr<SharedConnection> shared = OpenConnection(parts.database);
  if (!shared) return nullptr;
  {
    // The file exists now: another session of this process may already have a connection to it.
    std::lock_guard lock(RegistryMutex());
    ConnectionKey key;
    if (KeyOf(shared->connection.handle(), key)) {
      auto& registry = Registry();
      for (auto it = registry.begin(); it != registry.end();) {
        it = it->second.expired() ? registry.erase(it) : std::next(it);
      }
      auto& slot = registry[key];
      if (std::shared_ptr<SharedConnection> existing = slot.lock()) {
        shared = std::move(existing);  // the new connection closes here
      } else {
        slot = shared;
      }
    }
  }
  {
    std::lock_guard lock(shared->mutex);
    // The file may be one that is not a database at all: then the connect fails.
    if (!shared->connection.CreateMissingSchema()) return nullptr;
  }
  return std::make_unique<SqliteBackend>(std::move(shared));
}

}  // namespace vantrel
