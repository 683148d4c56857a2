// The GBK byte-string helpers: searches that never start on a trail byte, conversions that turn
// what GBK lacks into one "?", and byte cuts with and without splitting a character.
#include "text/gbk.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

constexpr auto npos = std::string::npos;

// GBK bytes used below: 中 D6 D0, 文 CE C4, 兄 D0 D6, 乤 81 61 (trail is ASCII 'a'),
// 眛 B1 74 (trail is ASCII 't').
struct FindCase {
  const char* what;
  std::string haystack;
  std::string needle;
  std::size_t from;
  std::size_t expected;
};

TEST(GbkFindTest, MatchesOnlyOnCharacterBoundaries) {
  const FindCase cases[] = {
      {"ascii", "abcabc", "bc", 0, 1},
      {"from skips earlier hits", "abcabc", "bc", 2, 4},
      {"ascii needle inside double-byte text", "\xD6\xD0" "a\xCE\xC4" "b", "b", 0, 5},
      {"double-byte needle", "a\xD6\xD0\xCE\xC4", "\xCE\xC4", 0, 3},
      {"needle straddling two characters", "\xD6\xD0\xCE\xC4", "\xD0\xCE", 0, npos},
      {"trail+lead false hit, real hit later", "\xD6\xD6\xD0\xD6", "\xD0\xD6", 0, 2},
      {"double-byte needle only at a trail byte", "\xD6\xD6\xD0\xD6", "\xD6\xD0", 0, npos},
      {"lead-byte needle found as a second byte is skipped", "\xD0\xD6\xD6\xD0", "\xD6", 0, 2},
      {"ascii trail byte is not a letter", "\x81" "a" "a", "a", 0, 2},
      {"ascii trail byte only", "x\x81" "a", "a", 0, npos},
      {"word hidden behind a trail byte", "<\xB1title>", "title", 0, npos},
      {"word after a complete character", "\xB1\x74title", "title", 0, 2},
      {"lone lead byte at the end", "ab\xD6", "\xD6", 0, 2},
      {"empty needle", "abc", "", 2, 2},
      {"from past the end", "abc", "a", 4, npos},
      {"needle longer than haystack", "ab", "abc", 0, npos},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GbkFind(c.haystack, c.needle, c.from), c.expected) << c.what;
  EXPECT_TRUE(GbkContains("\xD6\xD0\xCE\xC4", "\xCE\xC4"));
  EXPECT_FALSE(GbkContains("\xD6\xD0\xCE\xC4", "\xD0\xCE"));
}

TEST(GbkFindTest, FindLastMatchesOnlyOnCharacterBoundaries) {
  const FindCase cases[] = {  // `from` is the `before` limit here
      {"last of several", "abab", "ab", npos, 2},
      {"before the last hit", "abab", "ab", 2, 0},
      {"before the first hit", "abab", "ab", 0, npos},
      {"ascii among double-byte", "\xD6\xD0" "a\xD6\xD0" "a", "a", npos, 5},
      {"all hits on trail bytes", "\xD6\xD6\xD0\xD6\xD0", "\xD6\xD0", npos, npos},
      {"lead-byte needle, last", "\xD6\xD6\xD6\xD0", "\xD6", npos, 2},
      // After the hit at 0 the next byte is a trail: it must not count as a hit.
      {"lead-byte needle, before the last", "\xD6\xD6\xD6\xD0", "\xD6", 2, 0},
      {"ascii trail byte only", "\x81" "ax", "a", npos, npos},
      {"empty needle", "\xD6\xD0" "a", "", npos, 3},
      {"empty needle before the end", "\xD6\xD0" "a", "", 2, 0},
      {"empty haystack", "", "a", npos, npos},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GbkFindLast(c.haystack, c.needle, c.from), c.expected) << c.what;
}

TEST(GbkConvertTest, Utf8ToGbkReplacesWhatGbkLacksWithOneQuestionMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"", ""},
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"a中b", "a\xD6\xD0" "b"},
      {"·", "\xA1\xA4"},
      {"a\xF0\x9F\x98\x80" "b", "a?b"},       // an emoji
      {"\xEA\xB0\x80中", "?\xD6\xD0"},         // a Hangul syllable
      {"a\xFF" "b", "a?b"},                    // a byte that never starts UTF-8
      {"\xC0\xAF" "a", "??a"},                 // an overlong form: two bad bytes
      {"\xE4\xB8" "a", "??a"},                 // a sequence cut short
      {"a\xE4\xB8", "a??"},                    // ... at the end
      {"\xED\xA0\x80", "???"},                 // a surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [utf8, gbk] : cases) EXPECT_EQ(Utf8ToGbk(utf8), gbk) << utf8;
}

TEST(GbkConvertTest, GbkToUtf8RoundTripsAndMarksBadBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xD6\xD0\xCE\xC4", "中文"},
      {"x\xB1\x74y", "x眛y"},
      {"a\xD6", "a?"},        // a lead byte without its trail
      {"\x81 b", "? b"},      // a lead byte followed by what cannot be a trail keeps the blank
  };
  for (const auto& [gbk, utf8] : cases) EXPECT_EQ(GbkToUtf8(gbk), utf8);
  std::string all_chinese = "获取完成，正在等待：其他（图片保存失败！）";
  EXPECT_EQ(GbkToUtf8(Utf8ToGbk(all_chinese)), all_chinese);
}

TEST(GbkConvertTest, LongTextsConvertWhole) {
  // Longer than iconv's internal output buffer, so the conversion runs in several rounds.
  std::string utf8;
  for (int i = 0; i < 20000; ++i) utf8 += "中a";
  std::string gbk = Utf8ToGbk(utf8);
  ASSERT_EQ(gbk.size(), 60000u);
  EXPECT_EQ(gbk.substr(59997), "\xD6\xD0" "a");
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(GbkCutTest, CutsBytesWithAndWithoutSplittingCharacters) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string cut;
    std::string whole;
  };
  const std::string zhongwen = "\xD6\xD0\xCE\xC4";
  const Case cases[] = {
      {zhongwen, 3, "\xD6\xD0\xCE", "\xD6\xD0"},  // would split 文
      {zhongwen, 4, zhongwen, zhongwen},
      {zhongwen, 10, zhongwen, zhongwen},
      {zhongwen, 1, "\xD6", ""},
      {zhongwen, 0, "", ""},
      {"a\xD6\xD0", 2, "a\xD6", "a"},
      {"ab\xD6\xD0" "c", 4, "ab\xD6\xD0", "ab\xD6\xD0"},
      {"abc", 2, "ab", "ab"},
      {"a\x81" "a" "b", 2, "a\x81", "a"},  // trail byte that looks like ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutBytes(c.text, c.n), c.cut) << c.n;
    EXPECT_EQ(CutBytesWhole(c.text, c.n), c.whole) << c.n;
  }
}

VANTREL_GBK_TEXT(kSampleText, "图片保存失败！")

TEST(GbkTextTest, DeclaredTextsHoldGbkBytes) {
  EXPECT_EQ(kSampleText(), Utf8ToGbk("图片保存失败！"));
  EXPECT_EQ(&kSampleText(), &kSampleText());
  EXPECT_EQ(kSampleText().size(), 14u);
}

}  // namespace
}  // namespace vantrel
