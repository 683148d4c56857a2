// Reads the crawl's SQLite database from a test, on a connection of its own, as another process
// would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testing {

// The first column of the first row, or "<error>" when the database or the query fails.
std::string QueryOne(const std::filesystem::path& database, const std::string& sql);

// The first column of every row; empty when the database or the query fails.
std::vector<std::string> QueryColumn(const std::filesystem::path& database, const std::string& sql);

}  // namespace vantrel::testing
