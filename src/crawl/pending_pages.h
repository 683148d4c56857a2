// The pending-page list of a task: the pages waiting for a worker, first in, first out, and the
// off-site placeholders that keep the main loop turning. A crawl can leave a million pages
// waiting, so the list is kept as packed bytes rather than as one object per page:
// - a placeholder carries nothing (its address is empty and it is never fetched); one queued
//   directly behind another adds nothing, since a second one in a row turns the loop for nothing;
// - a page keeps its depth and only the part of its address that differs from its parent's;
//   the parent address, the site domain and the start address are kept once for all the pages
//   that share them (the pages found on one page are queued one after another).
// Not locked itself: the task's pending-page lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "crawl/task_records.h"

namespace vantrel {

class PendingPages {
 public:
  // Appends a page, or a placeholder when `entry.url` is empty.
  void push_back(const PageEntry& entry);
  // The head as it was queued (a placeholder comes back with every text empty).
  PageEntry front() const;
  PageEntry PopFront();
  bool empty() const { return count_ == 0; }
  // Pages and placeholders waiting.
  std::size_t size() const { return count_; }
  // Forgets everything and gives the memory back.
  void clear();
  // Every entry, head first (for looking at the list, not for taking from it).
  std::vector<PageEntry> Entries() const;
  // Bytes of memory the list holds.
  std::size_t MemoryBytes() const;

 private:
  // Where a reader stands, and what the records read so far said.
  struct Reader {
    std::size_t chunk = 0;
    std::size_t offset = 0;
    std::string parent_url;
    std::string site_domain;
    std::string root_url;
  };
  void Append(const std::string& bytes);
  // Reads records from `reader` until one entry is complete.
  PageEntry ReadEntry(Reader& reader) const;

  std::deque<std::string> chunks_;
  Reader head_;  // chunk is always 0: read chunks are dropped
  std::size_t count_ = 0;
  bool tail_is_placeholder_ = false;
  // What the writer last recorded: a page that shares them records nothing again.
  bool tail_has_context_ = false;
  std::string tail_parent_url_;
  std::string tail_site_domain_;
  std::string tail_root_url_;
};

}  // namespace vantrel
