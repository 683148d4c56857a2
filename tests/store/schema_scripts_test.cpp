// The administrator's scripts in sql/ must hold exactly the tables and indexes that the session
// creates by itself, or a database prepared by hand would differ from one the program made.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "store/schema.h"

namespace vantrel {
namespace {

// Blanks collapsed, none just inside parentheses.
std::string Normalise(const std::string& statement) {
  std::string out;
  for (char c : statement) {
    bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (blank) {
      if (!out.empty() && out.back() != ' ' && out.back() != '(') out.push_back(' ');
      continue;
    }
    if (c == ')' && !out.empty() && out.back() == ' ') out.pop_back();
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> ScriptStatements(const std::string& file) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/sql/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::string text, line;
  while (std::getline(in, line)) {
    // Comments, and SQL Server's batch ends, which are the client's and not statements.
    if (line.rfind("--", 0) != 0 && Normalise(line) != "GO") text += line + "\n";
  }
  std::vector<std::string> statements;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ';')) {
    std::string statement = Normalise(part);
    if (!statement.empty()) statements.push_back(statement);
  }
  return statements;
}

std::vector<std::string> SessionStatements(SqlDialect dialect) {
  std::vector<std::string> statements;
  for (const SchemaTable& table : SchemaFor(dialect)) {
    statements.push_back(Normalise(table.create_table));
    for (const std::string& upgrade : table.upgrades) statements.push_back(Normalise(upgrade));
    for (const std::string& index : table.create_indexes) statements.push_back(Normalise(index));
  }
  return statements;
}

TEST(SchemaScripts, MatchWhatTheSessionCreates) {
  EXPECT_EQ(ScriptStatements("postgresql.sql"), SessionStatements(SqlDialect::kPostgreSql));
  EXPECT_EQ(ScriptStatements("sqlserver.sql"), SessionStatements(SqlDialect::kSqlServer));
  EXPECT_EQ(SessionStatements(SqlDialect::kSqlServer).size(), 20u);
}

}  // namespace
}  // namespace vantrel
