/*
 * Checks how the first bytes of a download are judged: a picture, no picture, or too short to
 * tell. A table pairs starts with the answer due, and each start is judged once as a finished body
 * and then as a growing prefix, where an early answer must agree. SVG passes only when the caller
 * allows it, so the table carries that flag.
 */
#include "pictures/picture_signature.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

using namespace std::string_literals;

TEST(PictureSignatureTest, OnlyPictureFormatsPass) {
  // Fourteen bytes of file header, then 0x28 as a little-endian 40, the size of the info header.
  // The letters BM alone must not pass, as the BMW text in the table shows.
  const std::string bmp_header = "BM"s + std::string(12, '\0') + "\x28\0\0\0"s + std::string(8, '\0');
  // Starts with zero bytes need the s suffix: a plain literal would end at its first zero, leaving
  // the JPEG start only four bytes. The AVIF and HEIC literals are split so that the f of ftyp is
  // not read as part of the hex escape.
  struct Case {
    const char* what;
    std::string start;
    bool svg;
    PictureSignature expected;
  } cases[] = {
      {"JPEG", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, false, PictureSignature::kPicture},
      {"PNG", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, false, PictureSignature::kPicture},
      {"GIF87a", "GIF87a\x01\0"s, false, PictureSignature::kPicture},
      {"GIF89a", "GIF89a\x01\0"s, false, PictureSignature::kPicture},
      {"BMP", bmp_header, false, PictureSignature::kPicture},
      {"WebP", "RIFF\x24\0\0\0WEBPVP8 "s, false, PictureSignature::kPicture},
      {"AVIF", "\0\0\0\x1C" "ftypavif\0\0\0\0"s, false, PictureSignature::kPicture},
      {"HEIC", "\0\0\0\x18" "ftypheic\0\0\0\0"s, false, PictureSignature::kPicture},
      {"TIFF little-endian", "II*\0\x08\0\0\0"s, false, PictureSignature::kPicture},
      {"TIFF big-endian", "MM\0*\0\0\0\x08"s, false, PictureSignature::kPicture},
      {"ICO", "\0\0\1\0\1\0\x10\x10"s, false, PictureSignature::kPicture},
      {"SVG with modern pictures", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true, PictureSignature::kPicture},
      {"SVG after a prolog", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn -->\n"
                             "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\" [ <!ENTITY a \"b\"> ]>\n"
                             "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\">",
       true, PictureSignature::kPicture},
      {"SVG without modern pictures", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false,
       PictureSignature::kNotPicture},
      {"HTML", "<!DOCTYPE html><html><head><title>Sign in</title>", true, PictureSignature::kNotPicture},
      {"XML that is not SVG", "<?xml version=\"1.0\"?><rss version=\"2.0\">", true, PictureSignature::kNotPicture},
      {"JSON", "{\"error\":\"not found\"}", true, PictureSignature::kNotPicture},
      {"text", "Not Found", false, PictureSignature::kNotPicture},
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, false, PictureSignature::kNotPicture},
      {"an empty body", "", false, PictureSignature::kNotPicture},
      {"a RIFF that is not WebP", "RIFF\x24\0\0\0WAVEfmt "s, false, PictureSignature::kNotPicture},
      {"an icon of no images", "\0\0\1\0\0\0\0\0"s, false, PictureSignature::kNotPicture},
      {"BM that is text", "BMW drivers: the pictures are here, or not", false, PictureSignature::kNotPicture},
  };
  for (const Case& c : cases) {
    // The true marks the body as ended, so every start must get its final answer here.
    EXPECT_EQ(ClassifyPictureStart(c.start, true, c.svg), c.expected) << c.what;
    // Byte by byte, an answer once given never changes, and the body's end settles the rest.
    PictureSignature first = PictureSignature::kNeedMore;
    for (std::size_t n = 0; n <= c.start.size() && first == PictureSignature::kNeedMore; ++n)
      first = ClassifyPictureStart(std::string_view(c.start).substr(0, n), false, c.svg);
    // A start can stay undecided through its last byte while the body may go on; then the check on
    // the ended body above is the only one.
    if (first != PictureSignature::kNeedMore) {
      EXPECT_EQ(first, c.expected) << c.what << " as it streams";
    }
  }
}

TEST(PictureSignatureTest, AStartTooShortToTellWaitsForMore) {
  EXPECT_EQ(ClassifyPictureStart("\xFF\xD8", false, false), PictureSignature::kNeedMore);
  // RIFF also opens WAVE files, so nothing is settled before the format name that follows the
  // size.
  EXPECT_EQ(ClassifyPictureStart("RIFF\0\0", false, false), PictureSignature::kNeedMore);
  // An XML declaration can lead to SVG or to something else such as RSS; the root element decides.
  EXPECT_EQ(ClassifyPictureStart("<?xml version=\"1.0\"?>", false, true), PictureSignature::kNeedMore);
  // The same two bytes as in the first check, but no more will come, so waiting turns into a
  // refusal.
  EXPECT_EQ(ClassifyPictureStart("\xFF\xD8", true, false), PictureSignature::kNotPicture);
  // A prolog that never ends is no picture once enough bytes have come.
  EXPECT_EQ(ClassifyPictureStart("<!--" + std::string(kPictureSignatureBytes, ' '), false, true),
            PictureSignature::kNotPicture);
}

}  // namespace
}  // namespace vantrel
