// The records a task passes through: the settings every new task copies, the frozen task record
// that waits in the queues. A page to visit is a PageEntry (text/page_entry.h); the typed state
// of a task is in crawl/task_state.h.
#pragma once

#include <cstdint>
#include <string>

#include "crawl/task_state.h"
#include "pictures/picture_rules.h"
#include "pictures/picture_state.h"
#include "text/encoding.h"
#include "text/page_entry.h"

namespace vantrel {

class TaskOwner;

inline constexpr std::int64_t kOneGigabyte = 1073741824;

// Settings every task added afterwards receives. Held in memory only; the program always starts
// from these values.
struct TaskSettings {
  std::string save_folder = "./";
  // The save folder as the file system names it (empty: save_folder in UTF-8). A folder name
  // that is not UTF-8 is shown with replacement characters but written under its own name.
  std::string save_folder_path;
  std::int32_t depth = 2;
  std::int64_t capacity = kOneGigabyte;
  ProxyMode proxy_mode = ProxyMode::kNone;
  std::string proxy;
  std::int64_t start_delay = 0;  // seconds
  std::int64_t end_offset = 0;   // seconds from adding to the forced end; 0: no limit
  bool use_block_markers = false;
  // Also take the picture forms of current pages (webp/avif/svg, queries, srcset, styles).
  bool modern_pictures = false;
  // Same-content pictures, the size filters and the index.
  PictureRules picture_rules;
  std::string category = kCategoryAll;
  bool english_categories = false;
};

// The frozen parameters of one task, made when it is added.
struct TaskParams {
  std::int32_t depth = 2;
  std::string title;
  std::string proxy;
  ProxyMode proxy_mode = ProxyMode::kNone;
  std::int64_t capacity = kOneGigabyte;
  TaskOwner* main_window = nullptr;  // the window that shows the task's row
  TaskId task_id = 0;  // the task's entry in the window's task list
  std::string save_folder;
  std::string save_folder_path;  // as in TaskSettings
  std::string url;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;  // 0: no time limit
  std::string category;
  std::int32_t english = 0;
  // The settings' block-marker flag, read on the window's thread when the task is added: the
  // task thread must not read the settings the settings dialog may be writing.
  bool use_block_markers = false;
  // The settings' modern-pictures flag, frozen in the same way.
  bool modern_pictures = false;
  PictureRules picture_rules;
  // The start page as fetched when the task was added or came due; the run begins from it
  // instead of fetching it again (empty: the run fetches it).
  std::string start_page;
  // Where that fetch was finally served from when redirects led away from the start address.
  std::string start_page_served_from;
};

}  // namespace vantrel
