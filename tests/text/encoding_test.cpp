// A page's bytes decoded to UTF-8 the way browsers find the encoding, titles as people read them,
// and the UTF-8 byte helpers.
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

// The same four characters twice: three bytes each in UTF-8, two bytes each in GBK.
constexpr char kShanshui[] = "山水之美";
constexpr char kShanshuiGbk[] = "\xC9\xBD\xCB\xAE\xD6\xAE\xC3\xC0";

// The title's bytes go in unconverted, so a row can pair any declaration with any encoding, even a
// contradictory one.
std::string Page(const std::string& head, const std::string& title) {
  return "<html><head>" + head + "<title>" + title + "</title></head><body></body></html>";
}

// The expected encoding is the name of the converter used, not the label the page declares: a page
// marked GB2312 reports GB18030. The rows also fix an order of precedence. The header beats the
// meta tag, but a declaration that the bytes contradict loses: GBK bytes under a utf-8 header
// still come out as GB18030, and UTF-8 bytes declared as GBK come out as UTF-8.
TEST(DecodePageTest, FindsEachPagesEncoding) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string content_type;
    std::string title;  // the title as it must read
    std::string encoding;
  };
  // The UTF-16 row passes its length because the literal holds zero bytes, at the first of which a
  // plain char pointer would end. The 36 bytes are 2 for the mark, 14 for the opening tag, 4 for
  // two characters and 16 for the closing tag.
  const Case cases[] = {
      {"header only", Page("", kShanshui), "text/html; charset=utf-8", kShanshui, "UTF-8"},
      {"header, quoted, no hyphen", Page("", kShanshui), "text/html;charset=\"UTF8\"", kShanshui, "UTF-8"},
      {"meta double quotes", Page("<meta charset=\"utf-8\">", kShanshui), "text/html", kShanshui, "UTF-8"},
      {"meta single quotes", Page("<meta charset='utf-8'>", kShanshui), "text/html", kShanshui, "UTF-8"},
      {"meta bare utf8", Page("<meta charset=utf8>", kShanshui), "", kShanshui, "UTF-8"},
      {"meta http-equiv in capitals",
       Page("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; Charset=GB2312\">", kShanshuiGbk),
       "text/html", kShanshui, "GB18030"},
      {"byte order mark", "\xEF\xBB\xBF" + Page("", kShanshui), "", kShanshui, "UTF-8"},
      {"UTF-16 byte order mark", std::string("\xFF\xFE<\0t\0i\0t\0l\0e\0>\0\x71\x5C\x34\x6C<\0/\0t\0i\0t\0l\0e\0>\0", 36),
       "", "山水", "UTF-16LE"},
      {"undeclared valid UTF-8", Page("", kShanshui), "text/html", kShanshui, "UTF-8"},
      {"undeclared GBK", Page("", kShanshuiGbk), "text/html", kShanshui, "GB18030"},
      {"GB18030-only characters", Page("<meta charset=gb18030>", "\x94\x39\xFC\x36\x83\x36\x84\x33"), "",
       "😀한", "GB18030"},
      {"Big5", Page("", "\xA4\x73\xA4\xF4"), "text/html; charset=big5", "山水", "BIG5-HKSCS"},
      {"Shift_JIS", Page("<meta charset=Shift_JIS>", "\x82\xD0\x82\xE7\x82\xAA\x82\xC8"), "", "ひらがな", "CP932"},
      {"EUC-KR", Page("<meta charset=euc-kr>", "\xC7\xD1\xB1\xB9"), "", "한국", "CP949"},
      {"latin1 reads as windows-1252", Page("<meta charset=iso-8859-1>", "caf\xE9 \x80"), "", "café €", "CP1252"},
      {"the header wins over the meta", Page("<meta charset=utf-8>", kShanshuiGbk), "text/html; charset=gbk",
       kShanshui, "GB18030"},
      {"a GBK declaration over UTF-8 bytes", Page("<meta charset=gbk>", "한국 " + std::string(kShanshui)), "",
       "한국 " + std::string(kShanshui), "UTF-8"},
      {"a UTF-8 declaration over GBK bytes", Page("", kShanshuiGbk), "text/html; charset=utf-8", kShanshui,
       "GB18030"},
      {"an unknown label", Page("<meta charset=x-no-such>", kShanshui), "", kShanshui, "UTF-8"},
  };
  for (const auto& c : cases) {
    const DecodedPage page = DecodePage(c.bytes, c.content_type);
    EXPECT_EQ(page.encoding, c.encoding) << c.what;
    const std::string expected_title = "<title>" + c.title + "</title>";
    // The search includes both tags, so stray bytes at either end of the title fail the row, while
    // the rest of the page is left open.
    EXPECT_NE(page.text.find(expected_title), std::string::npos) << c.what << ": " << page.text;
    // Covers the text outside the title too, whatever encoding the page came in.
    EXPECT_TRUE(IsUtf8(page.text)) << c.what;
  }
}

TEST(DecodePageTest, MetaCountsOnlyInTheFirstKilobyte) {
  EXPECT_EQ(CharsetOfMeta("<meta charset=gbk>"), "gbk");
  // The 1100 blanks put the whole tag past byte 1024, so it must not be found.
  EXPECT_EQ(CharsetOfMeta(std::string(1100, ' ') + "<meta charset=gbk>"), "");
  // `metadata` only begins like the tag name and the second tag has no charset, so the search has
  // to go on to the third. Blanks around the equals sign and the quotes are dropped, but the label
  // keeps its capitals.
  EXPECT_EQ(CharsetOfMeta("<metadata charset=x><meta name=a content=b><meta  charset = \"Big5\" >"), "Big5");
  // A slash ends the tag name just as a blank does.
  EXPECT_EQ(CharsetOfMeta("<META/charset=utf8>"), "utf8");
  EXPECT_EQ(CharsetOfContentType("text/html"), "");
  // The parameter name matches in any case, and the value ends before the next semicolon.
  EXPECT_EQ(CharsetOfContentType("text/html; Charset='GBK'; x=1"), "GBK");
}

// Labels match in any case and with blanks around them. Several map to a wider converter, such as
// gb2312 to GB18030 and us-ascii to CP1252. An unknown label gives an empty string, and so does
// "utf-8;x": cutting off parameters is not done here.
TEST(DecodePageTest, LabelsNameTheirConverters) {
  const std::pair<const char*, const char*> cases[] = {
      {"UTF-8", "UTF-8"}, {" utf8 ", "UTF-8"}, {"gb2312", "GB18030"}, {"GBK", "GB18030"},
      {"gb18030", "GB18030"}, {"big5", "BIG5-HKSCS"}, {"x-sjis", "CP932"}, {"euc-jp", "EUC-JP"},
      {"ks_c_5601-1987", "CP949"}, {"us-ascii", "CP1252"}, {"windows-1251", "CP1251"},
      {"iso-8859-2", "ISO-8859-2"}, {"koi8-r", "KOI8-R"}, {"", ""}, {"no-such", ""}, {"utf-8;x", ""},
  };
  for (const auto& [label, converter] : cases) EXPECT_EQ(EncodingForLabel(label), converter) << label;
}

// Every byte of a bad sequence becomes its own U+FFFD (EF BF BD), so the three bytes ED A0 80 give
// three of them. Good bytes next to the bad ones survive, like the "b" after C0 AF.
TEST(Utf8Test, MalformedBytesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"中文😀", "中文😀"},
      {"a\xC0\xAF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},  // an overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
      {"\xF5\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& [bytes, valid] : cases) {
    // The second column also serves as the verdict: a text is valid exactly when repairing it
    // changes nothing.
    EXPECT_EQ(IsUtf8(bytes), bytes == valid) << bytes;
    EXPECT_EQ(ValidUtf8(bytes), valid) << bytes;
  }
}

// No-break spaces count as blanks whether they come from a reference or as the raw bytes C2 A0,
// and a run of blanks becomes one. Numeric references work in decimal and hexadecimal: 20013 and
// 4E2D are the same character. An unknown name, a missing semicolon, a surrogate or a zero leaves
// the reference as it was written.
TEST(TitleTest, ReferencesDecodedAndBlanksCollapsed) {
  const std::pair<std::string, std::string> cases[] = {
      {"docs &mdash; home", "docs — home"},
      {"a&nbsp;&nbsp;b", "a b"},
      {"  line\n\t one  &amp; two ", "line one & two"},
      {"&#20013;&#x6587; &#X4E2D;", "中文 中"},
      {"&lt;b&gt; &quot;q&quot; &apos;a&#39;", "<b> \"q\" 'a'"},
      {"&bogus; &amp &#xD800; &#0;", "&bogus; &amp &#xD800; &#0;"},
      {"山水\xC2\xA0之美", "山水 之美"},
  };
  for (const auto& [raw, title] : cases) EXPECT_EQ(CleanTitle(raw), title) << raw;
}

// `cut` is the first n bytes, whatever they split; `whole` goes back to the end of the last
// complete character. With n = 5 the six-byte text gives 5 and 3 bytes, and with n = 2 it gives 2
// and none. An n past the end returns the full text.
TEST(Utf8Test, CutsBytesWithAndWithoutSplittingCharacters) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string cut;
    std::string whole;
  };
  const std::string zhongwen = "中文";  // E4 B8 AD E6 96 87
  const Case cases[] = {
      {zhongwen, 5, "\xE4\xB8\xAD\xE6\x96", "中"},  // would split 文
      {zhongwen, 6, zhongwen, zhongwen},
      {zhongwen, 10, zhongwen, zhongwen},
      {zhongwen, 2, "\xE4\xB8", ""},
      {zhongwen, 0, "", ""},
      {"a😀", 4, "a\xF0\x9F\x98", "a"},
      {"abc", 2, "ab", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutBytes(c.text, c.n), c.cut) << c.n;
    EXPECT_EQ(CutBytesWhole(c.text, c.n), c.whole) << c.n;
  }
}

}  // namespace
}  // namespace vantrel
