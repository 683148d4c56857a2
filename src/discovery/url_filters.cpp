/*
 * Stateless tests on views: nothing is copied or changed, and trimming only narrows the local
 * view.
 */
#include "discovery/url_filters.h"

namespace vantrel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// Every byte looked for is ASCII, which is never part of a longer UTF-8 character.
bool IsMarkupDebris(std::string_view link, bool blanks_allowed) {
  while (!link.empty() && IsBlank(link.front())) link.remove_prefix(1);
  while (!link.empty() && IsBlank(link.back())) link.remove_suffix(1);
  for (const char c : link) {
    if (c == '<' || c == '>' || c == '"' || c == '\'') return true;
    if (!blanks_allowed && IsBlank(c)) return true;
  }
  return false;
}

bool IsAbsoluteWebAddress(std::string_view link) {
  return link.substr(0, 7) == "http://" || link.substr(0, 8) == "https://";
}

bool IsConcatenatedPiece(std::string_view source, std::string_view cut) {
  if (cut.empty() || cut.data() < source.data() || cut.data() + cut.size() > source.data() + source.size()) return false;
  // Index of the byte after the cut, taken from the pointers, so a copied string will not do. In
  // 'mai'+'lto:' the cut mai starts at 1, giving 4, the closing mark.
  std::size_t at = static_cast<std::size_t>(cut.data() - source.data()) + cut.size();
  if (at >= source.size() || (source[at] != '\'' && source[at] != '"')) return false;
  for (++at; at < source.size() && IsBlank(source[at]); ++at) {
  }
  return at < source.size() && source[at] == '+';
}

}  // namespace vantrel
