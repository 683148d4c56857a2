// The tables and their indexes, written once per SQL dialect. A session creates what is missing
// when it connects and brings tables of an older version up to date; sql/ holds the same
// statements for a database administrator, in the same order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {

// The longest page or picture address the crawl records and visits, in bytes; the server schemas'
// address columns hold it.
inline constexpr std::size_t kMaxAddressBytes = 2000;

enum class SqlDialect { kSqlite, kPostgreSql, kSqlServer };

struct SchemaTable {
  std::string name;
  std::string create_table;
  // A SELECT that fails on a table of an older version (one without a newer column); then the
  // upgrade statements run, in order, followed by the index statements.
  std::string current_probe;
  std::vector<std::string> upgrades;
  std::vector<std::string> create_indexes;
};

const std::vector<SchemaTable>& SchemaFor(SqlDialect dialect);

}  // namespace vantrel
