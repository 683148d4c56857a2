/*
 * Looks up a single setting by scanning the file from the top on each call, with nothing cached
 * between calls. Section headers switch matching on or off, and the first matching key inside the
 * section ends the scan, so later duplicates are ignored.
 */
#include "text/ini_reader.h"

#include <fstream>

namespace vantrel {

namespace {

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string(default_value);
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      auto close = text.find(']');
      // A header without "]" matches no section, so the keys below it are skipped until the next
      // header.
      in_section = close != std::string_view::npos && EqualsNoCase(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    // Splitting at the first "=" lets a value contain more of them: "a=b=c" gives "b=c".
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualsNoCase(Trim(text.substr(0, eq)), key)) continue;
    std::string_view value = Trim(text.substr(eq + 1));
    // The size test keeps a lone quote from counting as its own pair. Just one pair is removed,
    // and blanks inside it stay.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A key with nothing after "=" returns an empty string, not the default.
    return std::string(value);
  }
  return std::string(default_value);
}

}  // namespace vantrel
