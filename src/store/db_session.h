// One connection to the database and its current result set. Every statement of the program
// goes through a DbSession; each owner (the window, each task, each dialog) holds its own and
// uses it from one thread at a time. Texts cross this boundary as UTF-8; inside, they are
// stored as UTF-8 (SQLite) or wide characters (ODBC).
//
// Backends: "Provider=SQLite" opens the file named by "Database" (relative to the working
// directory) with the embedded engine; any other provider is taken as an ODBC driver name.
// The sessions of one process on the same SQLite file share one connection, one statement at a
// time: a transaction opened through Execute("BEGIN") would take in other sessions' statements,
// so the program opens none.
// Missing tables are created on connect. Statements take "?" placeholders, one statement per
// call, and name tables by their bare names (t_Url): the database in use is the one the
// configuration names. Result columns are found without regard to case (PostgreSQL folds
// unquoted names to lower case).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vantrel {

// A bound parameter: a UTF-8 text or a signed 32-bit integer.
using DbValue = std::variant<std::string, std::int32_t>;
using DbParams = std::vector<DbValue>;

// Raised while a result set is opened or read; carries the database's description.
class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& description)
      : std::runtime_error(description), description_(description) {}
  const std::string& Description() const { return description_; }

 private:
  std::string description_;
};

class DbBackend;
class WriteFailureLog;

// The five values that say which database to use, each exactly as written in SQL_Config.ini.
struct ConnectionParts {
  std::string provider;
  std::string server;
  std::string database;
  std::string uid;
  std::string pwd;
};

// The rows of one SELECT, with a cursor. Readable for as long as somebody holds it.
class DbRecordset {
 public:
  virtual ~DbRecordset() = default;
  virtual std::int32_t RecordCount() = 0;
  virtual void MoveFirst() = 0;
  virtual bool IsEof() = 0;
  // The value of a column (name matched without regard to case) as UTF-8 text (malformed bytes replaced); raises DbError
  // for NULL or an unknown column.
  virtual std::string GetText(const std::string& column) = 0;
  virtual void MoveNext() = 0;
};

class DbSession {
 public:
  DbSession();
  ~DbSession();
  DbSession(const DbSession&) = delete;
  DbSession& operator=(const DbSession&) = delete;

  // "Provider=%s;Server=%s;Database=%s;uid=%s;pwd=%s". False on any failure, no message. A
  // value holding ";" followed by one of the five keys cannot be written this way: the
  // configuration's values are passed as ConnectionParts instead.
  bool Connect(const std::string& connection_string);
  bool Connect(const ConnectionParts& parts);
  // Reads SQL_Config.ini in the working directory; once connected, returns true at once.
  bool ConnectFromConfig();
  // Runs a statement that returns no rows; false on any error (never raises).
  bool Execute(const std::string& statement, const DbParams& params = {});
  // Execute for a write that need not be committed before the caller goes on (a crawl records
  // every page and picture address it meets): the embedded engine may commit it together with
  // the writes that follow, at the latest with the next Execute of any session of the process or
  // within 20 ms. Every session of the process reads it at once. False when the statement itself
  // failed (a write lost later, with its batch, shows in FailedWrites).
  bool ExecuteLater(const std::string& statement, const DbParams& params = {});
  // Opens the session's new current result set; raises DbError on failure.
  std::shared_ptr<DbRecordset> OpenRecordset(const std::string& select, const DbParams& params = {});
  // The values of one column; the values read before a failure, silently.
  std::vector<std::string> QueryTextColumn(const std::string& select, const DbParams& params,
                                           const std::string& column);
  // The values of one integer column; on failure shows the database's description in a message
  // box and returns the values read before it.
  std::vector<std::int32_t> QueryIntColumn(const std::string& select, const DbParams& params,
                                           const std::string& column);

  // Writes of this session that were lost: an Execute or ExecuteLater that returned false, and
  // every write of a batch that could not be committed afterwards (the disk filled, or another
  // process kept the file locked past the busy wait). The description is the engine's, of the
  // last loss. Any thread may ask.
  std::int64_t FailedWrites() const;
  std::string LastWriteError() const;
  // Commits what ExecuteLater left waiting, so that FailedWrites counts every loss so far.
  void FlushWrites();

  // Set by a successful ConnectFromConfig; cleared only by Disconnect.
  bool IsConnected() const { return connected_; }
  // Whether the session reaches the embedded SQLite engine (a file one program holds at a time)
  // rather than a server that several programs share.
  bool IsEmbedded() const { return embedded_; }
  // Lets the database go; the next ConnectFromConfig reads the configuration again.
  void Disconnect();

 private:
  bool CountWrite(bool ok, const std::string& error);

  std::shared_ptr<WriteFailureLog> write_failures_;
  std::unique_ptr<DbBackend> backend_;
  std::shared_ptr<DbRecordset> current_;
  bool connected_ = false;
  bool embedded_ = false;
};

// The five values of SQL_Config.ini (section "SQLConnection-SQLServer", each read whole, however
// long). Never logged or shown: they carry the password. Each value is taken whole, whatever it
// holds (";", "=", braces), so no value can change another.
ConnectionParts ConnectionPartsFromConfig();

// The process-wide session that empties the per-task tables when the window opens.
DbSession& StartupSession();

// Empties, on StartupSession(), the t_Picture and t_Url rows of this instance (CurrentInstanceId,
// rows of its earlier run) and of every instance that is gone: whose heartbeat is older than
// kStaleInstanceAge, or, in an embedded database, which only one program can hold, every other
// one. Their entries go, and with them every row without an entry (0: written by a program that
// did not register). Shows the failure messages itself.
bool ClearTaskTables();

}  // namespace vantrel
