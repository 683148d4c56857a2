/*
 * Runs one SQL statement on a short-lived SQLite connection and returns its first column as text;
 * QueryOne takes the front of that list.
 */
#include "crawl_database.h"

#include <sqlite3.h>

namespace vantrel::testing {

std::vector<std::string> QueryColumn(const std::filesystem::path& database, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file fails instead of becoming an empty database.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        values.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
      }
    sqlite3_finalize(statement);
  }
  // SQLite can hand back a connection even when opening fails, so it is closed either way.
  sqlite3_close(db);
  return values;
}

std::string QueryOne(const std::filesystem::path& database, const std::string& sql) {
  const std::vector<std::string> values = QueryColumn(database, sql);
  // A query that matches no rows gives "<error>" too.
  return values.empty() ? "<error>" : values.front();
}

}  // namespace vantrel::testing
