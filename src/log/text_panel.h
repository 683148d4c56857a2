// A log panel of the window, held in the core: a locked text with its own length and line count,
// and a running sequence so that a front end can pull what is new in one batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace vantrel {

class TextPanel {
 public:
  // What a front end has not shown yet: when `replaced` is set, `text` is the whole content;
  // otherwise it is to be appended to what was shown before.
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

  std::size_t LineCount() const;   // lines as an edit control counts them (CR LF count + 1)
  std::size_t TextLength() const;  // bytes
  std::string Text() const;

  // Everything after `position` (0 at first), or the whole content after a replace.
  Delta Pull(std::uint64_t position) const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::size_t line_breaks_ = 0;
  std::uint64_t generation_ = 0;  // bumped by each replace
};

}  // namespace vantrel
