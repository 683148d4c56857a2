// Page decoding over arbitrary bytes: whatever a server sends and declares, the crawler reads
// well-formed UTF-8, titles stay UTF-8, and the cuts keep to their limits and to whole characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kTypes[] = {"", "text/html", "text/html; charset=utf-8", "text/html; charset=gbk",
                                       "text/html; charset=big5", "text/html; charset=shift_jis",
                                       "text/html; charset=iso-2022-jp", "text/html; charset=utf-16"};
  const std::string_view type = kTypes[data[0] % 8];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const vantrel::DecodedPage page = vantrel::DecodePage(bytes, type);
  if (!vantrel::IsUtf8(page.text) || page.encoding.empty()) abort();
  const std::string title = vantrel::CleanTitle(page.text);
  if (!vantrel::IsUtf8(title)) abort();
  if (vantrel::ValidUtf8(bytes).size() < bytes.size() && vantrel::IsUtf8(bytes)) abort();

  for (std::size_t n : {std::size_t{0}, std::size_t{1}, page.text.size() / 2, page.text.size() + 3}) {
    const std::string whole = vantrel::CutBytesWhole(page.text, n);
    if (whole.size() > n || !vantrel::IsUtf8(whole)) abort();
    const std::string fitted = vantrel::CutToWidth(page.text, n);
    if (vantrel::TextWidth(fitted) > n || !vantrel::IsUtf8(fitted)) abort();
  }
  return 0;
}
