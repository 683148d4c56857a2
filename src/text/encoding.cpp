/*
 * Works out which encoding a page is in, turns its bytes into UTF-8, and offers helpers for
 * character references, titles, display width and cutting. DecodePage drives the first part: a
 * byte order mark decides at once; otherwise a charset label from the content type or a meta tag
 * goes through EncodingForLabel, which yields the iconv name that ConvertToUtf8 expects.
 * Unreadable bytes become U+FFFD instead of failing the call. Converters are cached per thread and
 * reused, so each conversion first resets the one it gets.
 */
#include "text/encoding.h"

#include <iconv.h>
#include <libxml/HTMLparser.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>

namespace vantrel {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at pos, or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms and F5 upwards lies beyond U+10FFFF, so these get
  // length 0, as does a stray continuation byte.
  const std::size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                          : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return 0;
  // The second byte is narrowed to refuse overlong forms (after E0 and F0), surrogates (after ED)
  // and values above U+10FFFF (after F4). ED A0 80, which would be U+D800, fails because A0 is
  // above 9F.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c == 0xE0) low = 0xA0;
  if (c == 0xED) high = 0x9F;
  if (c == 0xF0) low = 0x90;
  if (c == 0xF4) high = 0x8F;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return len;
}

// Independent of the locale, and bytes from 0x80 up pass unchanged, so multi-byte characters
// survive.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The value after "charset" in `text` (from `at`, just past the word): blanks, "=", blanks, then
// a quoted or bare label.
std::string CharsetValueAt(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  // An empty result tells the callers that this "charset" was no declaration, and they search for
  // the next one.
  if (at >= text.size() || text[at] != '=') return {};
  ++at;
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
  const std::size_t begin = at;
  // Either quote ends the label, as do a blank and the listed separators, so a label with no
  // closing quote still ends somewhere sensible.
  while (at < text.size() && !IsBlank(text[at]) && text[at] != '"' && text[at] != '\'' &&
         text[at] != ';' && text[at] != '>' && text[at] != '/' && text[at] != ',')
    ++at;
  return std::string(text.substr(begin, at - begin));
}

// One converter per thread and encoding: an iconv_t carries shift state and is not thread-safe.
class Converters {
 public:
  // Runs when the owning thread ends. The table owns the converters, so callers of From must not
  // close what they get.
  ~Converters() {
    for (auto& [name, cd] : open_) iconv_close(cd);
  }
  // The converter from `encoding` to UTF-8, or (iconv_t)-1 when iconv has none.
  iconv_t From(const std::string& encoding) {
    if (const auto it = open_.find(encoding); it != open_.end()) return it->second;
    // Only converters that exist are kept: labels a page makes up cannot grow the table.
    const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) open_.emplace(encoding, cd);
    return cd;
  }

 private:
  std::map<std::string, iconv_t> open_;
};

iconv_t ConverterFrom(const std::string& encoding) {
  thread_local Converters converters;
  return converters.From(encoding);
}

// DecodePage needs this because ISO-2022-JP uses only bytes below 0x80: such a page also passes as
// UTF-8, yet must go through its converter.
bool IsAscii(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// The pattern must already be in lower case, since only the text is folded. Returns the offset of
// the first match at or after from, or npos.
std::size_t FindAsciiNoCase(std::string_view text, std::string_view lower, std::size_t from) {
  if (lower.empty() || text.size() < lower.size()) return std::string_view::npos;
  for (std::size_t i = from; i + lower.size() <= text.size(); ++i) {
    if (AsciiLower(text[i]) != lower[0]) continue;
    std::size_t k = 1;
    while (k < lower.size() && AsciiLower(text[i + k]) == lower[k]) ++k;
    if (k == lower.size()) return i;
  }
  return std::string_view::npos;
}

bool IsUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII are the common case: skip them eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      unsigned char any = 0;
      for (std::size_t k = 0; k < 8; ++k) any |= static_cast<unsigned char>(bytes[i + k]);
      if (any & 0x80) break;
      i += 8;
    }
    // The skip loop may have consumed the text exactly, as with 16 ASCII bytes; without this check
    // the next call would read past the end.
    if (i >= bytes.size()) break;
    const std::size_t len = Utf8SequenceLength(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ValidUtf8(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = Utf8SequenceLength(bytes, i);
    if (len == 0) {
      // Each bad byte gets its own replacement: E4 BD followed by "A" gives two U+FFFD and then
      // "A".
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Maps a charset label to the name iconv uses, ignoring case and surrounding blanks. Empty means
// the label is unknown, which DecodePage treats like no declaration at all.
std::string EncodingForLabel(std::string_view label) {
  std::string key = Lower(label);
  while (!key.empty() && IsBlank(key.back())) key.pop_back();
  while (!key.empty() && IsBlank(key.front())) key.erase(0, 1);
  if (key.empty()) return {};
  // Several labels share a wider relative of the encoding they name: GB18030 also reads GB2312 and
  // GBK text, and CP1252 adds printable characters where Latin-1 has C1 controls.
  static const std::map<std::string, std::string, std::less<>> kLabels = {
      {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"unicode-1-1-utf-8", "UTF-8"},
      {"gbk", "GB18030"}, {"gb2312", "GB18030"}, {"gb_2312", "GB18030"}, {"gb_2312-80", "GB18030"},
      {"x-gbk", "GB18030"}, {"cp936", "GB18030"}, {"ms936", "GB18030"}, {"windows-936", "GB18030"},
      {"chinese", "GB18030"}, {"csgb2312", "GB18030"}, {"iso-ir-58", "GB18030"},
      {"euc-cn", "GB18030"}, {"gb18030", "GB18030"},
      {"big5", "BIG5-HKSCS"}, {"big5-hkscs", "BIG5-HKSCS"}, {"cn-big5", "BIG5-HKSCS"},
      {"csbig5", "BIG5-HKSCS"}, {"x-x-big5", "BIG5-HKSCS"}, {"cp950", "BIG5-HKSCS"},
      {"shift_jis", "CP932"}, {"shift-jis", "CP932"}, {"sjis", "CP932"}, {"x-sjis", "CP932"},
      {"ms_kanji", "CP932"}, {"csshiftjis", "CP932"}, {"windows-31j", "CP932"}, {"cp932", "CP932"},
      {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"}, {"cseucpkdfmtjapanese", "EUC-JP"},
      {"iso-2022-jp", "ISO-2022-JP"}, {"csiso2022jp", "ISO-2022-JP"},
      {"euc-kr", "CP949"}, {"ks_c_5601-1987", "CP949"}, {"ks_c_5601-1989", "CP949"},
      {"ksc5601", "CP949"}, {"ksc_5601", "CP949"}, {"windows-949", "CP949"}, {"cp949", "CP949"},
      {"cseuckr", "CP949"}, {"korean", "CP949"},
      {"iso-8859-1", "CP1252"}, {"iso8859-1", "CP1252"}, {"iso_8859-1", "CP1252"},
      {"latin1", "CP1252"}, {"l1", "CP1252"}, {"us-ascii", "CP1252"}, {"ascii", "CP1252"},
      {"windows-1252", "CP1252"}, {"cp1252", "CP1252"}, {"x-cp1252", "CP1252"},
      {"cp819", "CP1252"}, {"ibm819", "CP1252"},
      {"koi8-r", "KOI8-R"}, {"koi8r", "KOI8-R"}, {"koi8-u", "KOI8-U"},
      {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"}, {"utf-16be", "UTF-16BE"},
      {"tis-620", "CP874"}, {"windows-874", "CP874"}, {"macintosh", "MACINTOSH"},
      {"mac", "MACINTOSH"},
  };
  // The table goes first, so its choices override iconv's own reading of a name. After it,
  // "windows-1251" has 12 characters and becomes "CP1251".
  if (const auto it = kLabels.find(key); it != kLabels.end()) return it->second;
  // windows-125N and iso-8859-N as iconv spells them; anything else iconv knows by its own name.
  if (key.rfind("windows-125", 0) == 0 && key.size() == 12) return "CP125" + key.substr(11);
  std::string upper = key;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The label comes from the page, so only plain name characters reach iconv_open. A slash in
  // particular is refused, because some iconv implementations read suffixes such as //IGNORE after
  // the name.
  for (char c : upper)
    if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '.' && c != ':')
      return {};
  // This lookup also leaves the opened converter in the thread's table, where ConvertToUtf8 finds
  // it again.
  if (ConverterFrom(upper) == reinterpret_cast<iconv_t>(-1)) return {};
  return upper;
}

std::string CharsetOfContentType(std::string_view content_type) {
  // The search goes on after a "charset" without a value: in "charset; charset=gbk" the first
  // yields nothing and the second yields "gbk". The 7 below is the length of the word.
  for (std::size_t at = FindAsciiNoCase(content_type, "charset"); at != std::string_view::npos;
       at = FindAsciiNoCase(content_type, "charset", at + 1)) {
    std::string value = CharsetValueAt(content_type, at + 7);
    if (!value.empty()) return value;
  }
  return {};
}

std::string CharsetOfMeta(std::string_view page_bytes) {
  // A declaration that starts after the first 1024 bytes is not seen.
  const std::string_view head = page_bytes.substr(0, 1024);
  for (std::size_t meta = FindAsciiNoCase(head, "<meta"); meta != std::string_view::npos;
       meta = FindAsciiNoCase(head, "<meta", meta + 5)) {
    // "<meta" must end there: "<metadata ...>" is another element.
    const std::size_t after = meta + 5;
    if (after < head.size() && !IsBlank(head[after]) && head[after] != '/') continue;
    std::size_t end = head.find('>', meta);
    // A tag cut off by the limit, or never closed, is read up to the end of the head.
    if (end == std::string_view::npos) end = head.size();
    // Searching the whole tag text finds both the charset attribute and a charset inside a content
    // attribute, where the closing quote ends the label.
    const std::string_view tag = head.substr(meta + 5, end - meta - 5);
    for (std::size_t at = FindAsciiNoCase(tag, "charset"); at != std::string_view::npos;
         at = FindAsciiNoCase(tag, "charset", at + 1)) {
      std::string value = CharsetValueAt(tag, at + 7);
      if (!value.empty()) return value;
    }
  }
  return {};
}

// The encoding must be spelled as EncodingForLabel returns it, since "UTF-8" is compared exactly.
// When clean is given, it ends up false if a replacement was made or no converter exists.
std::string ConvertToUtf8(std::string_view bytes, const std::string& encoding, bool* clean) {
  if (clean != nullptr) *clean = true;
  if (encoding == "UTF-8") {
    if (IsUtf8(bytes)) return std::string(bytes);
    if (clean != nullptr) *clean = false;
    return ValidUtf8(bytes);
  }
  iconv_t cd = ConverterFrom(encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (clean != nullptr) *clean = false;
    return ValidUtf8(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  // The cached converter may still be in the shift state an earlier text left behind, which would
  // garble the start of this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::size_t pos = 0;
  char buffer[16384];
  while (pos < bytes.size()) {
    char* src = const_cast<char*>(bytes.data() + pos);
    std::size_t src_left = bytes.size() - pos;
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // iconv moves src and dst forward even when it reports an error, so the output is kept and the
    // position updated before rc is looked at.
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    pos = bytes.size() - src_left;
    if (rc == static_cast<std::size_t>(-1)) {
      // The output buffer is full, which is normal for long pages. The next round goes on from
      // pos, and the shift state must not be reset here.
      if (errno == E2BIG) continue;
      // EILSEQ (no character of the encoding) or EINVAL (cut short at the end): one byte is
      // dropped for a replacement character and the rest is read on.
      out += kReplacement;
      if (clean != nullptr) *clean = false;
      ++pos;
      // After a bad byte reading resumes in the initial shift state; ISO-2022-JP text is then
      // taken as ASCII until its next escape sequence.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Flush a stateful encoding's return to its initial state.
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  return out;
}

DecodedPage DecodePage(std::string_view bytes, std::string_view content_type) {
  DecodedPage page;
  // substr shortens itself to what is there, so a page shorter than the mark simply compares
  // unequal.
  const auto starts = [&bytes](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  // A byte order mark outranks every declaration and is left out of the text.
  if (starts("\xEF\xBB\xBF")) {
    page.encoding = "UTF-8";
    page.text = ValidUtf8(bytes.substr(3));
    return page;
  }
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    page.encoding = starts("\xFF\xFE") ? "UTF-16LE" : "UTF-16BE";
    page.text = ConvertToUtf8(bytes.substr(2), page.encoding);
    return page;
  }
  // The content type outranks the meta tag, but a label that EncodingForLabel does not know counts
  // as absent and lets the meta tag decide.
  std::string declared = EncodingForLabel(CharsetOfContentType(content_type));
  if (declared.empty()) {
    declared = EncodingForLabel(CharsetOfMeta(bytes));
    // A page that declares UTF-16 in its own ASCII bytes is not UTF-16.
    if (declared == "UTF-16LE" || declared == "UTF-16BE") declared = "UTF-8";
  }
  if (!declared.empty()) {
    // Text beyond ASCII that is valid UTF-8 is UTF-8 whatever the page says: no GBK, Big5 or
    // Latin text of any length is valid UTF-8 by chance, while sites moved to UTF-8 often keep
    // the old declaration in a template.
    if (declared != "UTF-8" && !IsAscii(bytes) && IsUtf8(bytes)) {
      page.encoding = "UTF-8";
      page.text = std::string(bytes);
      return page;
    }
    bool clean = true;
    page.encoding = declared;
    page.text = ConvertToUtf8(bytes, declared, &clean);
    if (clean) return page;
    // A UTF-8 declaration over bytes that are not: the reading that takes them whole wins.
    if (declared == "UTF-8") {
      // The call sets clean afresh. If GB18030 also fails on some byte, the UTF-8 reading with its
      // replacement characters stays.
      std::string other = ConvertToUtf8(bytes, "GB18030", &clean);
      if (clean) {
        page.encoding = "GB18030";
        page.text = std::move(other);
      }
    }
    return page;
  }
  // With no usable declaration, valid UTF-8, plain ASCII included, is taken as such, and
  // everything else is read as GB18030.
  if (IsUtf8(bytes)) {
    page.encoding = "UTF-8";
    page.text = std::string(bytes);
    return page;
  }
  page.encoding = "GB18030";
  page.text = ConvertToUtf8(bytes, page.encoding);
  return page;
}

// Does no range check, so callers must pass a valid code point. U+4E2D takes the three-byte
// branch: E4 from the top 4 bits, then B8 and AD from 6 bits each.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// The character a reference names (the text between "&" and ";"), appended to `out`; false when
// it names none.
bool AppendReferenced(std::string_view name, std::string& out) {
  if (name.empty()) return false;
  if (name[0] != '#') {
    if (name == "apos") {  // XML's, which pages use too
      out += '\'';
      return true;
    }
    // The lookup needs a terminated string, which a view into the page is not. The entry it
    // returns belongs to libxml2 and is not freed.
    const std::string key(name);
    const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(key.c_str()));
    if (entity == nullptr) return false;
    AppendUtf8(out, static_cast<char32_t>(entity->value));
    return true;
  }
  name.remove_prefix(1);
  const bool hex = !name.empty() && (name[0] == 'x' || name[0] == 'X');
  if (hex) name.remove_prefix(1);
  // Refuses "&#;" and "&#x;". The limit of 8 digits also keeps cp from overflowing, as FFFFFFFF
  // just fits in 32 bits.
  if (name.empty() || name.size() > 8) return false;
  std::uint32_t cp = 0;
  for (char c : name) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else return false;
    cp = cp * (hex ? 16 : 10) + digit;
  }
  // Zero, surrogates and values past U+10FFFF name no character; the caller then leaves the
  // reference in the text as written.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  AppendUtf8(out, static_cast<char32_t>(cp));
  return true;
}

}  // namespace

std::string DecodeCharacterReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // The longest name of HTML 4 is 8 letters ("thetasym"); a numeric one up to "#x10FFFF".
    const std::size_t semicolon = text.substr(amp + 1, 11).find(';');
    if (semicolon != std::string_view::npos && AppendReferenced(text.substr(amp + 1, semicolon), out)) {
      // Continuing after the semicolon means text is decoded once only: "&amp;lt;" becomes "&lt;",
      // not "<".
      i = amp + 1 + semicolon + 1;
    } else {
      // Only the ampersand is consumed, so a reference right behind it is still found: "&&amp;"
      // gives "&&".
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

std::string CleanTitle(std::string_view raw) {
  // References are decoded first so that blanks written as "&nbsp;" or "&#10;" are collapsed too.
  const std::string decoded = DecodeCharacterReferences(raw);
  std::string out;
  out.reserve(decoded.size());
  bool blank = false;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    const bool nbsp = c == '\xC2' && i + 1 < decoded.size() && decoded[i + 1] == '\xA0';
    if (IsBlank(c) || c == '\v' || nbsp) {
      if (nbsp) ++i;
      blank = true;
      continue;
    }
    // A run of blanks is only remembered and written as one space before the next visible
    // character, so none remains at either end.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Counts one column for ASCII and two for any other character, "é" included. Continuation bytes
// add nothing, so the text should be valid UTF-8.
std::size_t TextWidth(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) ++width;
    else if ((byte & 0xC0) != 0x80) width += 2;  // the first byte of a character beyond ASCII
  }
  return width;
}

std::string CutToWidth(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const auto byte = static_cast<unsigned char>(text[end]);
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    const std::size_t w = byte < 0x80 ? 1 : 2;
    // Uses the same widths as TextWidth and stops before a character that would not fit whole: two
    // Chinese characters cut to width 3 leave one, of width 2.
    if (used + w > width) break;
    used += w;
    end = next;
  }
  return std::string(text.substr(0, end));
}

// May split a character; CutBytesWhole is the variant that does not.
std::string CutBytes(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

std::string CutBytesWhole(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  // The early return guarantees that text[end] exists. For "a" plus a three-byte character and n =
  // 3, end moves back from 3 to 1 and only "a" remains.
  std::size_t end = n;
  // Back to the start of the character that would be split (a continuation byte is 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace vantrel
