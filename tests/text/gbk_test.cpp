#include "text/gbk.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(GbkText, ConvertsBothWaysAndReplacesWhatGbkLacks) {
  EXPECT_EQ(Utf8ToGbk("abc"), "abc");
  EXPECT_EQ(Utf8ToGbk("中"), "\xD6\xD0");
  EXPECT_EQ(GbkToUtf8("\xD6\xD0"), "中");
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b");  // an emoji is not in GBK
  EXPECT_EQ(Utf8ToGbk("a\xFF" "b"), "a?b");               // malformed UTF-8
}

}  // namespace
}  // namespace vantrel
