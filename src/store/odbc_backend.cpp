// Server databases through unixODBC: any provider other than SQLite names the ODBC driver
// (PostgreSQL through psqlODBC, SQL Server through FreeTDS or the vendor's driver). Every text
// crosses the driver as UTF-16 (the wide-character calls), so Chinese round-trips whatever the
// driver's or server's narrow code page is.
#include <sql.h>
#include <sqlext.h>

#include <map>
#include <mutex>
#include <utility>

#include "store/db_backend.h"
#include "store/schema.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 15;
constexpr std::size_t kMaxCachedStatements = 64;

using WideString = std::basic_string<SQLWCHAR>;

WideString Utf8ToWide(const std::string& utf8) {
  WideString out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    }
    ++i;
    for (std::size_t k = 0; k < extra; ++k, ++i) {
      if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<SQLWCHAR>(cp));
    }
  }
  return out;
}

std::string WideToUtf8(const SQLWCHAR* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The driver's description of the last failure on a handle; its SQLSTATE goes to `state`
// when asked for.
std::string Diagnostic(SQLSMALLINT handle_type, SQLHANDLE handle, std::string* state = nullptr) {
  SQLWCHAR code[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, 1, code, &native, message,
                                static_cast<SQLSMALLINT>(sizeof(message) / sizeof(message[0])),
                                &length);
  if (!Succeeded(rc)) return {};
  if (state != nullptr) state->assign(code, code + 5);  // five ASCII characters
  std::size_t n = 0;
  while (n < sizeof(message) / sizeof(message[0]) && message[n] != 0) ++n;
  return std::string(WideToUtf8(message, n));
}

// SQLSTATEs that mean the connection itself is gone: class 08 (connection exception) and the
// server's own shutdown codes (57P01 administrator shutdown, 57P02 crash shutdown).
bool IsConnectionLostState(const std::string& state) {
  return state.starts_with("08") || state == "57P01" || state == "57P02";
}

// Connects `dbc`. One connect at a time in the process: psqlODBC changes the process's locale
// (setlocale) while it connects, which is not safe on two threads at once; tasks starting
// together connect together, and ThreadSanitizer caught two connects freeing the same locale name.
SQLRETURN ConnectDriver(SQLHDBC dbc, WideString& connection_string) {
  static std::mutex connect_mutex;
  std::lock_guard lock(connect_mutex);
  return SQLDriverConnectW(dbc, nullptr, connection_string.data(),
                           static_cast<SQLSMALLINT>(connection_string.size()), nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT);
}

// One environment for the process, made on first use and kept until the end: statics are torn
// down in no particular order, and sessions (StartupSession() among them) may outlive this file's.
SQLHENV Environment() {
  static SQLHENV env = []() -> SQLHENV {
    SQLHENV handle = SQL_NULL_HENV;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) return SQL_NULL_HENV;
    SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return handle;
  }();
  return env;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsNoCase(const std::string& text, const std::string& lower_needle) {
  std::string lower;
  for (char c : text) lower.push_back(LowerAscii(c));
  return lower.find(lower_needle) != std::string::npos;
}

// A value in braces with "}" doubled: whatever it holds (";", "=", braces, blanks at either end)
// stays inside it and cannot start another attribute. Every driver reads the driver name and the
// password this way; psqlODBC takes braces around its other values literally.
std::string BracedValue(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// Whether a value can go into the string as it is: nothing in it ends the value or opens a brace.
bool PlainValue(const std::string& value) { return value.find_first_of(";{}") == std::string::npos; }

bool IsIntegerType(SQLSMALLINT type) {
  return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT ||
         type == SQL_BIGINT || type == SQL_BIT;
}

// A connection that the server drops (a restart of the server, a broken network) stays dead in the
// driver: without a new connection every later statement of the session would fail until the
// program ends, so the window could never again delete a task's rows. A statement that fails
// because the connection is gone therefore connects again once and runs once more; when the
// server is still away it fails as before. The statement that met the loss is the one run again:
// this program's statements are look-ups, deletes by key and inserts whose rows are only ever
// tested for existence, so running one twice is harmless.
class OdbcBackend : public DbBackend {
 public:
  OdbcBackend(SQLHDBC dbc, WideString connection_string)
      : dbc_(dbc), connection_string_(std::move(connection_string)) {}

  ~OdbcBackend() override {
    FreeStatements();
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    // The string carries the password: leave no copy of it behind in freed memory.
    std::fill(connection_string_.begin(), connection_string_.end(), SQLWCHAR{0});
  }

  bool Execute(const std::string& statement, const DbParams& params,
               std::string* error) override {
    bool lost = false;
    if (ExecuteOnce(statement, params, error, &lost)) return true;
    return lost && Reconnect() && ExecuteOnce(statement, params, error, &lost);
  }

  DbRows Query(const std::string& select, const DbParams& params) override {
    bool lost = false;
    DbRows result = QueryOnce(select, params, &lost);
    if (result.failed && lost && Reconnect()) result = QueryOnce(select, params, &lost);
    return result;
  }

  // Creates the tables that are missing, with their indexes, and brings tables of an older version
  // up to date. A database prepared by its administrator (sql/) has them all; a login without the
  // right to create them still connects.
  void CreateMissingSchema() {
    SQLWCHAR name[64] = {};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfoW(dbc_, SQL_DBMS_NAME, name, sizeof(name), &length))) return;
    std::size_t n = 0;
    while (n < sizeof(name) / sizeof(name[0]) && name[n] != 0) ++n;
    std::string dbms = WideToUtf8(name, n);
    SqlDialect dialect;
    if (ContainsNoCase(dbms, "postgres")) {
      dialect = SqlDialect::kPostgreSql;
    } else if (ContainsNoCase(dbms, "sql server")) {
      dialect = SqlDialect::kSqlServer;
    } else {
      return;  // a database we have no DDL for: its administrator makes the tables
    }
    std::string error;
    for (const SchemaTable& table : SchemaFor(dialect)) {
      // Several sessions may race here; the loser's failure is harmless, the table exists.
      if (Query("SELECT 1 FROM " + table.name + " WHERE 1 = 0", {}).failed) {
        if (!Execute(table.create_table, {}, &error)) continue;
      } else if (table.current_probe.empty() || !Query(table.current_probe, {}).failed) {
        continue;
      } else {
        for (const std::string& upgrade : table.upgrades) Execute(upgrade, {}, &error);
      }
      for (const std::string& index : table.create_indexes) Execute(index, {}, &error);
    }
  }

 private:
  // Whether the failure just reported (with its SQLSTATE) means the connection is gone: the
  // SQLSTATE says so, or the driver reports the connection dead.
  bool ConnectionLost(const std::string& state) {
    if (IsConnectionLostState(state)) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    return Succeeded(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE;
  }

  // A new connection on the same handle; the prepared statements belonged to the old one.
  bool Reconnect() {
    FreeStatements();
    SQLDisconnect(dbc_);
    SQLRETURN rc = ConnectDriver(dbc_, connection_string_);
    // The driver's reason may quote the connection string: the statement's own error stands.
    return Succeeded(rc);
  }

  void FreeStatements() {
    for (auto& [text, stmt] : statements_) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    statements_.clear();
  }

  bool ExecuteOnce(const std::string& statement, const DbParams& params, std::string* error,
                   bool* lost) {
    std::string state;
    SQLHSTMT stmt = Prepare(statement, params, error, &state);
    if (stmt == SQL_NULL_HSTMT) {
      *lost = ConnectionLost(state);
      return false;
    }
    SQLRETURN rc = SQLExecute(stmt);
    // A DELETE or UPDATE that matched no row answers SQL_NO_DATA; it still ran.
    bool ok = Succeeded(rc) || rc == SQL_NO_DATA;
    if (!ok) {
      *error = Diagnostic(SQL_HANDLE_STMT, stmt, &state);
      *lost = ConnectionLost(state);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return ok;
  }

  DbRows QueryOnce(const std::string& select, const DbParams& params, bool* lost) {
    DbRows result;
    std::string state;
    SQLHSTMT stmt = Prepare(select, params, &result.error, &state);
    if (stmt == SQL_NULL_HSTMT) {
      result.failed = true;
      *lost = ConnectionLost(state);
      return result;
    }
    SQLRETURN rc = SQLExecute(stmt);
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
      result.failed = true;
      result.error = Diagnostic(SQL_HANDLE_STMT, stmt, &state);
      *lost = ConnectionLost(state);
      SQLFreeStmt(stmt, SQL_CLOSE);
      return result;
    }
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    std::vector<SQLSMALLINT> types;
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(stmt, i, name, static_cast<SQLSMALLINT>(sizeof(name) / sizeof(name[0])),
                      &name_length, &type, &size, &digits, &nullable);
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(
                                                name_length, 0)),
                                            sizeof(name) / sizeof(name[0]) - 1);
      result.columns.push_back(WideToUtf8(name, n));
      types.push_back(type);
    }
    while (count > 0) {
      rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      if (!Succeeded(rc)) {
        result.failed = true;
        result.error = Diagnostic(SQL_HANDLE_STMT, stmt, &state);
        break;
      }
      std::vector<DbCell> row(static_cast<std::size_t>(count));
      for (SQLSMALLINT i = 1; i <= count && !result.failed; ++i) {
        if (!ReadCell(stmt, i, types[static_cast<std::size_t>(i - 1)],
                      &row[static_cast<std::size_t>(i - 1)])) {
          result.failed = true;
          result.error = Diagnostic(SQL_HANDLE_STMT, stmt, &state);
        }
      }
      if (result.failed) break;
      result.rows.push_back(std::move(row));
    }
    if (result.failed) *lost = ConnectionLost(state);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return result;
  }

  bool ReadCell(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, DbCell* cell) {
    SQLLEN indicator = 0;
    if (IsIntegerType(type)) {
      SQLBIGINT value = 0;
      SQLRETURN rc = SQLGetData(stmt, column, SQL_C_SBIGINT, &value, sizeof(value), &indicator);
      if (!Succeeded(rc)) return false;
      if (indicator != SQL_NULL_DATA) {
        cell->kind = DbCell::Kind::kInteger;
        cell->integer = value;
      }
      return true;
    }
    // Texts, and the driver's text form of every other type, in pieces for long values.
    WideString text;
    SQLWCHAR buffer[2048];
    constexpr std::size_t kChars = sizeof(buffer) / sizeof(buffer[0]);
    for (;;) {
      SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!Succeeded(rc)) return false;
      if (indicator == SQL_NULL_DATA) return true;
      std::size_t got;
      if (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof(buffer))) {
        got = kChars - 1;  // a full buffer less its terminator; more follows
      } else {
        got = static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
      }
      text.append(buffer, got);
      if (rc == SQL_SUCCESS) break;
    }
    cell->kind = DbCell::Kind::kText;
    cell->utf8 = WideToUtf8(text.data(), text.size());
    return true;
  }

  // A prepared statement handle with the parameters bound; kept per statement text, since a
  // crawl runs the same few statements thousands of times.
  SQLHSTMT Prepare(const std::string& text, const DbParams& params, std::string* error,
                   std::string* state) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    auto found = statements_.find(text);
    if (found != statements_.end()) {
      stmt = found->second;
    } else {
      if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
        *error = Diagnostic(SQL_HANDLE_DBC, dbc_, state);
        return SQL_NULL_HSTMT;
      }
      WideString wide = Utf8ToWide(std::string(text));
      if (!Succeeded(SQLPrepareW(stmt, wide.data(), static_cast<SQLINTEGER>(wide.size())))) {
        *error = Diagnostic(SQL_HANDLE_STMT, stmt, state);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return SQL_NULL_HSTMT;
      }
      if (statements_.size() >= kMaxCachedStatements) FreeStatements();
      statements_.emplace(text, stmt);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSMALLINT expected = 0;
    if (Succeeded(SQLNumParams(stmt, &expected)) &&
        expected != static_cast<SQLSMALLINT>(params.size())) {
      *error = "The statement has " + std::to_string(expected) + " placeholders but " +
               std::to_string(params.size()) + " values were given.";
      return SQL_NULL_HSTMT;
    }
    // The bound buffers must stay put until the statement has run.
    texts_.assign(params.size(), WideString());
    integers_.assign(params.size(), 0);
    lengths_.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (const auto* value = std::get_if<std::string>(&params[i])) {
        texts_[i] = Utf8ToWide(std::string(*value));
        lengths_[i] = static_cast<SQLLEN>(texts_[i].size() * sizeof(SQLWCHAR));
        SQLULEN size = std::max<SQLULEN>(texts_[i].size(), 1);
        SQLSMALLINT sql_type = size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, sql_type, size, 0,
                              texts_[i].data(), lengths_[i] + static_cast<SQLLEN>(sizeof(SQLWCHAR)),
                              &lengths_[i]);
      } else {
        integers_[i] = std::get<std::int32_t>(params[i]);
        rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                              &integers_[i], 0, nullptr);
      }
      if (!Succeeded(rc)) {
        *error = Diagnostic(SQL_HANDLE_STMT, stmt, state);
        return SQL_NULL_HSTMT;
      }
    }
    return stmt;
  }

  SQLHDBC dbc_;
  WideString connection_string_;
  std::map<std::string, SQLHSTMT> statements_;
  std::vector<WideString> texts_;
  std::vector<SQLINTEGER> integers_;
  std::vector<SQLLEN> lengths_;
};

}  // namespace

std::string OdbcConnectionString(const ConnectionParts& parts) {
  std::string server = parts.server;
  std::string port;
  // "host,port" and "host:port" both name a port. SQL Server's own drivers read "host,port"
  // themselves; every other driver (psqlODBC, FreeTDS) takes the port as its own attribute.
  if (!ContainsNoCase(parts.provider, "sql server")) {
    std::size_t comma = server.rfind(',');
    std::size_t colon = server.find(':');
    std::size_t cut = std::string::npos;
    if (comma != std::string::npos) {
      cut = comma;
    } else if (colon != std::string::npos && server.find(':', colon + 1) == std::string::npos) {
      cut = colon;  // one colon only: an IPv6 address is left alone
    }
    if (cut != std::string::npos) {
      port = server.substr(cut + 1);
      server = server.substr(0, cut);
    }
  }
  // A server, port, database or user name that would need braces is refused rather than passed
  // in a form one driver reads as another attribute: no value may change another.
  for (const std::string* value : {&std::as_const(server), &std::as_const(port), &parts.database, &parts.uid})
    if (!PlainValue(*value)) return {};
  std::string text = "Driver=" + BracedValue(parts.provider) + ";Server=" + server;
  if (!port.empty()) text += ";Port=" + port;
  text += ";Database=" + parts.database + ";UID=" + parts.uid + ";PWD=" + BracedValue(parts.pwd) + ";";
  // Debian registers psqlODBC with its communication log switched on, which would leave a log
  // file per process in /tmp; this program keeps its database traffic out of every log.
  if (ContainsNoCase(parts.provider, "postgres")) text += "CommLog=0;Debug=0;";
  return text;
}

std::unique_ptr<DbBackend> OpenOdbcBackend(const ConnectionParts& parts) {
  if (parts.provider.empty()) return nullptr;
  SQLHENV env = Environment();
  if (env == SQL_NULL_HENV) return nullptr;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return nullptr;
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds),
                    0);
  const std::string text = OdbcConnectionString(parts);
  if (text.empty()) return nullptr;
  WideString wide = Utf8ToWide(std::string(text));
  SQLRETURN rc = ConnectDriver(dbc, wide);
  if (!Succeeded(rc)) {
    // The string carries the password: leave no copy of it behind in freed memory. The driver's
    // reason may quote the connection string; it is not kept.
    std::fill(wide.begin(), wide.end(), SQLWCHAR{0});
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return nullptr;
  }
  // The session keeps the string to connect again after a lost connection, and wipes it at its end.
  auto backend = std::make_unique<OdbcBackend>(dbc, std::move(wide));
  backend->CreateMissingSchema();
  return backend;
}

}  // namespace vantrel
