#include "text/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace vantrel {

namespace {

std::size_t NextBoundary(std::string_view text, std::size_t pos) {
  if (IsGbkLead(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) return pos + 2;
  return pos + 1;
}

// One converter per thread and direction: iconv_t carries shift state and is not thread-safe.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; on a sequence that cannot be converted, writes "?" and skips `skip(in, pos)`
  // bytes of input. `expected` is the likely output size, reserved up front (pages run to
  // megabytes, so neither over-reserving nor repeated growth is free).
  template <typename Skip>
  std::string Convert(std::string_view in, Skip skip, std::size_t expected) {
    std::string out;
    out.reserve(expected);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::size_t pos = 0;
    char buffer[8192];
    while (pos < in.size()) {
      char* src = const_cast<char*>(in.data() + pos);
      std::size_t src_left = in.size() - pos;
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      pos = in.size() - src_left;
      if (rc == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        // EILSEQ (not convertible) or EINVAL (cut short at the end).
        out.push_back('?');
        pos += skip(in, pos);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// Length of the well-formed UTF-8 sequence at pos, else 1: a malformed sequence (overlong form,
// surrogate, beyond U+10FFFF, cut short) is skipped one byte at a time, so each of its bytes
// becomes one "?", while a whole character that GBK lacks becomes a single "?".
std::size_t Utf8SequenceLength(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  unsigned char c = byte(0);
  std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                  : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (len <= 1 || pos + len > s.size()) return 1;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c == 0xE0) low = 0xA0;
  if (c == 0xED) high = 0x9F;
  if (c == 0xF0) low = 0x90;
  if (c == 0xF4) high = 0x8F;
  if (byte(1) < low || byte(1) > high) return 1;
  for (std::size_t i = 2; i < len; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 1;
  return len;
}

// A lead byte with a byte that cannot be a trail (below 0x40, or 0x7F) is one bad byte: the
// byte after it is kept and converted on its own, so a stray lead does not swallow the ASCII
// character that follows it.
std::size_t GbkSequenceLength(std::string_view s, std::size_t pos) {
  if (NextBoundary(s, pos) == pos + 1) return 1;
  auto trail = static_cast<unsigned char>(s[pos + 1]);
  return trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 1;
}

}  // namespace

std::size_t GbkFind(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  std::size_t boundary = from;
  std::size_t search = from;
  while (true) {
    std::size_t hit = haystack.find(needle, search);
    if (hit == std::string_view::npos) return hit;
    while (boundary < hit) boundary = NextBoundary(haystack, boundary);
    if (boundary == hit) return hit;
    search = hit + 1;  // the hit began on a trail byte
  }
}

std::size_t GbkFindLast(std::string_view haystack, std::string_view needle, std::size_t before) {
  // One forward walk over the character boundaries. Restarting GbkFind after each hit would treat
  // the byte after a needle that ends on a lead byte as a boundary, and could report a hit that
  // starts on a trail byte.
  std::size_t limit = before == std::string_view::npos ? haystack.size() + 1 : before;
  if (needle.empty()) {
    if (limit == 0) return std::string_view::npos;
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < haystack.size();) {
      pos = NextBoundary(haystack, pos);
      if (pos >= limit) break;
      last = pos;
    }
    return last;
  }
  std::size_t last = std::string_view::npos;
  std::size_t boundary = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t hit = haystack.find(needle, search);
    if (hit == std::string_view::npos || hit >= limit) return last;
    while (boundary < hit) boundary = NextBoundary(haystack, boundary);
    if (boundary == hit) last = hit;
    search = hit + 1;
  }
}

std::string Utf8ToGbk(std::string_view utf8) {
  thread_local Converter converter("GBK", "UTF-8");
  // GBK never takes more bytes than UTF-8 for the same text (and "?" stands for at least one byte).
  return converter.Convert(utf8, Utf8SequenceLength, utf8.size());
}

std::string GbkToUtf8(std::string_view gbk) {
  thread_local Converter converter("UTF-8", "GBK");
  return converter.Convert(gbk, GbkSequenceLength, gbk.size() + gbk.size() / 2 + 16);
}

std::string CutBytes(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, n));
}

std::string CutBytesWhole(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::size_t end = 0;
  while (end < n) {
    std::size_t next = NextBoundary(text, end);
    if (next > n) break;
    end = next;
  }
  return std::string(text.substr(0, end));
}

}  // namespace vantrel
