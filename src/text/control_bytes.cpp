/*
 * Copies UTF-8 text and replaces control characters with a visible four-character escape, so a tab
 * that is not in keep comes out as \x09.
 */
#include "text/control_bytes.h"

namespace vantrel {

namespace {

void AppendEscaped(std::string& out, unsigned code) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[(code >> 4) & 0x0F];
  out += kHex[code & 0x0F];
}

}  // namespace

std::string EscapeControls(std::string_view utf8, std::string_view keep) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Only this branch consults keep; C1 controls are escaped whatever it holds. Bytes of 0x80 and
    // above go on to the next test.
    if ((c < 0x20 || c == 0x7F) && keep.find(static_cast<char>(c)) == std::string_view::npos) {
      AppendEscaped(out, c);
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls (CSI among them) in their UTF-8 form.
      AppendEscaped(out, static_cast<unsigned char>(utf8[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vantrel
