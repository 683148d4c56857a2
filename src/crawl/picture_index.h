// The index of the pictures a task saved: one JSON line per picture in a file the user names
// (vantrel-crawl --index). Every task of the process that writes to the same file goes through
// one writer, one whole line at a time, so lines are never interleaved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pictures/picture_measure.h"

namespace vantrel {

struct IndexEntry {
  std::string address;   // the picture's
  std::string page;      // the page that named it
  std::string title;     // that page's title
  std::string category;
  std::string file;      // relative to the task folder
  std::int64_t bytes = 0;
  std::optional<PictureDimensions> dimensions;  // when its first bytes told them
  std::string sha256;
  std::int64_t time = 0;  // seconds since 1970 (UTC)
};

// The entry as one line of JSON (with its line feed); `time` in ISO 8601 UTC.
std::string IndexLine(const IndexEntry& entry);

// Adds the entry's line to the file at `path` (made when missing, added to when it exists);
// false when it could not be written.
bool AppendToIndex(const std::string& path, const IndexEntry& entry);

// Closes the file at `path` if it is open; a later entry opens it again. Called at the end of a
// task's run, so a long session keeps no file open for tasks that have ended.
void CloseIndex(const std::string& path);

}  // namespace vantrel
