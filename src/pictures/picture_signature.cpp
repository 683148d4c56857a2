#include "pictures/picture_signature.h"

#include <array>

namespace vantrel {

namespace {

bool StartsWith(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.substr(0, head.size()) == head;
}

// The signatures fixed at the start of the file, each with the bytes it needs.
PictureSignature RasterSignature(std::string_view s) {
  using namespace std::string_view_literals;
  static constexpr std::array<std::string_view, 7> kFixed = {
      "\xFF\xD8\xFF"sv,                      // JPEG
      "\x89PNG\r\n\x1A\n"sv,                 // PNG
      "GIF87a"sv, "GIF89a"sv,                // GIF
      "II*\0"sv, "MM\0*"sv,                  // TIFF, both byte orders
      "\0\0\1\0"sv,                          // ICO (its image count follows)
  };
  bool undecided = false;
  for (std::string_view magic : kFixed) {
    if (s.size() >= magic.size()) {
      if (StartsWith(s, magic)) {
        // An icon directory names at least one image.
        if (magic == "\0\0\1\0"sv) {
          if (s.size() < 6) return PictureSignature::kNeedMore;
          if (s[4] == '\0' && s[5] == '\0') continue;
        }
        return PictureSignature::kPicture;
      }
    } else if (magic.substr(0, s.size()) == s) {
      undecided = true;
    }
  }
  // WebP: a RIFF container of the "WEBP" form.
  if (StartsWith(s, "RIFF"sv)) {
    if (s.size() < 12) return PictureSignature::kNeedMore;
    if (s.substr(8, 4) == "WEBP"sv) return PictureSignature::kPicture;
  } else if (std::string_view("RIFF").substr(0, s.size()) == s) {
    undecided = true;
  }
  // AVIF and HEIF: an ISO media "ftyp" box whose major brand is one of theirs.
  if (s.size() < 12) {
    const std::string_view box = s.size() > 4 ? s.substr(4, 4) : std::string_view();
    if (std::string_view("ftyp").substr(0, box.size()) == box) undecided = true;
  } else if (s.substr(4, 4) == "ftyp"sv) {
    static constexpr std::array<std::string_view, 10> kBrands = {"avif"sv, "avis"sv, "heic"sv, "heix"sv, "heim"sv,
                                                                 "heis"sv, "hevc"sv, "hevx"sv, "mif1"sv, "msf1"sv};
    for (std::string_view brand : kBrands)
      if (s.substr(8, 4) == brand) return PictureSignature::kPicture;
  }
  // BMP: "BM", then a DIB header of one of the known sizes at byte 14.
  if (StartsWith(s, "BM"sv)) {
    if (s.size() < 18) return PictureSignature::kNeedMore;
    const unsigned header = static_cast<unsigned char>(s[14]) | static_cast<unsigned char>(s[15]) << 8 |
                            static_cast<unsigned>(static_cast<unsigned char>(s[16])) << 16 |
                            static_cast<unsigned>(static_cast<unsigned char>(s[17])) << 24;
    for (unsigned size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
      if (header == size) return PictureSignature::kPicture;
  } else if (s.size() < 2 && StartsWith("BM"sv, s)) {
    undecided = true;
  }
  return undecided ? PictureSignature::kNeedMore : PictureSignature::kNotPicture;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An XML document whose root element is <svg> (or <prefix:svg>): the prolog before it may hold
// the XML declaration, comments, processing instructions, a document type and blanks.
PictureSignature SvgSignature(std::string_view s) {
  std::size_t i = StartsWith(s, "\xEF\xBB\xBF") ? 3 : 0;
  while (true) {
    while (i < s.size() && IsXmlSpace(s[i])) ++i;
    if (i >= s.size()) return PictureSignature::kNeedMore;
    if (s[i] != '<') return PictureSignature::kNotPicture;
    const std::string_view rest = s.substr(i);
    if (rest.size() < 2) return PictureSignature::kNeedMore;
    std::string_view close;
    if (rest[1] == '?') {
      close = "?>";
    } else if (StartsWith(rest, "<!--")) {
      close = "-->";
    } else if (rest[1] == '!') {
      if (rest.size() < 9) return PictureSignature::kNeedMore;
      if (rest.substr(0, 9) != "<!DOCTYPE") return PictureSignature::kNotPicture;
      // A document type may carry an internal subset in brackets.
      const std::size_t bracket = rest.find('[');
      const std::size_t end = rest.find('>');
      if (end == std::string_view::npos) return PictureSignature::kNeedMore;
      close = bracket != std::string_view::npos && bracket < end ? "]>" : ">";
    } else {
      // The root element: its name, with any prefix, must be "svg".
      std::size_t n = 1;
      while (n < rest.size() && !IsXmlSpace(rest[n]) && rest[n] != '>' && rest[n] != '/') ++n;
      if (n == rest.size()) return PictureSignature::kNeedMore;
      std::string_view name = rest.substr(1, n - 1);
      const std::size_t colon = name.rfind(':');
      if (colon != std::string_view::npos) name = name.substr(colon + 1);
      return name == "svg" ? PictureSignature::kPicture : PictureSignature::kNotPicture;
    }
    const std::size_t end = rest.find(close, 2);
    if (end == std::string_view::npos) return PictureSignature::kNeedMore;
    i += end + close.size();
  }
}

}  // namespace

PictureSignature ClassifyPictureStart(std::string_view start, bool complete, bool svg) {
  const bool enough = complete || start.size() >= kPictureSignatureBytes;
  if (start.size() > kPictureSignatureBytes) start = start.substr(0, kPictureSignatureBytes);
  PictureSignature answer = RasterSignature(start);
  if (answer == PictureSignature::kNotPicture && svg) answer = SvgSignature(start);
  if (answer == PictureSignature::kNeedMore && enough) answer = PictureSignature::kNotPicture;
  return answer;
}

}  // namespace vantrel
