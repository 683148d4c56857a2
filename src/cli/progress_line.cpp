#include "cli/progress_line.h"

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <locale.h>

namespace vantrel::cli {

namespace {

// The widths of the characters come from the C library's UTF-8 locale, whatever locale the
// user runs in; without it every character counts as one column per byte, which never draws
// a line too long.
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// One character at the start of `text`: its length in bytes and its width in columns.
void NextCharacter(std::string_view text, std::size_t& length, int& width) {
  const locale_t utf8 = Utf8Locale();
  if (utf8 != static_cast<locale_t>(0)) {
    const locale_t before = uselocale(utf8);
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t n = std::mbrtowc(&wide, text.data(), text.size(), &state);
    if (n != static_cast<std::size_t>(-1) && n != static_cast<std::size_t>(-2) && n != 0) {
      const int w = wcwidth(wide);
      uselocale(before);
      length = n;
      width = w < 0 ? 1 : w;
      return;
    }
    uselocale(before);
  }
  length = 1;
  width = 1;
}

}  // namespace

std::string HumanBytes(std::int64_t bytes) {
  if (bytes < 1024) {
    std::string text = std::to_string(bytes);
    text.append(" B");
    return text;
  }
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string ElapsedText(double seconds) {
  const long total = seconds < 0 ? 0 : static_cast<long>(seconds);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

int DisplayWidth(std::string_view utf8) {
  int columns = 0;
  while (!utf8.empty()) {
    std::size_t length = 0;
    int width = 0;
    NextCharacter(utf8, length, width);
    columns += width;
    utf8.remove_prefix(length);
  }
  return columns;
}

std::string FitToWidth(std::string_view utf8, int columns) {
  std::size_t end = 0;
  int used = 0;
  while (end < utf8.size()) {
    std::size_t length = 0;
    int width = 0;
    NextCharacter(utf8.substr(end), length, width);
    if (used + width > columns) break;
    used += width;
    end += length;
  }
  return std::string(utf8.substr(0, end));
}

std::string ProgressLine(const ProgressFigures& figures, int columns) {
  const double rate = figures.seconds > 0.5 ? static_cast<double>(figures.bytes) / figures.seconds : 0;
  std::string head = "[";
  head.append(std::to_string(figures.number)).append("] ").append(figures.status);
  std::string pages = std::to_string(figures.pages_visited);
  pages.append("/").append(std::to_string(figures.pages_pending)).append(" pages");
  std::string pictures = std::to_string(figures.pictures);
  pictures.append(" pics");
  std::string speed = HumanBytes(static_cast<std::int64_t>(rate));
  speed.append("/s");
  const std::string fields[] = {pages, pictures, HumanBytes(figures.bytes), speed, ElapsedText(figures.seconds)};

  // Whole figures only: one that does not fit is left out with all after it ("1.1 Ki" would
  // mislead). The address goes last and may be cut, when a useful part of it fits.
  constexpr int kShortestAddress = 10;
  std::string line = head;
  int width = DisplayWidth(line);
  bool all_figures = true;
  for (const std::string& field : fields) {
    const int field_width = DisplayWidth(field);
    if (width + 2 + field_width > columns) {
      all_figures = false;
      break;
    }
    line.append("  ").append(field);
    width += 2 + field_width;
  }
  if (all_figures && !figures.address.empty() && columns - width - 2 >= kShortestAddress)
    line.append("  ").append(figures.address);
  return FitToWidth(line, columns);
}

}  // namespace vantrel::cli
