// What a task keeps of the pictures it downloads: same-content pictures kept, linked or skipped,
// the smallest pictures it takes (by bytes and by width and height), and the index of what it
// saved. Frozen with the task when it is added.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// What becomes of a picture whose content the task has saved already under another name.
enum class DuplicateMode {
  kKeep,  // written as a file of its own, like any picture
  kLink,  // a hard link to the first file (a copy where no link can be made)
  kSkip,  // not written; the log names the file it repeats
};

struct PictureRules {
  DuplicateMode duplicates = DuplicateMode::kKeep;
  // A picture declared or ending below this many bytes is not kept (0: no limit).
  std::int64_t min_bytes = 0;
  // A picture whose width or height (read from its first bytes) is below these is not kept
  // (0: no limit). A picture whose size cannot be read from its start is let through.
  std::int32_t min_width = 0;
  std::int32_t min_height = 0;
  // The JSON Lines file that gets a line for each picture saved (empty: none).
  std::string index_path;
  // Without an index file of its own, the task keeps one in its task folder (kTaskIndexFileName),
  // beside the pictures it describes: the window's tasks do.
  bool index_in_task_folder = false;
};

inline constexpr char kTaskIndexFileName[] = "index.jsonl";

}  // namespace vantrel
