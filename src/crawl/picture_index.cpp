/*
 * Turns saved-picture entries into JSON lines and appends them to index files through descriptors
 * kept open between calls. AppendToIndex opens a path on first use and CloseIndex gives it up;
 * both work on one process-wide table under index_mutex.
 */
#include "crawl/picture_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

// IndexLine runs outside index_mutex, hence gmtime_r with its own buffer. 0 gives
// 1970-01-01T00:00:00Z.
std::string IsoTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The index files open in this process, each written by whoever holds the lock.
std::mutex index_mutex;
// Call with index_mutex held. Keys are paths as spelled, so CloseIndex needs the same spelling as
// AppendToIndex.
std::map<std::string, int>& OpenIndexes() {
  static std::map<std::string, int> files;
  return files;
}

}  // namespace

// Line feeds inside a title are escaped by the dump, so an entry stays on one line. Unknown
// dimensions are written as null.
std::string IndexLine(const IndexEntry& entry) {
  nlohmann::ordered_json line = {
      {"address", entry.address},
      {"page", entry.page},
      {"title", entry.title},
      {"category", entry.category},
      {"file", entry.file},
      {"bytes", entry.bytes},
      {"width", entry.dimensions ? nlohmann::ordered_json(entry.dimensions->width) : nlohmann::ordered_json()},
      {"height", entry.dimensions ? nlohmann::ordered_json(entry.dimensions->height) : nlohmann::ordered_json()},
      {"sha256", entry.sha256},
      {"time", IsoTime(entry.time)}};
  // A title or address that is not valid UTF-8 gets U+FFFD where its bad bytes were.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void CloseIndex(const std::string& path) {
  std::lock_guard lock(index_mutex);
  auto& files = OpenIndexes();
  const auto it = files.find(path);
  if (it == files.end()) return;
  ::close(it->second);
  // The system may reuse the closed number for another file, so it must not stay in the table.
  files.erase(it);
}

bool AppendToIndex(const std::string& path, const IndexEntry& entry) {
  const std::string line = IndexLine(entry);
  std::lock_guard lock(index_mutex);
  auto& files = OpenIndexes();
  auto it = files.find(path);
  if (it == files.end()) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A failed open is not remembered: the next entry tries again.
    if (fd < 0) return false;
    it = files.emplace(path, fd).first;
  }
  std::size_t done = 0;
  // A write may take only part: after 120 of 200 bytes, the next pass sends the other 80. The lock
  // is held throughout, so no other task's line gets in between.
  while (done < line.size()) {
    const ssize_t written = ::write(it->second, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace vantrel
