#include "pictures/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "base/folders.h"
#include "pictures/picture_signature.h"
#include "text/file_names.h"
#include "text/link_kinds.h"
#include "text/page_entry.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

std::mutex free_space_mutex;
FreeSpaceQuery free_space_query;
std::atomic<bool> free_space_query_set{false};  // spares every picture the lock when unset

std::int64_t Clamped(std::uintmax_t n) {
  return n > static_cast<std::uintmax_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
}

// Unnamed files get their name through /proc; without it the hidden temporary name serves.
bool ProcFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Every picture asks for the free space twice, and a crawl saves thousands of pictures a
// second. Far above the low-space limit a reading of a folder is good for kReadingLifetime: the
// answers it gives (is there room for a picture of at most kMaxPictureBytes, is the disk down to
// kLowSpaceStopBytes) stay those of a fresh reading unless three quarters of a gigabyte went to
// the disk in that time. Near the limit every query reads the file system afresh, and so does
// every query after a write found the disk full.
constexpr auto kReadingLifetime = std::chrono::seconds(1);
constexpr std::int64_t kFarAboveLimit = kLowSpaceStopBytes + 4 * kMaxPictureBytes;
constexpr std::size_t kMaxReadings = 64;

struct Reading {
  std::chrono::steady_clock::time_point taken;
  FreeSpace space;
};
std::mutex readings_mutex;
std::unordered_map<std::string, Reading> readings;
std::uint64_t readings_generation = 0;  // advanced by every full disk

// A reading of `folder` young enough to answer, or nothing; `generation` is what KeepReading
// needs to know whether the disk was found full meanwhile.
std::optional<FreeSpace> RecentReading(const std::string& folder, std::uint64_t& generation) {
  std::lock_guard lock(readings_mutex);
  generation = readings_generation;
  const auto found = readings.find(folder);
  if (found == readings.end() || std::chrono::steady_clock::now() - found->second.taken >= kReadingLifetime)
    return std::nullopt;
  return found->second.space;
}

void KeepReading(const std::string& folder, const FreeSpace& space, std::uint64_t generation) {
  std::lock_guard lock(readings_mutex);
  if (generation != readings_generation) return;
  if (std::min(space.free, space.available) < kFarAboveLimit) {
    readings.erase(folder);
    return;
  }
  if (readings.size() >= kMaxReadings && readings.find(folder) == readings.end()) readings.clear();
  readings[folder] = Reading{std::chrono::steady_clock::now(), space};
}

// A write refused for want of space makes every reading kept so far worthless.
void ForgetReadings() {
  std::lock_guard lock(readings_mutex);
  readings.clear();
  ++readings_generation;
}

}  // namespace

std::optional<FreeSpace> QueryFreeSpace(const std::filesystem::path& folder, int fd, std::int64_t held) {
  if (free_space_query_set.load()) {
    FreeSpaceQuery query;
    {
      std::lock_guard lock(free_space_mutex);
      query = free_space_query;
    }
    if (query) return query(folder);
  }
  std::uint64_t generation = 0;
  std::optional<FreeSpace> space = RecentReading(folder.native(), generation);
  if (!space) {
    space.emplace();
    if (fd >= 0) {
      struct statvfs info;
      if (::fstatvfs(fd, &info) != 0) return std::nullopt;
      space->free = Clamped(std::uintmax_t{info.f_bfree} * info.f_frsize);
      space->available = Clamped(std::uintmax_t{info.f_bavail} * info.f_frsize);
    } else {
      std::error_code ec;
      const fs::space_info info = fs::space(folder, ec);
      if (ec) return std::nullopt;
      space->free = Clamped(info.free);
      space->available = Clamped(info.available);
    }
    KeepReading(folder.native(), *space, generation);
  }
  const auto add = [held](std::int64_t n) { return n > INT64_MAX - held ? INT64_MAX : n + held; };
  space->free = add(space->free);
  space->available = add(space->available);
  return space;
}

bool PictureFile::Open() {
  if (ProcFdUsable()) {
    fd_ = ::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return true;
  }
  // File systems without unnamed files take a hidden name that no picture name can have (every
  // picture name begins with "_").
  static std::atomic<std::uint64_t> counter{0};
  static const std::string process = std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".vantrel-" + process + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    fd_ = ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_name_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void PictureFile::NoteFailure() {
  no_space_ = errno == ENOSPC || errno == EDQUOT;
  failed_ = true;
  if (no_space_) ForgetReadings();
}

bool PictureFile::WriteHeld() {
  if (held_ == nullptr || held_->empty()) return true;
  const bool written = (fd_ >= 0 || Open()) && WriteAll(fd_, held_->data(), held_->size()) == held_->size();
  held_->clear();
  if (!written) {
    NoteFailure();
    Discard();  // gives its space back at once
  }
  return written;
}

bool PictureFile::Append(const char* bytes, std::size_t length) {
  if (failed_) return false;
  if (folder_fd_ < 0) {
    size_ += static_cast<std::int64_t>(length);
    return true;
  }
  if (fd_ < 0 && held_ != nullptr && held_->size() + length <= kHeldPictureBytes) {
    held_->append(bytes, length);
    size_ += static_cast<std::int64_t>(length);
    return true;
  }
  if (!WriteHeld()) return false;
  if ((fd_ < 0 && !Open()) || WriteAll(fd_, bytes, length) != length) {
    NoteFailure();
    Discard();
    return false;
  }
  size_ += static_cast<std::int64_t>(length);
  return true;
}

std::int64_t PictureFile::DiskBytes() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_blocks) * 512;
}

void PictureFile::Discard() {
  if (held_ != nullptr) held_->clear();
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (!temp_name_.empty()) ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
}

bool PictureFile::Place(int target_fd, const std::string& name) {
  if (!failed_ && !WriteHeld()) return false;
  if (failed_ || fd_ < 0) {
    Discard();
    return false;
  }
  if (temp_name_.empty()) {
    char fd_path[40];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd_);
    // linkat never replaces an existing name (nor follows a link planted under it).
    const bool linked = ::linkat(AT_FDCWD, fd_path, target_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && linked) {
      // Data the file system could not keep after all: the picture is not there.
      ::unlinkat(target_fd, name.c_str(), 0);
      return false;
    }
    return linked;
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  const std::string temp = std::move(temp_name_);
  temp_name_.clear();
  bool placed = false;
  if (closed == 0) {
    placed = ::renameat2(folder_fd_, temp.c_str(), target_fd, name.c_str(), RENAME_NOREPLACE) == 0;
    if (placed) return true;
    if (errno == EINVAL || errno == ENOSYS) {
      // File systems without the no-replace rename still refuse to link over an existing name.
      placed = ::linkat(folder_fd_, temp.c_str(), target_fd, name.c_str(), 0) == 0;
    }
  }
  ::unlinkat(folder_fd_, temp.c_str(), 0);
  return placed;
}

void SetFreeSpaceQuery(FreeSpaceQuery query) {
  std::lock_guard lock(free_space_mutex);
  free_space_query = std::move(query);
  free_space_query_set.store(static_cast<bool>(free_space_query));
}

std::optional<std::string> PictureFileName(const std::string& picture_url) {
  UrlParts parts;
  ParseUrl(picture_url, parts);
  std::string path = parts.path;
  // A picture with a query ("thumb.jpg?w=640") keeps the query in its name, in front of the
  // extension, so that two sizes of one picture are two files of the right type.
  const std::size_t question = path.find('?');  
  if (question != std::string::npos) {
    const std::string_view before(path.data(), question);
    const std::size_t dot = before.rfind('.');
    const std::size_t slash = before.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
        IsModernPictureUrl(before)) {
      path = std::string(before.substr(0, dot)) + "_" + path.substr(question + 1) +
             std::string(before.substr(dot));
    }
  }
  std::string name = ToSafeFileName(path);
  if (name.size() <= 5) return std::nullopt;
  const std::size_t n = name.size();
  if (name[n - 4] != '.' && name[n - 5] != '.') name += ".jpg";
  return name;
}

std::string GivePictureName(std::unordered_map<std::string, std::string>& names_given,
                            const std::string& disk_category, const std::string& name,
                            const std::string& address) {
  std::string chosen = name.size() > kMaxFileNameBytes ? WithSuffix(name, AddressSuffix(address, 6)) : name;
  const auto taken_by_other = [&](const std::string& candidate) {
    const auto it = names_given.find(disk_category + "/" + candidate);
    return it != names_given.end() && it->second != address;
  };
  // Six digits tell apart any two addresses one meets in practice; two that still agree get
  // all sixteen.
  if (taken_by_other(chosen)) chosen = WithSuffix(name, AddressSuffix(address, 6));
  if (taken_by_other(chosen)) chosen = WithSuffix(name, AddressSuffix(address, 16));
  names_given.emplace(disk_category + "/" + chosen, address);
  return chosen;
}

int CategoryFolder(PictureState& pictures, int task_fd, const std::string& disk_category, bool make) {
  if (task_fd < 0) return -1;
  struct stat now;
  const bool present = ::fstatat(task_fd, disk_category.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  const auto kept = pictures.category_folders.find(disk_category);
  if (kept != pictures.category_folders.end()) {
    if (present && S_ISDIR(now.st_mode) && now.st_dev == kept->second.device && now.st_ino == kept->second.inode)
      return kept->second.fd;
    ::close(kept->second.fd);
    pictures.category_folders.erase(kept);
  }
  if (!present) {
    if (!make || (::mkdirat(task_fd, disk_category.c_str(), 0777) != 0 && errno != EEXIST)) return -1;
  } else if (!S_ISDIR(now.st_mode)) {
    return -1;
  }
  const int fd = OpenFolderNoFollow(task_fd, disk_category);
  if (fd < 0) return -1;
  struct stat opened;
  if (::fstat(fd, &opened) != 0) {
    ::close(fd);
    return -1;
  }
  pictures.category_folders[disk_category] = {fd, static_cast<std::uint64_t>(opened.st_dev),
                                              static_cast<std::uint64_t>(opened.st_ino)};
  return fd;
}

namespace {

// What the file `name` of the folder `folder_fd` is, by its type and its first bytes.
InPlace WhatIsAt(int folder_fd, const std::string& name, bool svg) {
  struct stat existing;
  if (folder_fd < 0 || ::fstatat(folder_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
    return InPlace::kNothing;
  if (!S_ISREG(existing.st_mode)) return InPlace::kOther;
  // An earlier run may have left anything under the name (a page served as a picture before the
  // bodies were looked at, a file cut short): only a picture's start makes it a picture.
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return InPlace::kOther;
  std::string start(kPictureSignatureBytes, '\0');
  std::size_t got = 0;
  while (got < start.size()) {
    const ssize_t n = ::read(fd, start.data() + got, start.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  start.resize(got);
  return ClassifyPictureStart(start, true, svg) == PictureSignature::kPicture ? InPlace::kPicture
                                                                               : InPlace::kNotPicture;
}

}  // namespace

InPlace WhatIsInPlace(PictureState& pictures, int task_fd, const std::string& disk_category,
                      const std::string& disk_name, bool svg) {
  return WhatIsAt(CategoryFolder(pictures, task_fd, disk_category, false), disk_name, svg);
}

bool RemoveNotPicture(PictureState& pictures, int task_fd, const std::string& disk_category,
                      const std::string& disk_name, bool svg) {
  const int folder_fd = CategoryFolder(pictures, task_fd, disk_category, false);
  if (WhatIsAt(folder_fd, disk_name, svg) != InPlace::kNotPicture) return false;
  return ::unlinkat(folder_fd, disk_name.c_str(), 0) == 0;
}

}  // namespace vantrel
