// The picture state of one task and its keyword classification. The running task (crawl layer)
// owns them. Recording a picture happens on the task thread, which records every page in turn;
// downloads and saves happen on the task's picture threads, several at once, and share the state
// under the picture-save lock, except where a member says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "pictures/picture_rules.h"
#include "text/encoding.h"

namespace vantrel {

// The "all categories" names; the first Chinese, the second plain ASCII.
inline constexpr char kCategoryAll[] = "全部";

inline constexpr const char* kCategoryAllEnglish = "All Selected";

// The task's keyword classification: its category and language, and the sub keywords of the
// category loaded once at initialisation (then only read).
struct KeywordScope {
  std::string category;
  std::int32_t english = 0;
  std::vector<std::string> keywords;
};

// The picture state of one task.
class PictureState {
 public:
  PictureState(std::int64_t capacity, std::string save_folder, std::string folder_path, PictureRules rules = {})
      : capacity(capacity), save_folder(std::move(save_folder)), folder_path(std::move(folder_path)),
        rules(std::move(rules)), index_path(this->rules.index_path) {}
  ~PictureState() {
    if (folder_fd >= 0) ::close(folder_fd);
    for (const auto& [name, folder] : category_folders) ::close(folder.fd);
  }
  PictureState(const PictureState&) = delete;
  PictureState& operator=(const PictureState&) = delete;

  const std::int64_t capacity;
  // The task's folder as the panels name it; becomes the task's own folder when the run
  // begins (before any picture is saved).
  std::string save_folder;
  // The same folder as the file system names it: the bytes it gave, which need not be UTF-8.
  std::string folder_path;
  // What the task keeps: same-content pictures, the size filters, the index. Only read.
  const PictureRules rules;
  // The index file the pictures' lines go to (empty: none): the rules' own, or the one in the task
  // folder once that folder is known. Set before the first picture is saved.
  std::string index_path;
  // The task's folder, opened when the run begins without following a link below the save
  // folder; pictures are written relative to it (-1: it could not be made). A task that never
  // prepared its folder opens folder_path as it stands at its first picture.
  int folder_fd = -1;
  bool folder_opened = false;  // under save_lock once the run has begun
  std::int64_t bytes_saved = 0;     // under save_lock
  // Room in the capacity held by the downloads in flight (a declared length, else the bytes so
  // far): with bytes_saved, never more than the capacity. Under save_lock.
  std::int64_t bytes_reserved = 0;
  // A picture did not fit in what is left of the capacity: the run has reached it.
  std::atomic<bool> capacity_reached{false};
  // Pictures ended or not begun because they would have passed the capacity (no failure).
  std::atomic<std::int32_t> stopped_by_capacity{0};
  std::int32_t pictures_saved = 0;  // under save_lock
  // Whether the last free-space reading of a save was far above the low-space limit (then
  // bodies are written outside save_lock); false until the first reading.
  std::atomic<bool> ample_room{false};
  // Pictures that could not be saved; read by the task thread when the run ends.
  std::atomic<std::int32_t> failed_saves{0};
  // Pictures whose file was in place already (an earlier run saved them): not fetched again.
  std::atomic<std::int32_t> already_saved{0};
  // Pictures whose content this run had saved already under another name (kept, linked or
  // skipped as the rules say), and pictures the size filters left out (no loss).
  std::atomic<std::int32_t> duplicates{0};
  std::atomic<std::int32_t> filtered{0};
  // The content hash (SHA-256) of each picture this run wrote, with its first file as
  // "category/name" on disk. Under save_lock.
  std::unordered_map<std::string, std::string> by_content;
  // Pictures their servers did not give (a status, a time-out, a reset, a body that is no
  // picture, ...): the addresses whose latest try failed, with its reason, and their count for
  // readers without the lock. A later try that succeeds takes the address out again. Under
  // save_lock.
  std::unordered_map<std::string, std::string> unfetched;
  std::atomic<std::int32_t> failed_fetches{0};
  // The addresses tried in this run. A picture is asked for once a run (with the retries of its
  // transfer), however many pages name it: one whose server failed it has its row taken back for
  // a later run, and a later page of this run must not take that for a picture never seen.
  // Under save_lock.
  std::unordered_set<std::string> tried;
  // The file names given in this run, as "category/name" on disk, with the address each was
  // given to: two addresses never share a file. Under save_lock.
  std::unordered_map<std::string, std::string> names_given;
  // The category folders opened in this run, by their name on disk, with the identity (device,
  // inode) they had when opened; a folder is used again only while that name still leads to it.
  // Under save_lock.
  struct OpenFolder {
    int fd = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  std::unordered_map<std::string, OpenFolder> category_folders;
  // Taken by each save, and by the task thread and the progress display to read the counters.
  std::mutex save_lock;
};


}  // namespace vantrel
