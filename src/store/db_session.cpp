/*
 * Puts one interface over two engines: Connect picks the SQLite or ODBC backend by provider name,
 * and statements and queries go to whichever one is held. A query is read in full into a
 * StoredRecordset, which stays the session's current one until the next query or Disconnect.
 * Failed writes return false and are counted in a log shared with the backend, while a failed read
 * raises, stays quiet or posts a message depending on the method used. ClearTaskTables runs on the
 * process-wide session and removes rows left by this instance's earlier run and by gone instances.
 */
#include "store/db_session.h"

#include <chrono>
#include <cstdio>
#include <limits>

#include "base/front_end.h"
#include "store/db_backend.h"
#include "store/instance_registry.h"
#include "text/encoding.h"
#include "text/ini_reader.h"

namespace vantrel {

namespace {

inline constexpr char ConnectFailedCheckConfigText[] = "连接数据库失败:请检查配置文件";
inline constexpr char ConnectFailedText[] = "连接数据库失败";

constexpr char kConfigPath[] = ".//SQL_Config.ini";
constexpr char kConfigSection[] = "SQLConnection-SQLServer";
constexpr char kNotConnected[] = "The database session is not connected.";

// Bytes outside A to Z pass unchanged, so the bytes of multi-byte UTF-8 characters are left alone
// and the locale plays no part.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Which of the five keys a segment "key=value" starts with, or -1.
int KeyIndex(const std::string& segment) {
  // The order must match the fields array in ParseConnectionString, which uses the returned index
  // directly.
  static const char* const keys[] = {"provider", "server", "database", "uid", "pwd"};
  std::size_t eq = segment.find('=');
  if (eq == std::string::npos) return -1;
  std::string key = segment.substr(0, eq);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  // A key made only of blanks is empty by now and gives npos; without the test below, substr would
  // throw. Blanks around a real key are ignored, so " PWD =x" gives 4.
  std::size_t start = key.find_first_not_of(" \t");
  key = start == std::string::npos ? std::string() : key.substr(start);
  for (int i = 0; i < 5; ++i) {
    if (EqualsNoCase(key, keys[i])) return i;
  }
  return -1;
}

}  // namespace

// Splits at each ";" and glues a segment back onto the previous value when it does not start with
// a known key. For "uid=a;pwd=x;y=1" the segment "y=1" is no key, so pwd becomes "x;y=1". Text
// before the first known key is dropped, and a repeated key replaces the earlier value.
ConnectionParts ParseConnectionString(const std::string& connection_string) {
  ConnectionParts parts;
  std::string* fields[] = {&parts.provider, &parts.server, &parts.database, &parts.uid, &parts.pwd};
  std::string* current = nullptr;
  std::size_t pos = 0;
  // Equality lets the empty segment after a final ";" through: "pwd=x;" has size 6, so pos 6 still
  // runs and the value becomes "x;". Then pos is 7 and the loop ends.
  while (pos <= connection_string.size()) {
    std::size_t end = connection_string.find(';', pos);
    if (end == std::string::npos) end = connection_string.size();
    std::string segment = connection_string.substr(pos, end - pos);
    int key = KeyIndex(segment);
    if (key >= 0) {
      current = fields[key];
      *current = segment.substr(segment.find('=') + 1);
    } else if (current != nullptr) {
      // Not a key of ours: the ";" was part of the previous value.
      *current += ';';
      *current += segment;
    }
    pos = end + 1;
  }
  return parts;
}

StoredRecordset::StoredRecordset(DbRows rows) : rows_(std::move(rows)) {}

std::int32_t StoredRecordset::RecordCount() {
  return static_cast<std::int32_t>(rows_.rows.size());
}

void StoredRecordset::MoveFirst() { cursor_ = 0; }

bool StoredRecordset::IsEof() { return cursor_ >= rows_.rows.size(); }

// Stepping off the last row is allowed and makes IsEof true; one more step raises. With two rows
// the third call throws.
void StoredRecordset::MoveNext() {
  if (cursor_ >= rows_.rows.size()) {
    throw DbError("Either BOF or EOF is True, or the current record has been deleted.");
  }
  ++cursor_;
}

// The first column whose name matches wins if a SELECT returns the name twice. The reference
// points into rows_, so it must not outlive this recordset. Indexing by column position relies on
// each row holding one cell per column.
const DbCell& StoredRecordset::Cell(const std::string& column) {
  if (cursor_ >= rows_.rows.size()) {
    throw DbError("Either BOF or EOF is True, or the current record has been deleted.");
  }
  for (std::size_t i = 0; i < rows_.columns.size(); ++i) {
    if (EqualsNoCase(rows_.columns[i], column)) return rows_.rows[cursor_][i];
  }
  throw DbError("Item cannot be found in the collection: " + column);
}

std::string StoredRecordset::GetText(const std::string& column) {
  const DbCell& cell = Cell(column);
  switch (cell.kind) {
    case DbCell::Kind::kInteger:
      return std::to_string(cell.integer);
    case DbCell::Kind::kText:
      return ValidUtf8(cell.utf8);
    // NULL leaves the switch for the throw below, so a caller can tell it from an empty text.
    case DbCell::Kind::kNull:
      break;
  }
  throw DbError("NULL value in column " + column);
}

// The log exists before any backend does, so writes tried without a connection are counted too,
// and the count carries on across Disconnect and a new connection.
DbSession::DbSession() : write_failures_(std::make_shared<WriteFailureLog>()) {}

DbSession::~DbSession() {
  // The result set goes first, then the connection.
  current_.reset();
  backend_.reset();
}

bool DbSession::Connect(const std::string& connection_string) {
  return Connect(ParseConnectionString(connection_string));
}

bool DbSession::Connect(const ConnectionParts& parts) {
  // The old connection goes before the new one is opened, so a failed Connect leaves the session
  // without a backend.
  backend_.reset();
  embedded_ = EqualsNoCase(parts.provider, "SQLite");
  if (embedded_) {
    backend_ = OpenSqliteBackend(parts);
  } else {
    backend_ = OpenOdbcBackend(parts);
  }
  // The backend shares the session's own log, so a batch lost after ExecuteLater returned true
  // still shows in FailedWrites.
  if (backend_ != nullptr) backend_->failure_log = write_failures_;
  return backend_ != nullptr;
}

// Connect on its own does not set connected_, so a call here after it replaces that connection
// with the configured one.
bool DbSession::ConnectFromConfig() {
  if (connected_) return true;
  if (!Connect(ConnectionPartsFromConfig())) return false;
  connected_ = true;
  return true;
}

void DbSession::Disconnect() {
  current_.reset();
  backend_.reset();
  // Left set, this would make ConnectFromConfig return true with no backend behind it.
  connected_ = false;
}

bool DbSession::CountWrite(bool ok, const std::string& error) {
  if (!ok) write_failures_->Add(1, error);
  return ok;
}

bool DbSession::Execute(const std::string& statement, const DbParams& params) {
  if (!backend_) return CountWrite(false, kNotConnected);
  std::string error;
  // CountWrite takes error by reference, so it sees the text filled in by the backend whichever
  // argument is evaluated first.
  return CountWrite(backend_->Execute(statement, params, &error), error);
}

bool DbSession::ExecuteLater(const std::string& statement, const DbParams& params) {
  if (!backend_) return CountWrite(false, kNotConnected);
  std::string error;
  return CountWrite(backend_->ExecuteLater(statement, params, &error), error);
}

std::int64_t DbSession::FailedWrites() const { return write_failures_->Count(); }

std::string DbSession::LastWriteError() const { return write_failures_->LastError(); }

void DbSession::FlushWrites() {
  if (backend_) backend_->Flush();
}

std::shared_ptr<DbRecordset> DbSession::OpenRecordset(const std::string& select,
                                                      const DbParams& params) {
  // The session lets go of its previous result set even if this call then raises; a caller still
  // holding that set can go on reading it.
  current_.reset();
  if (!backend_) throw DbError(kNotConnected);
  DbRows rows = backend_->Query(select, params);
  if (rows.failed) throw DbError(rows.error);
  current_ = std::make_shared<StoredRecordset>(std::move(rows));
  return current_;
}

// Reading stops at the first NULL: rows "a", "b", NULL, "c" give "a" and "b". An unknown column
// gives an empty list as soon as there is a row to read.
std::vector<std::string> DbSession::QueryTextColumn(const std::string& select,
                                                    const DbParams& params,
                                                    const std::string& column) {
  std::vector<std::string> values;
  current_.reset();
  if (!backend_) return values;
  DbRows rows = backend_->Query(select, params);
  auto recordset = std::make_shared<StoredRecordset>(std::move(rows));
  current_ = recordset;
  try {
    for (recordset->MoveFirst(); !recordset->IsEof(); recordset->MoveNext()) {
      values.push_back(recordset->GetText(column));
    }
  } catch (const DbError&) {
    // The values read so far are the answer; the failure stays quiet.
  }
  return values;
}

std::vector<std::int32_t> DbSession::QueryIntColumn(const std::string& select,
                                                    const DbParams& params,
                                                    const std::string& column) {
  std::vector<std::int32_t> values;
  current_.reset();
  if (!backend_) {
    ProcessMessageSink().PostMessage(kNotConnected);
    return values;
  }
  DbRows rows = backend_->Query(select, params);
  // Both are copied out before rows is moved into the recordset, as the outcome is reported only
  // after the loop.
  bool failed = rows.failed;
  std::string error = rows.error;
  auto recordset = std::make_shared<StoredRecordset>(std::move(rows));
  current_ = recordset;
  try {
    for (recordset->MoveFirst(); !recordset->IsEof(); recordset->MoveNext()) {
      const DbCell& cell = recordset->Cell(column);
      if (cell.kind != DbCell::Kind::kInteger) {
        throw DbError(cell.kind == DbCell::Kind::kNull ? "NULL value in column " + column
                                                       : "Not an integer in column " + column);
      }
      // The check is made on the 64-bit value, before the cast: 2147483648 raises here instead of
      // turning into another number.
      if (cell.integer < std::numeric_limits<std::int32_t>::min() ||
          cell.integer > std::numeric_limits<std::int32_t>::max()) {
        throw DbError("Integer out of range in column " + column);
      }
      values.push_back(static_cast<std::int32_t>(cell.integer));
    }
  } catch (const DbError& e) {
    // A cell that cannot be used replaces the engine's own description, so one call posts at most
    // one message.
    failed = true;
    error = e.Description();
  }
  if (failed) ProcessMessageSink().PostMessage(error);
  return values;
}

ConnectionParts ConnectionPartsFromConfig() {
  ConnectionParts parts;
  parts.provider = ReadIniString(kConfigPath, kConfigSection, "Provider", "");
  parts.server = ReadIniString(kConfigPath, kConfigSection, "Server", "");
  parts.database = ReadIniString(kConfigPath, kConfigSection, "Database", "");
  parts.uid = ReadIniString(kConfigPath, kConfigSection, "uid", "");
  parts.pwd = ReadIniString(kConfigPath, kConfigSection, "pwd", "");
  return parts;
}

// Built on the first call and kept until the process ends. ClearTaskTables leaves it connected.
DbSession& StartupSession() {
  static DbSession session;
  return session;
}

bool ClearTaskTables() {
  DbSession& db = StartupSession();
  if (!db.ConnectFromConfig()) {
    ProcessMessageSink().ShowMessage(ConnectFailedCheckConfigText);
    return false;
  }
  const std::int32_t own = CurrentInstanceId();
  // The server branch below tests for null separately because in SQL a comparison with NULL is not
  // true, and an entry without a heartbeat would otherwise stay.
  const std::string stale_before = InstanceTimeText(std::chrono::system_clock::now() - kStaleInstanceAge);
  // The entries of gone instances first, then every row of no entry: rows whose entry went
  // without them (a start that failed half way, a program that wrote on after it was taken for
  // gone, a program that did not register) go at the next start too.
  const bool gone_removed =
      db.IsEmbedded() ? db.Execute("delete from t_Instance where ID <> ?", {own})
                      : db.Execute("delete from t_Instance where ID <> ? and (Heartbeat is null or Heartbeat < ?)",
                                   {own, stale_before});
  // Each step runs only if the one before succeeded, and nothing is rolled back; what remains is
  // picked up by a later call. With own ID 5, a stale entry 3 and a live entry 4 on a server,
  // entry 3 is already gone here, so the rows of 3 match "not in", those of 5 match by ID, and
  // those of 4 stay.
  if (!gone_removed ||
      !db.Execute("delete from t_Picture where InstanceId = ? or InstanceId not in (select ID from t_Instance)",
                  {own}) ||
      !db.Execute("delete from t_Url where InstanceId = ? or InstanceId not in (select ID from t_Instance)", {own})) {
    ProcessMessageSink().ShowMessage(ConnectFailedText);
    return false;
  }
  return true;
}

}  // namespace vantrel
