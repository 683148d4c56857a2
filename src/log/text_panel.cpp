#include "log/text_panel.h"

#include <algorithm>

namespace vantrel {

namespace {

std::size_t CountLineBreaks(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos + 2)) ++n;
  return n;
}

}  // namespace

void TextPanel::SetText(const std::string& text) {
  std::lock_guard lock(mutex_);
  text_ = text;
  line_breaks_ = CountLineBreaks(text_);
  ++generation_;
}

void TextPanel::AppendOrReplace(const std::string& line, std::size_t max_lines) {
  std::lock_guard lock(mutex_);
  if (line_breaks_ + 1 > max_lines) {
    text_ = line;
    line_breaks_ = CountLineBreaks(text_);
    ++generation_;
    return;
  }
  // A CR LF split across the old end and the new line would count once more; lines built by the
  // run log always end in CR LF, so counting the new line alone is exact for them.
  text_ += line;
  line_breaks_ += CountLineBreaks(line);
}

std::size_t TextPanel::LineCount() const {
  std::lock_guard lock(mutex_);
  return line_breaks_ + 1;
}

std::size_t TextPanel::TextLength() const {
  std::lock_guard lock(mutex_);
  return text_.size();
}

std::string TextPanel::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// Positions carry the generation in the high 16 bits and the byte offset in the low 48.
TextPanel::Delta TextPanel::Pull(std::uint64_t position) const {
  std::lock_guard lock(mutex_);
  constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << 48) - 1;
  std::uint64_t generation = position >> 48;
  std::uint64_t offset = position & kOffsetMask;
  Delta delta;
  std::uint64_t current_generation = generation_ & 0xFFFF;
  if (generation != current_generation || offset > text_.size()) {
    delta.replaced = true;
    delta.text = text_;
  } else {
    delta.text = text_.substr(static_cast<std::size_t>(offset));
  }
  delta.position = (current_generation << 48) | text_.size();
  return delta;
}

}  // namespace vantrel
