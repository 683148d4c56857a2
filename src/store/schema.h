// The five tables and their indexes, written once per SQL dialect. A session creates what is
// missing when it connects; sql/ holds the same statements for a database administrator.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

enum class SqlDialect { kSqlite, kPostgreSql, kSqlServer };

struct SchemaTable {
  std::string name;
  std::string create_table;
  std::vector<std::string> create_indexes;
};

const std::vector<SchemaTable>& SchemaFor(SqlDialect dialect);

}  // namespace vantrel
