// The records a task passes through: the settings every new task copies, the frozen task record
// that waits in the queues, and the status texts of the task list. A page to visit is a
// PageEntry (text/page_entry.h).
#pragma once

#include <cstdint>
#include <string>

#include "pictures/picture_owner.h"
#include "text/gbk.h"
#include "text/page_entry.h"

namespace vantrel {

class TaskOwner;

// Status texts of column 3 of the task list (GBK).
VANTREL_GBK_TEXT(kStatusWaiting, "正在等待")
VANTREL_GBK_TEXT(kStatusRunning, "正在获取")
VANTREL_GBK_TEXT(kStatusPaused, "暂停获取")
VANTREL_GBK_TEXT(kStatusStopped, "停止获取")
VANTREL_GBK_TEXT(kStatusFinished, "获取完成")

inline constexpr std::int64_t kOneGigabyte = 1073741824;

// Columns of the task list.
enum TaskColumn : int {
  kColNumber = 0,
  kColUrl = 1,
  kColTitle = 2,
  kColStatus = 3,
  kColPictures = 4,
  kColHandle = 5,
  kColSaveFolder = 6,
  kTaskColumnCount = 7,
};

// Settings every task added afterwards receives. Held in memory only; the program always starts
// from these values.
struct TaskSettings {
  std::string save_folder = "./";
  // The save folder as the file system names it (empty: save_folder in UTF-8). A folder name
  // GBK cannot hold is shown with replacement characters but written under its own name.
  std::string save_folder_path;
  std::int32_t depth = 2;
  std::int64_t capacity = kOneGigabyte;
  std::int32_t proxy_mode = 0;  // 0 none, 1 from the proxy list, 2 typed in
  std::string proxy;
  std::int64_t start_delay = 0;  // seconds
  std::int64_t end_offset = 0;   // seconds from adding to the forced end; 0: no limit
  bool use_block_markers = false;
  // Also take the picture forms of current pages (webp/avif/svg, queries, srcset, styles).
  bool modern_pictures = false;
  std::string category = kCategoryAll();
  bool english_categories = false;
};

// The frozen parameters of one task, made when it is added.
struct TaskParams {
  std::int32_t depth = 2;
  std::string title;
  std::string proxy;
  std::int32_t proxy_mode = 0;
  std::int64_t capacity = kOneGigabyte;
  TaskOwner* main_window = nullptr;  // the window that shows the task's row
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
};

}  // namespace vantrel
