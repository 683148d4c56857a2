// A GBK-aware search that is asked again and again, from start positions that only move
// forward, for the same needle in the same page. Each answer is exactly what
// GbkFind(text, needle, from) gives, that is, what a search on a fresh copy of the text from
// `from` on would give (the copy is read as GBK from its first byte, even when that byte was the
// second byte of a character in the whole page). The previous answer is reused while it still
// lies ahead, so a pass over a page costs time in proportion to the page, not to the page times
// the number of links on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/gbk.h"

namespace vantrel {

class ForwardFinder {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // Both views must outlive the finder.
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  std::size_t Find(std::size_t from) {
    if (from > text_.size()) return npos;
    if (!has_memo_ || from < memo_from_ || (memo_result_ != npos && memo_result_ < from))
      return Compute(from);

    // The remembered answer lies ahead. It holds for `from` when `from` starts a character in
    // the reading that produced it; then both readings are the same from `from` on.
    while (walk_ < from) walk_ = Next(walk_);
    if (walk_ == from) {
      memo_from_ = from;
      return memo_result_;
    }

    // `from` is the second byte of a character in the old reading. The reading from `from`
    // meets the old one at their first common character start; before that point it may see a
    // match the old reading skipped (or skip one the old reading saw).
    std::size_t fresh = from;
    std::size_t old = walk_;
    std::size_t found = npos;
    while (fresh != old) {
      if (fresh < old) {
        if (found == npos && MatchesAt(fresh)) found = fresh;
        fresh = Next(fresh);
      } else {
        old = Next(old);
      }
    }
    memo_from_ = from;
    walk_ = fresh;  // a character start of the new reading
    if (found != npos) {
      memo_result_ = found;
    } else if (memo_result_ != npos && memo_result_ < fresh) {
      // The old answer sat where the readings still differed: look again from the meeting point.
      memo_result_ = GbkFind(text_, needle_, fresh);
    }
    return memo_result_;
  }

 private:
  std::size_t Compute(std::size_t from) {
    has_memo_ = true;
    memo_from_ = from;
    walk_ = from;
    memo_result_ = GbkFind(text_, needle_, from);
    return memo_result_;
  }
  std::size_t Next(std::size_t pos) const {
    if (IsGbkLead(static_cast<unsigned char>(text_[pos])) && pos + 1 < text_.size()) return pos + 2;
    return pos + 1;
  }
  bool MatchesAt(std::size_t pos) const { return text_.substr(pos, needle_.size()) == needle_; }

  std::string_view text_;
  std::string_view needle_;
  bool has_memo_ = false;
  std::size_t memo_from_ = 0;
  std::size_t memo_result_ = npos;
  std::size_t walk_ = 0;  // a character start of the reading from memo_from_, at most the query
};

}  // namespace vantrel
