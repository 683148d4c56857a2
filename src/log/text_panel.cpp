#include "log/text_panel.h"

namespace vantrel {

namespace {

std::size_t CountLineBreaks(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos + 2)) ++n;
  return n;
}

}  // namespace

void TextPanel::ReplaceLocked(const std::string& text) {
  // Past every position handed out so far (+1, so that a front end that had pulled the whole old
  // text is told too). Assigning a fresh string gives the old buffer back: a replaced panel may
  // have held half a million lines.
  base_ += text_.size() + 1;
  text_ = std::string(text);
  head_ = 0;
  line_breaks_ = CountLineBreaks(text_);
  DropOldLinesLocked();
}

void TextPanel::DropOldLinesLocked() {
  if (kept_lines_ == 0) return;
  while (line_breaks_ > kept_lines_) {
    const std::size_t end = text_.find("\r\n", head_);
    if (end == std::string::npos) break;
    head_ = end + 2;
    --line_breaks_;
  }
  if (head_ > 0 && head_ >= text_.size() / 2) {
    text_.erase(0, head_);
    base_ += head_;
    head_ = 0;
  }
}

void TextPanel::SetText(const std::string& text) {
  std::lock_guard lock(mutex_);
  ReplaceLocked(text);
}

void TextPanel::AppendOrReplace(const std::string& line, std::size_t max_lines) {
  std::lock_guard lock(mutex_);
  if (line_breaks_ + 1 > max_lines) {
    ReplaceLocked(line);
    return;
  }
  // A CR at the old end and an LF at the start of the line join into one more line break.
  if (text_.size() > head_ && text_.back() == '\r' && !line.empty() && line.front() == '\n') ++line_breaks_;
  text_ += line;
  line_breaks_ += CountLineBreaks(line);
  DropOldLinesLocked();
}

std::size_t TextPanel::LineCount() const {
  std::lock_guard lock(mutex_);
  return line_breaks_ + 1;
}

std::size_t TextPanel::TextLength() const {
  std::lock_guard lock(mutex_);
  return text_.size() - head_;
}

std::string TextPanel::Text() const {
  std::lock_guard lock(mutex_);
  return text_.substr(head_);
}

TextPanel::Delta TextPanel::Pull(std::uint64_t position) const {
  std::lock_guard lock(mutex_);
  Delta delta;
  const std::uint64_t end = base_ + text_.size();
  if (position < base_ + head_ || position > end) {
    // Shown content that is gone: replaced, or dropped before this front end had all of it.
    delta.replaced = true;
    delta.text = text_.substr(head_);
  } else {
    delta.text = text_.substr(static_cast<std::size_t>(position - base_));
  }
  delta.position = end;
  return delta;
}

}  // namespace vantrel
