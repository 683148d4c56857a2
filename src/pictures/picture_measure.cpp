/*
 * Reads a picture's width and height from the first bytes of its body and computes the SHA-256 of
 * a body. ReadPictureDimensions passes the start to ReadStart, which picks a reader by the leading
 * bytes; the readers check the length before reading and hand what they find to Known. Nothing is
 * remembered between calls, so after kNeedMore the caller passes a longer start, again from the
 * first byte. ContentHash is separate and does keep state, in an OpenSSL context that takes blocks
 * in order until Finish.
 */
#include "pictures/picture_measure.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

namespace vantrel {

namespace {

// The cast keeps a byte such as 0xFF at 255 where char is signed; widened directly it would become
// 0xFFFFFFFF and spoil the sums below. There is no bounds check here, so callers compare s.size()
// first.
std::uint32_t Byte(std::string_view s, std::size_t at) { return static_cast<unsigned char>(s[at]); }
std::uint32_t Big16(std::string_view s, std::size_t at) { return Byte(s, at) << 8 | Byte(s, at + 1); }
std::uint32_t Big32(std::string_view s, std::size_t at) { return Big16(s, at) << 16 | Big16(s, at + 2); }
std::uint32_t Little16(std::string_view s, std::size_t at) { return Byte(s, at) | Byte(s, at + 1) << 8; }
std::uint32_t Little24(std::string_view s, std::size_t at) { return Little16(s, at) | Byte(s, at + 2) << 16; }
std::uint32_t Little32(std::string_view s, std::size_t at) { return Little16(s, at) | Little16(s, at + 2) << 16; }

DimensionsRead Known(std::int64_t width, std::int64_t height, PictureDimensions& dimensions) {
  // Taking 64-bit values lets an unsigned 32-bit field above INT32_MAX be refused here instead of
  // turning negative. On refusal `dimensions` stays as it was.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return DimensionsRead::kUnknown;
  dimensions = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  return DimensionsRead::kKnown;
}

// The frame header (SOFn) of a JPEG, found by walking its segments from the start.
DimensionsRead ReadJpeg(std::string_view s, PictureDimensions& dimensions) {
  std::size_t at = 2;
  while (true) {
    // A marker and its length field take four bytes. Every turn moves `at` forward, so the walk
    // ends here at the latest.
    if (at + 4 > s.size()) return DimensionsRead::kNeedMore;
    if (Byte(s, at) != 0xFF) return DimensionsRead::kUnknown;
    const std::uint32_t marker = Byte(s, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return DimensionsRead::kUnknown;  // the image data before a frame
    const std::uint32_t length = Big16(s, at + 2);
    if (length < 2) return DimensionsRead::kUnknown;
    // C4, C8 and CC lie within the SOF range but are not frame headers (C4 holds Huffman tables),
    // so their bytes must not be read as a size.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > s.size()) return DimensionsRead::kNeedMore;
      return Known(Big16(s, at + 7), Big16(s, at + 5), dimensions);
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    at += 2 + length;
  }
}

DimensionsRead ReadWebp(std::string_view s, PictureDimensions& dimensions) {
  if (s.size() < 16) return DimensionsRead::kNeedMore;
  const std::string_view chunk = s.substr(12, 4);
  // The lossless header ends at byte 24; the other two kinds are read up to byte 29.
  if (s.size() < (chunk == "VP8L" ? 25u : 30u)) return DimensionsRead::kNeedMore;
  if (chunk == "VP8 ") {
    if (Byte(s, 23) != 0x9D || Byte(s, 24) != 0x01 || Byte(s, 25) != 0x2A) return DimensionsRead::kUnknown;
    // The top two bits of each field are a scaling hint, not part of the size.
    return Known(Little16(s, 26) & 0x3FFF, Little16(s, 28) & 0x3FFF, dimensions);
  }
  if (chunk == "VP8L") {
    if (Byte(s, 20) != 0x2F) return DimensionsRead::kUnknown;
    // Two 14-bit fields, each one less than the size: 639 in the low bits and 479 above them give
    // 640 by 480.
    const std::uint32_t bits = Little32(s, 21);
    return Known((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, dimensions);
  }
  if (chunk == "VP8X") return Known(Little24(s, 24) + 1, Little24(s, 27) + 1, dimensions);
  return DimensionsRead::kUnknown;
}

DimensionsRead ReadBmp(std::string_view s, PictureDimensions& dimensions) {
  if (s.size() < 26) return DimensionsRead::kNeedMore;
  if (Little32(s, 14) == 12) return Known(Little16(s, 18), Little16(s, 20), dimensions);  // the old OS/2 header
  const auto width = static_cast<std::int32_t>(Little32(s, 18));
  const auto height = static_cast<std::int32_t>(Little32(s, 22));  // negative: stored top-down
  // Widening before abs matters for the lowest 32-bit value, whose magnitude does not fit in 32
  // bits; Known then refuses it. A height of -480 gives 480.
  return Known(width, std::abs(static_cast<std::int64_t>(height)), dimensions);
}

// An icon file: its largest image.
DimensionsRead ReadIco(std::string_view s, PictureDimensions& dimensions) {
  if (s.size() < 6) return DimensionsRead::kNeedMore;
  const std::uint32_t count = Little16(s, 4);
  if (count == 0) return DimensionsRead::kUnknown;
  // The whole directory must be there before it is scanned: three entries need 6 + 48 = 54 bytes.
  if (s.size() < 6 + 16 * static_cast<std::size_t>(count)) return DimensionsRead::kNeedMore;
  std::int64_t width = 0;
  std::int64_t height = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    // A side is stored in one byte, where 0 means 256; taken as 0, the largest icons would lose
    // the comparison.
    width = std::max<std::int64_t>(width, Byte(s, entry) == 0 ? 256 : Byte(s, entry));
    height = std::max<std::int64_t>(height, Byte(s, entry + 1) == 0 ? 256 : Byte(s, entry + 1));
  }
  return Known(width, height, dimensions);
}

DimensionsRead ReadStart(std::string_view s, PictureDimensions& dimensions) {
  // Compares over the shorter of the two lengths, so an empty start fits every format and asks for
  // more.
  auto starts = [&](std::string_view head) { return s.substr(0, head.size()) == head.substr(0, s.size()); };
  if (s.size() < 4) {
    // Too little to tell any format apart yet, unless it already fits none of them.
    for (std::string_view head : {std::string_view("\x89PNG"), std::string_view("GIF8"), std::string_view("\xFF\xD8"),
                                  std::string_view("RIFF"), std::string_view("BM"), std::string_view("\0\0\1\0", 4)})
      if (starts(head)) return DimensionsRead::kNeedMore;
    return DimensionsRead::kUnknown;
  }
  // With four to seven bytes, just that much of the signature is compared; the length check below
  // then asks for more.
  if (s.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n").substr(0, std::min<std::size_t>(8, s.size()))) {
    if (s.size() < 24) return DimensionsRead::kNeedMore;
    if (s.substr(12, 4) != "IHDR") return DimensionsRead::kUnknown;
    return Known(Big32(s, 16), Big32(s, 20), dimensions);
  }
  if (s.substr(0, 4) == "GIF8") {
    if (s.size() < 10) return DimensionsRead::kNeedMore;
    return Known(Little16(s, 6), Little16(s, 8), dimensions);
  }
  if (Byte(s, 0) == 0xFF && Byte(s, 1) == 0xD8) return ReadJpeg(s, dimensions);
  if (s.substr(0, 4) == "RIFF") {
    if (s.size() < 12) return DimensionsRead::kNeedMore;
    if (s.substr(8, 4) != "WEBP") return DimensionsRead::kUnknown;
    return ReadWebp(s, dimensions);
  }
  if (s.substr(0, 2) == "BM") return ReadBmp(s, dimensions);
  // The explicit length is needed because the signature begins with a zero byte, where a plain C
  // string would end.
  if (s.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return ReadIco(s, dimensions);
  return DimensionsRead::kUnknown;
}

}  // namespace

DimensionsRead ReadPictureDimensions(std::string_view start, bool complete, PictureDimensions& dimensions) {
  const DimensionsRead read = ReadStart(start, dimensions);
  // Bounds the wait: a caller gathering bytes until the answer changes stops at kDimensionBytes at
  // the latest.
  if (read == DimensionsRead::kNeedMore && (complete || start.size() >= kDimensionBytes))
    return DimensionsRead::kUnknown;
  return read;
}

struct ContentHash::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

ContentHash::ContentHash() : state_(std::make_unique<State>()) { Reset(); }
// Defaulted here, where State is complete, because unique_ptr cannot delete a type that is merely
// declared, as it is in the header.
ContentHash::~ContentHash() = default;

void ContentHash::Reset() { EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr); }

void ContentHash::Add(const char* bytes, std::size_t length) {
  EVP_DigestUpdate(state_->context, bytes, length);
}

std::string ContentHash::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", and the 32-byte digest 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  // A finalised context takes no more data until it is initialised again, so this readies the
  // object for the next body.
  Reset();
  return text;
}

}  // namespace vantrel
