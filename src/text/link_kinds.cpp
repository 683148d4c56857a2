#include "text/link_kinds.h"

#include "text/gbk.h"

namespace vantrel {

namespace {

constexpr std::string_view kPictureExtensions[] = {".jpg", ".bmp", ".gif", ".png",
                                                   ".tiff", ".jpeg", ".ico"};
constexpr std::string_view kModernPictureExtensions[] = {".webp", ".avif", ".svg"};

}  // namespace

bool IsPageLink(std::string_view address) {
  if (GbkContains(address, ".js")) return false;
  std::size_t dot = GbkFindLast(address, ".");
  if (dot == std::string_view::npos) return true;
  return address.substr(dot, 4) != ".css";
}

bool IsPictureUrl(std::string_view address) {
  if (GbkContains(address, ".js") || GbkContains(address, "=")) return false;
  std::size_t dot = GbkFindLast(address, ".");
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = address.substr(dot);
  for (std::string_view known : kPictureExtensions)
    if (extension == known) return true;
  return false;
}

bool IsModernPictureUrl(std::string_view address) {
  if (GbkContains(address, ".js")) return false;
  // The path ends at the query or the fragment ("?" and "#" are never GBK trail bytes).
  const std::string_view path = address.substr(0, address.find_first_of("?#"));
  const std::size_t dot = GbkFindLast(path, ".");
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = path.substr(dot);
  auto same = [extension](std::string_view known) {
    if (known.size() != extension.size()) return false;
    for (std::size_t i = 0; i < known.size(); ++i) {
      char c = extension[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != known[i]) return false;
    }
    return true;
  };
  for (std::string_view known : kPictureExtensions)
    if (same(known)) return true;
  for (std::string_view known : kModernPictureExtensions)
    if (same(known)) return true;
  return false;
}

}  // namespace vantrel
