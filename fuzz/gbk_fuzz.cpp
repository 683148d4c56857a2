// The GBK helpers over arbitrary bytes: both conversions, the byte cuts, and GbkFind /
// GbkFindLast against a naive search that walks character boundaries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/gbk.h"

namespace {

std::vector<std::size_t> Boundaries(std::string_view text) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < text.size();) {
    at.push_back(i);
    i += vantrel::IsGbkLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how long the needle is; the needle is cut from the rest.
  const std::size_t needle_size = data[0] % 8;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view needle = rest.substr(0, needle_size);
  const std::string_view haystack = rest.substr(needle.size());

  const std::string gbk = vantrel::Utf8ToGbk(rest);
  (void)vantrel::GbkToUtf8(gbk);
  (void)vantrel::GbkToUtf8(rest);
  // GBK text that came from the converter goes back to the UTF-8 it came from when the input
  // was plain ASCII.
  bool ascii = true;
  for (char c : rest) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && (gbk != rest || vantrel::GbkToUtf8(gbk) != rest)) abort();

  for (std::size_t n : {std::size_t{0}, needle_size, haystack.size() / 2, haystack.size() + 3}) {
    if (vantrel::CutBytes(haystack, n).size() != std::min(n, haystack.size())) abort();
    if (vantrel::CutBytesWhole(haystack, n).size() > n) abort();
  }

  if (needle.empty()) return 0;
  std::size_t first = std::string_view::npos;
  std::size_t last = std::string_view::npos;
  for (std::size_t at : Boundaries(haystack)) {
    if (haystack.substr(at, needle.size()) != needle) continue;
    if (first == std::string_view::npos) first = at;
    last = at;
  }
  if (vantrel::GbkFind(haystack, needle) != first) abort();
  if (vantrel::GbkFindLast(haystack, needle) != last) abort();
  return 0;
}
