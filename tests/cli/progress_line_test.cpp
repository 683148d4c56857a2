#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace vantrel::cli {
namespace {

TEST(ProgressLine, SizesAndTimesReadAsPeopleReadThem) {
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"}, {77, "77 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {12595, "12.3 KiB"},
      {5 * 1024 * 1024 + 1, "5.0 MiB"}, {3LL << 30, "3.0 GiB"}, {5LL << 40, "5.0 TiB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(HumanBytes(bytes), text) << bytes;
  const std::pair<double, const char*> times[] = {
      {0, "0:00"}, {7.9, "0:07"}, {754, "12:34"}, {3723, "1:02:03"}, {-1, "0:00"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(ElapsedText(seconds), text) << seconds;
}

// Chinese characters take two columns; a line is cut between characters, never inside one.
TEST(ProgressLine, FitsTheColumnsCountingWideCharacters) {
  ProgressFigures figures{3, "正在获取", 12, 40, 7, 12595, 2.0, "http://example.org/图片/"};
  const std::string full = ProgressLine(figures, 200);
  EXPECT_EQ(full, "[3] 正在获取  12/40 pages  7 pics  12.3 KiB  6.1 KiB/s  0:02  http://example.org/图片/");
  EXPECT_EQ(DisplayWidth(full), static_cast<int>(full.size()) - 6);  // six characters of three bytes
  for (int columns = 1; columns <= 100; ++columns) {
    const std::string line = ProgressLine(figures, columns);
    EXPECT_LE(DisplayWidth(line), columns) << line;
    EXPECT_EQ(full.rfind(line, 0), 0u) << line;
  }
  // A figure is shown whole or not at all; the address may be cut once ten columns are left.
  const std::pair<int, const char*> cut[] = {
      {5, "[3] "},  // no half of 正
      {7, "[3] 正"},
      {40, "[3] 正在获取  12/40 pages  7 pics"},
      {45, "[3] 正在获取  12/40 pages  7 pics  12.3 KiB"},
      {71, "[3] 正在获取  12/40 pages  7 pics  12.3 KiB  6.1 KiB/s  0:02"},
      {72, "[3] 正在获取  12/40 pages  7 pics  12.3 KiB  6.1 KiB/s  0:02  http://exa"},
  };
  for (const auto& [columns, text] : cut) EXPECT_EQ(ProgressLine(figures, columns), text) << columns;
}

}  // namespace
}  // namespace vantrel::cli
