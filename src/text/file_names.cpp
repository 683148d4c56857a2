/*
 * Builds file and folder names out of web addresses and keeps them within kMaxFileNameBytes.
 * TaskFolderName makes the address safe first and measures the result, because dropped control
 * bytes can shorten it. A name still too long loses its end to a hash of the unaltered address.
 * CanNameFolder is a separate test that no function here applies, so callers must run it
 * themselves.
 */
#include "text/file_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vantrel {

std::string AddressSuffix(const std::string& address, std::size_t digits) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : address) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char text[18];
  // Zero padding always yields 16 digits, so with "~" and the closing NUL the text fills all 18
  // bytes.
  std::snprintf(text, sizeof text, "~%016llx", static_cast<unsigned long long>(hash));
  return std::string(text, std::min<std::size_t>(digits, 16) + 1);
}

std::string WithSuffix(const std::string& name, const std::string& suffix) {
  const std::size_t n = name.size();
  std::size_t dot = std::string::npos;
  // Only extensions of three or four characters count: "a.jpeg" splits before ".jpeg", while
  // "a.js" takes the suffix at its very end.
  if (n >= 4 && name[n - 4] == '.') dot = n - 4;
  else if (n >= 5 && name[n - 5] == '.') dot = n - 5;
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string stem = name.substr(0, n - extension.size());
  // The sizes are unsigned, so suffix and extension together must not exceed 255 bytes or this
  // wraps around. A 7-byte suffix and ".html" leave 243 bytes.
  const std::size_t room = kMaxFileNameBytes - suffix.size() - extension.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + suffix + extension;
}

std::string ToSafeFileName(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '<': case '>': case '|': case '\'': case ' ':
        result += '_';
        break;
      default:
        // A control byte in a name reaches every terminal that lists the folder.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) result += c;
        break;
    }
  }
  return result;
}

bool CanNameFolder(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string TaskFolderName(const std::string& root_url) {
  std::string name = ToSafeFileName(root_url.size() > 7 ? root_url.substr(7) : std::string());
  if (name.size() <= kMaxFileNameBytes) return name;
  // A folder name has no extension: the suffix goes at the very end.
  const std::string suffix = AddressSuffix(root_url, 6);
  std::size_t cut = kMaxFileNameBytes - suffix.size();
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name + suffix;
}

}  // namespace vantrel
