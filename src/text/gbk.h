// GBK (code page 936) byte-string helpers. Every text inside the core is GBK bytes: a lead byte
// 0x81-0xFE takes the next byte as its trail, everything else is one byte. Lengths, limits and
// positions are counted in bytes, and searches never start on a trail byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

constexpr bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// First position >= from at which needle starts on a character boundary, or npos.
// `from` must itself be a character boundary (0, or a position this function returned plus
// the length of a complete needle). An empty needle matches at `from`.
std::size_t GbkFind(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// Last position at which needle starts on a character boundary, with the match starting
// before `before` (npos: anywhere), or npos.
std::size_t GbkFindLast(std::string_view haystack, std::string_view needle,
                        std::size_t before = std::string_view::npos);

inline bool GbkContains(std::string_view haystack, std::string_view needle) {
  return GbkFind(haystack, needle) != std::string_view::npos;
}

// UTF-8 to GBK through iconv; a character GBK lacks (and every malformed UTF-8 byte) becomes "?".
std::string Utf8ToGbk(std::string_view utf8);
// GBK to UTF-8; a byte sequence that is not GBK becomes "?".
std::string GbkToUtf8(std::string_view gbk);

// The first n bytes, even if that splits a double-byte character.
std::string CutBytes(std::string_view text, std::size_t n);
// At most n bytes, ending on a character boundary (a double-byte character that would be
// split is left out whole).
std::string CutBytesWhole(std::string_view text, std::size_t n);

}  // namespace vantrel

// Declares `const std::string& name()` returning the UTF-8 literal converted to GBK once.
// User-visible texts are written in UTF-8 source and live in the core as GBK bytes.
#define VANTREL_GBK_TEXT(name, utf8_literal)                           \
  inline const std::string& name() {                                  \
    static const std::string value = ::vantrel::Utf8ToGbk(utf8_literal); \
    return value;                                                      \
  }
