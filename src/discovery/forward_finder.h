// A search that is asked again and again, from start positions that only move forward, for the
// same needle in the same page. Each answer is exactly what text.find(needle, from) gives. The
// previous answer is reused while it still lies ahead, so a pass over a page costs time in
// proportion to the page, not to the page times the number of links on it.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel {

class ForwardFinder {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // Both views must outlive the finder.
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  std::size_t Find(std::size_t from) {
    if (from > text_.size()) return npos;
    // No match lies between the remembered start and the remembered answer.
    if (has_memo_ && from >= memo_from_ && (memo_result_ == npos || memo_result_ >= from))
      return memo_result_;
    has_memo_ = true;
    memo_from_ = from;
    memo_result_ = text_.find(needle_, from);
    return memo_result_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  bool has_memo_ = false;
  std::size_t memo_from_ = 0;
  std::size_t memo_result_ = npos;
};

}  // namespace vantrel
