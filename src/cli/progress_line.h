// The live line a task shows on a terminal while the crawl runs: its figures in one line cut to
// the terminal's width, so a redraw never wraps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::cli {

struct ProgressFigures {
  int number = 0;          // the task's place in the table, from 1
  std::string status;      // UTF-8
  int pages_visited = 0;
  int pages_pending = 0;
  std::int64_t pictures = 0;
  std::int64_t bytes = 0;
  double seconds = 0;      // since the task's run began
  std::string address;     // UTF-8, controls escaped
};

// "512 B", "12.3 KiB", "4.0 MiB", "1.2 GiB".
std::string HumanBytes(std::int64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string ElapsedText(double seconds);
// The columns a terminal gives the UTF-8 text (two for a Chinese character).
int DisplayWidth(std::string_view utf8);
// The longest beginning of the text, whole characters, that takes at most `columns` columns.
std::string FitToWidth(std::string_view utf8, int columns);

// "[1] 正在获取  3/5 pages  4 pics  12.3 KiB  4.1 KiB/s  0:07  http://...", at most `columns`
// columns wide.
std::string ProgressLine(const ProgressFigures& figures, int columns);

}  // namespace vantrel::cli
