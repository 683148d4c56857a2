// A log panel of the window, held in the core: a locked text with its own length and line count,
// and a running position so that a front end can pull what is new in one batch.
//
// Lines are counted as a multi-line edit control without word wrap counts them: the number of
// CR LF pairs plus one (an empty panel has one line; a text ending in CR LF has an empty last
// line). A lone CR or LF does not break a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace vantrel {

class TextPanel {
 public:
  // What a front end has not shown yet: when `replaced` is set, `text` is the whole content and
  // replaces everything shown before; otherwise it is to be appended to what was shown.
  struct Delta {
    bool replaced = false;
    std::string text;
    std::uint64_t position = 0;  // pass back to the next Pull
  };

  // Replaces the content (the front end's initial text).
  void SetText(const std::string& text);
  // Appends `line` (which carries its own CR LF) at the end, or, when the panel holds more than
  // `max_lines` lines, replaces the whole content with it. One step under the panel's lock.
  void AppendOrReplace(const std::string& line, std::size_t max_lines);

  std::size_t LineCount() const;   // CR LF pairs + 1
  std::size_t TextLength() const;  // bytes
  std::string Text() const;

  // Everything after `position` (0 at first), or the whole content after a replace.
  Delta Pull(std::uint64_t position) const;

 private:
  void ReplaceLocked(const std::string& text);

  mutable std::mutex mutex_;
  std::string text_;
  std::size_t line_breaks_ = 0;
  // Positions handed to front ends run on over the life of the panel: the current text starts
  // at base_, so every position handed out before a replace lies below base_ and tells Pull that
  // the front end is showing content that is gone.
  std::uint64_t base_ = 0;
};

}  // namespace vantrel
