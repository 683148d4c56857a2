// Reading the table vantrel-crawl prints at the end of a crawl.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vantrel::testing {

// The field under `column` in the final table's row for the task `address`; "" when there is
// no such table, column or row.
inline std::string TableField(const std::string& out, const std::string& address, const std::string& column) {
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> header;
  const auto split = [](const std::string& text) {
    std::vector<std::string> cells;
    std::istringstream in(text);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    return cells;
  };
  while (std::getline(lines, line)) {
    if (line.rfind("No.\tStatus\t", 0) == 0) {
      header = split(line);
      continue;
    }
    if (header.empty()) continue;
    const std::vector<std::string> cells = split(line);
    std::size_t at = header.size(), field = header.size();
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == "Address") at = i;
      if (header[i] == column) field = i;
    }
    if (at < cells.size() && field < cells.size() && cells[at] == address) return cells[field];
  }
  return "";
}

}  // namespace vantrel::testing
