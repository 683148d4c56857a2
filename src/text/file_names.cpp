#include "text/file_names.h"

namespace vantrel {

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
  return ToSafeFileName(root_url.size() > 7 ? root_url.substr(7) : std::string());
}

}  // namespace vantrel
