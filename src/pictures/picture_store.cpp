#include "pictures/picture_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/end_time.h"
#include "base/folders.h"
#include "base/sync.h"
#include "log/run_log.h"
#include "pictures/keyword_classification.h"
#include "store/db_session.h"
#include "store/instance_registry.h"
#include "store/schema.h"
#include "text/file_names.h"
#include "text/gbk.h"
#include "text/link_kinds.h"

namespace vantrel {

VANTREL_GBK_TEXT(kSavingPictureAddress, "正在保存图片地址...")
VANTREL_GBK_TEXT(kDownloadingAndSaving, "下载并保存图片...")
VANTREL_GBK_TEXT(kPictureSaved, "保存图片成功！")
VANTREL_GBK_TEXT(kDownloadingPicture, "正在下载图片...")
VANTREL_GBK_TEXT(kDownloadFailed, "图片下载失败！")
VANTREL_GBK_TEXT(kSavingPicture, "正在保存图片...")
VANTREL_GBK_TEXT(kSaveFailed, "图片保存失败！")
VANTREL_GBK_TEXT(kOtherCategory, "其他")
VANTREL_GBK_TEXT(kDiskSpaceLow, "磁盘空间不足")
VANTREL_GBK_TEXT(kFreeSpaceLabel, "剩余空间：")
VANTREL_GBK_TEXT(kLastPictureSizeLabel, "， 末次保存图片大小：")

namespace {

namespace fs = std::filesystem;

std::mutex free_space_mutex;
FreeSpaceQuery free_space_query;

std::mutex time_limits_mutex;
PictureTimeLimits time_limits;

PictureTimeLimits CurrentTimeLimits() {
  std::lock_guard lock(time_limits_mutex);
  return time_limits;
}

std::int64_t Clamped(std::uintmax_t n) {
  return n > static_cast<std::uintmax_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
}

// The free space of the folder `fd` (or, without one, of `folder`), with `held` bytes counted
// as free: they belong to the picture being saved, whose body is on the disk already.
std::optional<FreeSpace> QueryFreeSpace(const fs::path& folder, int fd, std::int64_t held) {
  FreeSpaceQuery query;
  {
    std::lock_guard lock(free_space_mutex);
    query = free_space_query;
  }
  if (query) return query(folder);
  FreeSpace space;
  if (fd >= 0) {
    struct statvfs info;
    if (::fstatvfs(fd, &info) != 0) return std::nullopt;
    space.free = Clamped(std::uintmax_t{info.f_bfree} * info.f_frsize);
    space.available = Clamped(std::uintmax_t{info.f_bavail} * info.f_frsize);
  } else {
    std::error_code ec;
    const fs::space_info info = fs::space(folder, ec);
    if (ec) return std::nullopt;
    space.free = Clamped(info.free);
    space.available = Clamped(info.available);
  }
  const auto add = [held](std::int64_t n) { return n > INT64_MAX - held ? INT64_MAX : n + held; };
  space.free = add(space.free);
  space.available = add(space.available);
  return space;
}

// The task's folder: the one its run prepared, or for a task that never prepared one, the save
// folder as it stands. -1 when there is none. Under the picture-save lock.
int TaskFolder(PictureState& pictures) {
  if (!pictures.folder_opened) {
    pictures.folder_opened = true;
    pictures.folder_fd = ::open(pictures.folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return pictures.folder_fd;
}

bool HasQuote(const std::string& text) {
  return text.find('\'') != std::string::npos || text.find('"') != std::string::npos;
}

// A panel line of the store: a paused task waits first, as before every panel line.
void PanelLine(PictureOwner& task, const std::string& text) {
  task.WaitWhilePaused();
  task.Log().Panel(text);
}

// The disk cannot take the picture and little is left: the task stops, and the user learns why.
void LowSpaceStop(PictureOwner& task, std::int64_t free_bytes, std::int64_t size) {
  std::string message = kDiskSpaceLow();
  message += "(";
  message += kFreeSpaceLabel();
  message += std::to_string(free_bytes);
  message += kLastPictureSizeLabel();
  message += std::to_string(size);
  message += ")";
  task.Pictures().failed_saves.fetch_add(1);  // the picture that did not fit
  task.StopForFullDisk(message);
}

// Unnamed files get their name through /proc; without it the hidden temporary name serves.
bool ProcFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

}  // namespace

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

bool PictureFile::WriteHeld() {
  if (held_ == nullptr || held_->empty()) return true;
  const bool written = (fd_ >= 0 || Open()) && WriteAll(fd_, held_->data(), held_->size()) == held_->size();
  held_->clear();
  if (!written) {
    no_space_ = errno == ENOSPC || errno == EDQUOT;
    failed_ = true;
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
    no_space_ = errno == ENOSPC || errno == EDQUOT;
    failed_ = true;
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

void SetPictureTimeLimits(const PictureTimeLimits& limits) {
  std::lock_guard lock(time_limits_mutex);
  time_limits = limits;
}

void SetFreeSpaceQuery(FreeSpaceQuery query) {
  std::lock_guard lock(free_space_mutex);
  free_space_query = std::move(query);
}

std::optional<std::string> PictureFileName(const std::string& picture_url) {
  UrlParts parts;
  ParseUrl(picture_url, parts);
  std::string path = parts.path;
  // A picture with a query ("thumb.jpg?w=640") keeps the query in its name, in front of the
  // extension, so that two sizes of one picture are two files of the right type.
  const std::size_t question = path.find('?');  // never a GBK trail byte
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

void StorePicture(PictureOwner& task, const std::string& title, const std::string& picture_url,
                  const PageEntry& entry) {
  if (task.Stopped()) return;
  ConsoleAndPanel(task, kSavingPictureAddress());
  if (task.EndTimeReached()) return;
  if (HasQuote(picture_url) || HasQuote(entry.root_url)) return;
  if (picture_url.size() > kMaxAddressBytes) {
    NoteSkippedAddress(task, picture_url, kMaxAddressBytes);
    return;
  }
  if (!task.Db()
           .QueryIntColumn("select ID from t_Picture where InstanceId = ? and RootUrl = ? and Picture = ?",
                           {CurrentInstanceId(), entry.root_url, picture_url}, "ID")
           .empty())
    return;
  if (task.Stopped()) return;
  // Recorded before the first attempt: a picture is tried once per task, whatever the outcome.
  // Nothing here waits for the outcome, so the row may be committed with the next ones.
  task.Db().ExecuteLater("insert into t_Picture (Picture, RootUrl, ParentUrl, InstanceId) values (?, ?, ?, ?)",
                         {picture_url, entry.root_url, entry.url, CurrentInstanceId()});
  task.ReportLostWrites();
  while (true) {
    PanelLine(task, kDownloadingAndSaving());
    if (SavePicture(task, title, picture_url)) {
      PanelLine(task, kPictureSaved());
      return;
    }
    if (task.CurrentProxy().empty()) return;
    // Another attempt only makes sense through another proxy: with one typed-in proxy the switch
    // changes nothing, and a picture that cannot be saved (an existing file, a missing picture)
    // would otherwise be retried for as long as the task lives.
    const bool switched = task.SwitchProxy();
    if (task.Stopped()) return;
    if (!switched) return;
  }
}

bool SavePicture(PictureOwner& task, const std::string& title, const std::string& picture_url) {
  PictureState& pictures = task.Pictures();
  EventLock save_lock(pictures.save_lock);
  if (task.Stopped() || task.RunEnded()) return false;
  if (picture_url.empty()) return false;

  PictureFile file(TaskFolder(pictures), &pictures.picture_start);
  if (!DownloadPicture(task, picture_url, file)) return false;
  const std::string prefix = pictures.save_folder + "/";
  const std::optional<std::string> name = PictureFileName(picture_url);
  if (!name) return false;

  const std::int64_t size = file.size();
  pictures.bytes_saved += size;  // every downloaded picture counts towards the capacity
  if (pictures.capacity <= size) return false;
  if (task.EndTimeReached()) return false;
  if (pictures.save_folder.size() < 2) return false;

  fs::path query_folder;
  if (pictures.save_folder[0] == '.') {
    std::error_code ec;
    query_folder = fs::current_path(ec);
    if (ec) return false;
  } else {
    query_folder = fs::path(pictures.folder_path);
  }
  const std::optional<FreeSpace> space = QueryFreeSpace(query_folder, TaskFolder(pictures), file.DiskBytes());
  if (!space) {
    // The save folder cannot be measured (it vanished, or is unreadable): the picture cannot be
    // saved, and the log says so rather than dropping it without a word.
    pictures.failed_saves.fetch_add(1);
    PanelLine(task, kSaveFailed());
    return false;
  }
  if (file.failed()) {
    // The disk refused the body on its way: when it is full, that is the low-space stop.
    // The message names the picture's whole size where the server declared it.
    if (file.no_space() && space->free <= kLowSpaceStopBytes)
      LowSpaceStop(task, space->free, std::max(size, file.declared_size()));  // counts it
    else
      pictures.failed_saves.fetch_add(1);
    PanelLine(task, kSaveFailed());
    return false;
  }

  if (space->free < size) {
    if (space->free <= kLowSpaceStopBytes) {
      LowSpaceStop(task, space->free, size);
    } else {
      pictures.failed_saves.fetch_add(1);
      PanelLine(task, kSaveFailed());
    }
    return false;
  }
  if (!WritePictureFile(task, prefix, title, *name, file, size)) {
    // An empty answer (another status than 200) is the server's failure, and a stopped task
    // (stopped by the user, or by the low-space stop, which counted its picture) lost nothing
    // here; everything else is a picture that could not be kept.
    if (size > 0 && !task.Stopped()) pictures.failed_saves.fetch_add(1);
    PanelLine(task, kSaveFailed());
    return false;
  }
  // A paused task holds its written picture here, before it is counted and shown.
  task.WaitWhilePaused();
  pictures.pictures_saved += 1;
  if (task.Stopped()) return false;  // the file stays written and counted
  task.ShowPictureCount(pictures.pictures_saved);
  return true;
}

bool DownloadPicture(PictureOwner& task, const std::string& picture_url, PictureFile& file) {
  if (task.Stopped()) return false;
  ConsoleAndPanel(task, kDownloadingPicture());
  auto fail = [&] {
    file.Discard();
    PanelLine(task, kDownloadFailed());
    return false;
  };
  if (picture_url.empty()) return fail();

  switch (FetchPicture(task.CurrentProxy(), picture_url, task.Connections(), file, CurrentTimeLimits(),
                       [&task] { return task.Stopped(); })) {
    case PictureFetchResult::kStopped:
      file.Discard();
      return false;  // stopping is not a failure to report
    case PictureFetchResult::kTooLarge:
    case PictureFetchResult::kFailed:
      return fail();
    case PictureFetchResult::kSinkRefused:
      // The disk refused the body: the download itself went well; the save reports it.
      return true;
    case PictureFetchResult::kNotOk:
      // Another status is an empty picture, which the write then refuses.
      file.Discard();
      return true;
    case PictureFetchResult::kOk:
      break;
  }
  return true;
}

bool WritePictureFile(PictureOwner& task, const std::string& folder_prefix, const std::string& title,
                      const std::string& file_name, PictureFile& file, std::int64_t size) {
  if (task.Stopped()) return false;
  ConsoleAndPanel(task, kSavingPicture());
  if (folder_prefix.empty() || size == 0) return false;

  std::string category;
  if (const std::optional<std::string> sub = MatchKeyword(task, title)) {
    category = MainKeywordOf(task, *sub);
    // Keywords entered before such names were refused may still name another place.
    if (!CanNameFolder(category)) return false;
  } else {
    category = kOtherCategory();
  }
  PictureState& pictures = task.Pictures();
  const int task_fd = TaskFolder(pictures);
  if (task_fd < 0) return false;
  // Names on disk are UTF-8; the task's texts are GBK. The category folder is made and opened
  // inside the task folder itself, and a link found in its place is never followed.
  const std::string disk_category = GbkToUtf8(category);
  if (::mkdirat(task_fd, disk_category.c_str(), 0777) != 0 && errno != EEXIST) return false;
  const int folder_fd = OpenFolderNoFollow(task_fd, disk_category);
  if (folder_fd < 0) {
    if (IsLinkAt(task_fd, disk_category)) {
      const std::string said = kFolderIsLink() + folder_prefix + category;
      ConsoleAndPanel(task, said);
      AppendLogFile(said);
    }
    return false;
  }
  struct FolderCloser {
    int fd;
    ~FolderCloser() { ::close(fd); }
  } closer{folder_fd};

  const std::string disk_name = GbkToUtf8(file_name);
  struct stat existing;
  if (::fstatat(folder_fd, disk_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (file.failed() || task.Stopped()) return false;

  const std::optional<FreeSpace> space =
      QueryFreeSpace(fs::path(pictures.folder_path) / disk_category, folder_fd, file.DiskBytes());
  if (!space) return false;
  if (space->available > size) return file.Place(folder_fd, disk_name);

  if (space->available <= kLowSpaceStopBytes) {
    LowSpaceStop(task, space->available, size);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The owner has stopped the task already; a stop is never undone.
  }
  return false;
}

}  // namespace vantrel
