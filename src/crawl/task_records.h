// The records a task passes through: the settings every new task copies, the frozen task record
// that waits in the queues, one page to visit, and an address split into host and path.
#pragma once

#include <cstdint>
#include <string>

#include "crawl/task_state.h"
#include "text/gbk.h"

namespace vantrel {

class TaskHost;

// The "all categories" names; the first is GBK, the second plain ASCII.
VANTREL_GBK_TEXT(kCategoryAll, "全部")
inline constexpr const char* kCategoryAllEnglish = "All Selected";

inline constexpr std::int64_t kOneGigabyte = 1073741824;

// Settings every task added afterwards receives. Held in memory only; the program always starts
// from these values.
struct TaskSettings {
  std::string save_folder = "./";
  // The save folder as the file system names it (empty: save_folder in UTF-8). A folder name
  // GBK cannot hold is shown with replacement characters but written under its own name.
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
  std::string category = kCategoryAll();
  bool english_categories = false;
};

// The frozen parameters of one task, made when it is added.
struct TaskParams {
  std::int32_t depth = 2;
  std::string title;
  std::string proxy;
  ProxyMode proxy_mode = ProxyMode::kNone;
  std::int64_t capacity = kOneGigabyte;
  TaskHost* main_window = nullptr;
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
  // The start page as fetched when the task was added or came due; the run begins from it
  // instead of fetching it again (empty: the run fetches it).
  std::string start_page;
};

// One page to visit. An empty url marks an off-site placeholder that is never fetched.
struct PageEntry {
  std::string parent_url;
  std::string url;
  std::int32_t depth = 1;
  std::string site_domain;
  std::string root_url;
};

struct UrlParts {
  std::string host;
  std::string path;
  std::int32_t port = 80;
  std::uint32_t fourth = 0;
};

// Splits an address into host (text between "//" and the next "/", a port kept in it) and path
// (from that "/" on). Fills `parts`, which the caller made fresh; the port is always 80.
void ParseUrl(const std::string& address, UrlParts& parts);

// The task domain of a host: the text after its first "www.", or the host itself.
std::string TaskDomainOf(const std::string& host);

}  // namespace vantrel
