// Inside the store: what a DbSession needs from a database engine, and the result set that every
// engine fills. Not for callers outside src/store/.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/db_session.h"

namespace vantrel {

// One value of a result row. Text is kept as the engine gave it (UTF-8) and checked only when
// a caller reads it, so that unread columns of a "SELECT *" cost nothing.
struct DbCell {
  enum class Kind { kNull, kInteger, kText };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  std::string utf8;
};

// The rows of one SELECT as far as they could be read. A failure part way leaves the rows read
// before it, with `failed` set and the engine's description.
struct DbRows {
  std::vector<std::string> columns;  // as the engine named them
  std::vector<std::vector<DbCell>> rows;
  bool failed = false;
  std::string error;
};

// The writes of one session that were lost: those that failed at once and those that waited in a
// batch which could not be committed. Shared between the session and every batch that holds one
// of its writes, so a batch lost after the session has gone harms nothing.
class WriteFailureLog {
 public:
  void Add(std::int64_t count, const std::string& error) {
    std::lock_guard lock(mutex_);
    count_ += count;
    last_error_ = error;
  }
  std::int64_t Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::string LastError() const {
    std::lock_guard lock(mutex_);
    return last_error_;
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t count_ = 0;
  std::string last_error_;
};

class DbBackend {
 public:
  virtual ~DbBackend() = default;
  // Runs one statement; rows it returns are discarded. On failure fills *error.
  virtual bool Execute(const std::string& statement, const DbParams& params,
                       std::string* error) = 0;
  // Runs one SELECT and reads all its rows. Never raises.
  virtual DbRows Query(const std::string& select, const DbParams& params) = 0;
  // Runs one statement whose outcome nobody waits for: an engine may commit it together with
  // later statements. Others run it as Execute.
  virtual bool ExecuteLater(const std::string& statement, const DbParams& params, std::string* error) {
    return Execute(statement, params, error);
  }
  // Commits writes that wait in a batch; a batch that cannot be committed is charged to the
  // failure logs of the sessions whose writes it held.
  virtual void Flush() {}

  // Where the session counts its lost writes; an engine that batches charges a lost batch here.
  std::shared_ptr<WriteFailureLog> failure_log;
};

// Keys are matched without regard to case, in any order. A ";" that does not start one of the
// five keys belongs to the value before it, so a password may hold ";" or "=".
ConnectionParts ParseConnectionString(const std::string& connection_string);

// Each returns nullptr when the database cannot be opened; nothing is reported anywhere, since
// the reason may quote the connection's secrets.
std::unique_ptr<DbBackend> OpenSqliteBackend(const ConnectionParts& parts);
std::unique_ptr<DbBackend> OpenOdbcBackend(const ConnectionParts& parts);

// The ODBC connection string for the parts (Driver={...};Server=...;Port=...;...;PWD={...}), or
// empty when a value other than the password holds ";" or a brace and so cannot be passed whole;
// exposed so the mapping can be checked without a server.
std::string OdbcConnectionString(const ConnectionParts& parts);

// A result set read in full when it was opened: it stays readable, unchanged, however the session
// that made it is used afterwards.
class StoredRecordset : public DbRecordset {
 public:
  explicit StoredRecordset(DbRows rows);
  std::int32_t RecordCount() override;
  void MoveFirst() override;
  bool IsEof() override;
  std::string GetText(const std::string& column) override;
  void MoveNext() override;

  // The cell of the current row in the named column; raises DbError past the end or for an
  // unknown column.
  const DbCell& Cell(const std::string& column);

 private:
  DbRows rows_;
  std::size_t cursor_ = 0;
};

}  // namespace vantrel
