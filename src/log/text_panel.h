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

// The lines a panel of the window keeps: older ones are only in the log file.
inline constexpr std::size_t kPanelKeptLines = 10000;

class TextPanel {
 public:
  // `kept_lines` > 0: the panel keeps at most that many complete lines (CR LF ended), dropping
  // the oldest as new ones come; 0 keeps everything.
  explicit TextPanel(std::size_t kept_lines = 0) : kept_lines_(kept_lines) {}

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
  void DropOldLinesLocked();

  const std::size_t kept_lines_;
  mutable std::mutex mutex_;
  // The content is text_ from head_ on: dropping the oldest lines only moves head_, and the
  // dropped bytes are given back once they are half the buffer, so a busy panel never moves its
  // whole text for each line.
  std::string text_;
  std::size_t head_ = 0;
  std::size_t line_breaks_ = 0;
  // Positions handed to front ends run on over the life of the panel: the current text starts
  // at base_ (text_'s first byte, dropped or not), so every position handed out before a replace lies below base_ and tells Pull that
  // the front end is showing content that is gone.
  std::uint64_t base_ = 0;
};

}  // namespace vantrel
