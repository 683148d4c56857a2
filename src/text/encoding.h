// Text inside the program is UTF-8: page sources (decoded once, when they are fetched), titles,
// addresses, keywords, markers, messages, file names and database values. This file holds the
// decoding of a page's bytes and the few byte-level helpers UTF-8 text needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The bytes as UTF-8: well-formed sequences kept, every malformed byte replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// The converter name (iconv) for an encoding label as pages and servers write it ("utf8",
// "GB2312", "x-sjis", "latin1", "windows-1252", ...), or empty when the label names none known.
// GBK and GB2312 read as GB18030, which contains both; ISO-8859-1 and US-ASCII as windows-1252,
// as browsers do.
std::string EncodingForLabel(std::string_view label);

// The charset parameter of a Content-Type header value, unquoted ("" when none).
std::string CharsetOfContentType(std::string_view content_type);

// The charset a <meta charset=...> or <meta http-equiv="Content-Type" content="...; charset=...">
// in the first 1,024 bytes declares, any letter case and quoting ("" when none).
std::string CharsetOfMeta(std::string_view page_bytes);

struct DecodedPage {
  std::string text;      // UTF-8
  std::string encoding;  // the converter name used ("UTF-8", "GB18030", ...)
};

// A page's bytes as UTF-8, the encoding found in the order browsers use: a byte order mark, the
// charset of the HTTP Content-Type, a <meta> declaration, else UTF-8 when the bytes are valid
// UTF-8, else GB18030. A declaration the bytes plainly contradict gives way: bytes beyond ASCII
// that are valid UTF-8 are read as UTF-8 whatever the declaration; a UTF-8 declaration over bytes
// that are not UTF-8 but read whole as GB18030 gives GB18030.
DecodedPage DecodePage(std::string_view bytes, std::string_view content_type);

// `bytes` in the encoding `encoding` (a converter name) as UTF-8; a sequence that is not text in
// that encoding becomes U+FFFD. `clean`, when given, says whether there was none.
std::string ConvertToUtf8(std::string_view bytes, const std::string& encoding, bool* clean = nullptr);

// The HTML character references of `text` decoded: "&#NNN;", "&#xHH;" and the named ones of HTML
// ("&amp;", "&mdash;", "&nbsp;", ...). A reference that names nothing stays as written.
std::string DecodeCharacterReferences(std::string_view text);

// A title as people read it: references decoded, blanks (no-break spaces included) collapsed to
// one space, none at either end.
std::string CleanTitle(std::string_view raw);

// The first n bytes, even if that splits a character.
std::string CutBytes(std::string_view text, std::size_t n);
// At most n bytes, ending on a character boundary (a character that would be split is left out
// whole).
std::string CutBytesWhole(std::string_view text, std::size_t n);

// The width limits of texts shown to people and of keywords count as GBK counted bytes: one for an
// ASCII character, two for any other. The UTF-8 length would give Chinese texts two thirds of
// the room they always had.
std::size_t TextWidth(std::string_view text);
// The longest start of `text` of at most `width` (whole characters).
std::string CutToWidth(std::string_view text, std::size_t width);

// Whether `needle` occurs in `haystack` (in UTF-8 a match always starts on a character).
inline bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Where `lower` (written in lower case) first occurs in `text` at or after `from`, ASCII letter
// case ignored, or npos.
std::size_t FindAsciiNoCase(std::string_view text, std::string_view lower, std::size_t from = 0);

// Appends the UTF-8 form of the code point `cp` (not checked).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace vantrel
