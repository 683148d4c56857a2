#include "text/link_kinds.h"

#include "text/encoding.h"

namespace vantrel {

bool EqualsAsciiNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

namespace {

constexpr std::string_view kPictureExtensions[] = {".jpg", ".bmp", ".gif", ".png",
                                                   ".tiff", ".jpeg", ".ico"};
constexpr std::string_view kModernPictureExtensions[] = {".webp", ".avif", ".svg"};
// Files that a page links but that are never pages: sources and notebooks, archives, documents,
// media, fonts, and pictures of any form. Fetching one as a page reads it whole for nothing.
constexpr std::string_view kNonPageExtensions[] = {
    ".txt", ".json", ".py", ".ipynb", ".zip", ".gz", ".tgz", ".bz2", ".xz", ".tar", ".7z", ".rar",
    ".pdf", ".ps", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".odt", ".ods", ".csv",
    ".mp4", ".m4v", ".webm", ".avi", ".mov", ".mkv", ".mp3", ".wav", ".ogg", ".flac",
    ".iso", ".exe", ".msi", ".dmg", ".deb", ".rpm", ".apk", ".jar",
    ".woff", ".woff2", ".ttf", ".otf", ".eot",
    ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".ico", ".tif", ".tiff", ".webp", ".avif", ".svg"};

// The text from the last "." of `address` on, or empty when that "." is missing or its first
// byte.
std::string_view ExtensionOf(std::string_view address) {
  const std::size_t dot = address.rfind(".");
  if (dot == std::string_view::npos || dot == 0) return {};
  return address.substr(dot);
}

template <std::size_t N>
bool IsOneOf(std::string_view extension, const std::string_view (&known)[N]) {
  for (std::string_view k : known)
    if (EqualsAsciiNoCase(extension, k)) return true;  // the address's letter case does not matter
  return false;
}

// The path of an address: it ends at the query or the fragment ("?" and "#" are never part of a longer UTF-8
// bytes).
std::string_view PathPart(std::string_view address) { return address.substr(0, address.find_first_of("?#")); }

// The extension of the last segment of the address's path ("a.css" of "/x.css/a.css?v=1"), or
// empty when that segment has none. Only this extension says what a file is: "api.js_thing.html"
// is a page, "dir.css/page" too. An address of a host alone ("http://files.zip") names no file.
std::string_view LastSegmentExtension(std::string_view address) {
  const std::string_view path = PathPart(address);
  const std::size_t scheme = path.find("//");
  if (scheme != std::string_view::npos && path.find('/', scheme + 2) == std::string_view::npos) return {};
  const std::size_t slash = path.rfind('/');
  return ExtensionOf(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

constexpr std::string_view kScriptAndStyleExtensions[] = {".js", ".mjs", ".css"};

}  // namespace

bool IsPageLink(std::string_view address) {
  const std::string_view extension = LastSegmentExtension(address);
  return !IsOneOf(extension, kScriptAndStyleExtensions) && !IsOneOf(extension, kNonPageExtensions);
}

bool IsNonPageFile(std::string_view address) {
  return IsOneOf(LastSegmentExtension(address), kNonPageExtensions);
}

bool IsPictureUrl(std::string_view address) {
  if (Contains(address, ".js") || Contains(address, "=")) return false;
  return IsOneOf(ExtensionOf(address), kPictureExtensions);
}

bool IsModernPictureUrl(std::string_view address) {
  const std::string_view extension = LastSegmentExtension(address);
  return IsOneOf(extension, kPictureExtensions) || IsOneOf(extension, kModernPictureExtensions);
}

}  // namespace vantrel
