// Width and height from the first bytes of each format, a start too short to tell, and the
// content hash given in blocks.
#include "pictures/picture_measure.h"

#include <string>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Builds binary text from numbers, so zeros and values above 0x7F go in as single bytes without
// escapes.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

// Two big-endian 32-bit numbers follow IHDR: 0x280 is 640 and 0x1E0 is 480. The length 16 is
// spelled out because the literal holds zeros, and a plain conversion would stop at the first.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + Bytes({0, 0, 2, 0x80, 0, 0, 1, 0xE0});
// GIF stores its sizes as little-endian 16-bit numbers, so 0x10, 0 is 16 wide.
const std::string kGif = "GIF89a" + Bytes({0x10, 0, 0x20, 0});
// A JFIF segment, a comment segment, fill bytes, then a progressive frame header.
const std::string kJpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}) + std::string(14, 'j') + Bytes({0xFF, 0xFE, 0, 4}) +
                          "hi" + Bytes({0xFF, 0xFF, 0xC2, 0, 17, 8, 0x02, 0x58, 0x03, 0x20}) + std::string(12, 0);
// Three bytes of frame tag and the start code 9D 01 2A come before the sizes, little-endian 0x0190
// (400) and 0x00C8 (200).
const std::string kWebpLossy = std::string("RIFF\0\0\0\0WEBPVP8 \0\0\0\0", 20) + Bytes({0, 0, 0, 0x9D, 0x01, 0x2A}) +
                               Bytes({0x90, 0x01, 0xC8, 0x00});
// After the 0x2F mark, width and height are packed as 14 bits each, both less one. The four bytes
// read as 0x00640063: the low 14 bits give 99, so 100 wide, and the next 14 give 400, so 401 high.
const std::string kWebpLossless = std::string("RIFF\0\0\0\0WEBPVP8L\0\0\0\0", 20) + Bytes({0x2F, 0x63, 0x00, 0x64, 0x00});
// Three-byte little-endian sizes, each less one: 0x31F is 799, so 800 wide, and 0x257 is 599, so
// 600 high.
const std::string kWebpExtended = std::string("RIFF\0\0\0\0WEBPVP8X\0\0\0\0\0\0\0\0", 24) + Bytes({0x1F, 0x03, 0, 0x57, 0x02, 0});
// The height 0xFFFFFFC0 is -64 as a signed number, the mark of rows stored from the top; the
// reader must give 64.
const std::string kBmp = "BM" + std::string(12, 0) + Bytes({40, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0xFF, 0xFF, 0xFF});
// Two directory entries of 16 bytes each. A width byte of 0 means 256, so the second entry, 256 by
// 48, is the larger.
const std::string kIco = Bytes({0, 0, 1, 0, 2, 0}) + Bytes({16, 16}) + std::string(14, 0) + Bytes({0, 48}) + std::string(14, 0);

TEST(PictureMeasure, ReadsWidthAndHeightOfEachFormat) {
  struct Case {
    const char* name;
    std::string start;
    DimensionsRead read;
    std::int32_t width, height;
  };
  const Case cases[] = {
      {"png", kPng, DimensionsRead::kKnown, 640, 480},
      {"gif", kGif, DimensionsRead::kKnown, 16, 32},
      {"jpeg after segments and fill bytes", kJpeg, DimensionsRead::kKnown, 800, 600},
      {"webp lossy", kWebpLossy, DimensionsRead::kKnown, 400, 200},
      {"webp lossless", kWebpLossless, DimensionsRead::kKnown, 100, 401},
      {"webp extended", kWebpExtended, DimensionsRead::kKnown, 800, 600},
      {"bmp stored top-down", kBmp, DimensionsRead::kKnown, 64, 64},
      {"ico: its largest image", kIco, DimensionsRead::kKnown, 256, 48},
      {"png cut before IHDR", kPng.substr(0, 20), DimensionsRead::kNeedMore, 0, 0},
      {"jpeg cut inside a segment", kJpeg.substr(0, 12), DimensionsRead::kNeedMore, 0, 0},
      {"two bytes of a jpeg", kJpeg.substr(0, 2), DimensionsRead::kNeedMore, 0, 0},
      {"tiff", std::string("II*\0", 4) + std::string(40, 1), DimensionsRead::kUnknown, 0, 0},
      {"html", "<html><body>", DimensionsRead::kUnknown, 0, 0},
      {"png with zero width", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string(8, 0),
       DimensionsRead::kUnknown, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureDimensions dimensions;
    // The false says that the body may still grow, which is why a cut start can answer kNeedMore
    // here.
    EXPECT_EQ(ReadPictureDimensions(c.start, false, dimensions), c.read);
    if (c.read == DimensionsRead::kKnown) {
      EXPECT_EQ(dimensions.width, c.width);
      EXPECT_EQ(dimensions.height, c.height);
    }
  }
  // A body that ended, or a start past the limit, without its size: unknown, never waited for.
  PictureDimensions dimensions;
  // The same 20 bytes gave kNeedMore in the table; only the ended flag differs.
  EXPECT_EQ(ReadPictureDimensions(kPng.substr(0, 20), true, dimensions), DimensionsRead::kUnknown);
  // Each segment states the length 0xFFFF, which counts its own two bytes, so 0xFFFD bytes of
  // filler follow and the next marker falls right behind them. No frame header is among them.
  const std::string long_jpeg = Bytes({0xFF, 0xD8}) + [] {
    std::string segments;
    while (segments.size() < kDimensionBytes) segments += Bytes({0xFF, 0xE1, 0xFF, 0xFF}) + std::string(0xFFFD, 'x');
    return segments;
  }();
  EXPECT_EQ(ReadPictureDimensions(long_jpeg, false, dimensions), DimensionsRead::kUnknown);
}

TEST(PictureMeasure, ContentHashIsTheSameWhateverTheBlocks) {
  ContentHash hash;
  // The hash is used again after this, so Finish on nothing must not disturb the digest of what is
  // added next.
  EXPECT_EQ(hash.Finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // nothing
  hash.Add("ab", 2);
  hash.Add("c", 1);
  EXPECT_EQ(hash.Finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // "abc"
  hash.Add("x", 1);
  hash.Reset();  // another attempt starts over
  hash.Add("abc", 3);
  EXPECT_EQ(hash.Finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantrel
