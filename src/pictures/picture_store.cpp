#include "pictures/picture_store.h"

#include <curl/curl.h>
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

#include "discovery/url_filters.h"
#include "log/run_log.h"
#include "pictures/keyword_classification.h"
#include "pictures/keyword_manager.h"
#include "net/connection_cache.h"
#include "net/page_fetcher.h"
#include "net/proxy_pool.h"
#include "base/sync.h"
#include "crawl/task_helpers.h"
#include "app/task_host.h"
#include "text/gbk.h"
#include "text/web_address.h"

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

constexpr const char* kPictureUserAgent = "Session";
constexpr long kPictureTimeoutMs = 1000;
constexpr long kMaxRedirects = 10;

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
int TaskFolder(CrawlTask& task) {
  if (!task.folder_opened) {
    task.folder_opened = true;
    task.folder_fd = ::open(task.folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return task.folder_fd;
}

std::int64_t CurrentTime(const CrawlTask& task) {
  return task.host != nullptr ? task.host->Now() : static_cast<std::int64_t>(std::time(nullptr));
}

bool EndTimeReached(const CrawlTask& task) {
  return task.end_time != 0 && CurrentTime(task) >= task.end_time;
}

bool HasQuote(const std::string& text) {
  return text.find('\'') != std::string::npos || text.find('"') != std::string::npos;
}

void ConsoleAndPanel(CrawlTask& task, const std::string& text) {
  WriteTaskConsole(task, text);
  AppendLogPanel(task, text);
}

// Writes the task's status or picture count into its list entry while it has one.
void SetOwnStatus(CrawlTask& task, TaskStatus status) {
  if (task.list_row.load() != -1 && task.host != nullptr) task.host->task_list.SetStatus(task.task_id, status);
}
void SetOwnPictures(CrawlTask& task, std::int32_t pictures) {
  if (task.list_row.load() != -1 && task.host != nullptr) task.host->task_list.SetPictures(task.task_id, pictures);
}

// The disk cannot take the picture and little is left: the task stops, and the user learns why.
void LowSpaceStop(CrawlTask& task, std::int64_t free_bytes, std::int64_t size) {
  const std::string detail = kFreeSpaceLabel() + std::to_string(free_bytes) + kLastPictureSizeLabel() +
                             std::to_string(size);
  const std::string message = kDiskSpaceLow() + "(" + detail + ")";
  FindTaskRow(task);
  SetOwnStatus(task, TaskStatus::kStopped);
  task.failed_saves.fetch_add(1);  // the picture that did not fit
  task.stopped.store(true);
  ShowMessageAsync(task, message);
}

struct BodySink {
  CURL* curl = nullptr;
  PictureFile* file = nullptr;
  bool status_checked = false;
  bool not_ok_status = false;
  bool too_large = false;
  bool write_failed = false;
};

// Only a 200 answer is read; any other status stops the transfer before its body is taken in.
// Each block goes to the disk as it arrives, up to the size limit.
std::size_t OnPictureBody(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (!sink.status_checked) {
    sink.status_checked = true;
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      sink.not_ok_status = true;
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t declared = -1;
    if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0)
      sink.file->SetDeclaredSize(declared);
  }
  if (sink.file->size() + static_cast<std::int64_t>(length) > kMaxPictureBytes) {
    sink.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!sink.file->Append(bytes, length)) {
    sink.write_failed = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

struct ProgressWatch {
  CrawlTask* task = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  PictureTimeLimits limits = CurrentTimeLimits();
  bool too_slow = false;
};

// A stopped task does not wait for a long picture to finish, and a slow server does not keep a
// download going past its time limits: the transfer ends at its next progress report (libcurl
// reports at least once a second while it waits).
int AbortWhenStoppedOrSlow(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<ProgressWatch*>(user);
  if (watch.task->stopped.load()) return 1;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - watch.start);
  if (elapsed > watch.limits.total ||
      (elapsed > watch.limits.grace &&
       received < watch.limits.min_bytes_per_second * elapsed.count() / 1000)) {
    watch.too_slow = true;
    return 1;
  }
  return 0;
}

// A picture request handle the task keeps between pictures: its open connection serves the next
// picture from the same server. Every use starts from a reset, so no option carries over.
struct CurlHandle : ConnectionCache::Handle {
  CURL* curl = curl_easy_init();
  ~CurlHandle() override {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// Takes the task's free picture handle (or a new one) and gives it back when the download ends.
class CachedPictureHandle {
 public:
  explicit CachedPictureHandle(ConnectionCache& cache) : cache_(cache) {
    std::unique_ptr<ConnectionCache::Handle> kept = cache_.Take(ConnectionCache::kPicture);
    if (kept) {
      handle_.reset(static_cast<CurlHandle*>(kept.release()));
      if (handle_->curl != nullptr) curl_easy_reset(handle_->curl);
    } else {
      handle_ = std::make_unique<CurlHandle>();
    }
  }
  ~CachedPictureHandle() {
    if (handle_->curl != nullptr) cache_.Give(ConnectionCache::kPicture, std::move(handle_));
  }
  CachedPictureHandle(const CachedPictureHandle&) = delete;
  CachedPictureHandle& operator=(const CachedPictureHandle&) = delete;
  CURL* curl() const { return handle_->curl; }

 private:
  ConnectionCache& cache_;
  std::unique_ptr<CurlHandle> handle_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Unnamed files get their name through /proc; without it the hidden temporary name serves.
bool ProcFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

auto ProxyPosition(CrawlTask& task) {
  EventLock lock(task.proxy_lock);
  return std::make_pair(task.proxy_index, task.CurrentProxy());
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
  const bool written = (fd_ >= 0 || Open()) && WriteAll(fd_, held_->data(), held_->size());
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
  if ((fd_ < 0 && !Open()) || !WriteAll(fd_, bytes, length)) {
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

void StorePicture(CrawlTask& task, const std::string& title, const std::string& picture_url,
                  const PageEntry& entry) {
  EventLock url_lock(task.picture_url_lock);
  if (task.stopped.load()) return;
  ConsoleAndPanel(task, kSavingPictureAddress());
  if (EndTimeReached(task)) return;
  if (HasQuote(picture_url) || HasQuote(entry.root_url)) return;
  if (!task.db
           .QueryIntColumn("select * from t_Picture where Picture = ? and RootUrl = ?",
                           {picture_url, entry.root_url}, "ID")
           .empty())
    return;
  if (task.stopped.load()) return;
  // Recorded before the first attempt: a picture is tried once per task, whatever the outcome.
  // Nothing here waits for the outcome, so the row may be committed with the next ones.
  task.db.ExecuteLater("insert into t_Picture (Picture, RootUrl, ParentUrl) values (?, ?, ?)",
                  {picture_url, entry.root_url, entry.url});
  ReportLostWrites(task);
  while (true) {
    AppendLogPanel(task, kDownloadingAndSaving());
    if (SavePicture(task, title, picture_url)) {
      AppendLogPanel(task, kPictureSaved());
      return;
    }
    if (task.CurrentProxy().empty()) return;
    // Another attempt only makes sense through another proxy: with one typed-in proxy the switch
    // changes nothing, and a picture that cannot be saved (an existing file, a missing picture)
    // would otherwise be retried for as long as the task lives.
    const auto before = ProxyPosition(task);
    SwitchProxy(task);
    if (task.stopped.load()) return;
    if (ProxyPosition(task) == before) return;
  }
}

bool SavePicture(CrawlTask& task, const std::string& title, const std::string& picture_url) {
  EventLock save_lock(task.picture_save_lock);
  if (task.stopped.load() || task.end_reason.load() != EndReason::kNone) return false;
  if (picture_url.empty()) return false;

  PictureFile file(TaskFolder(task), &task.picture_start);
  if (!DownloadPicture(task, picture_url, file)) return false;
  const std::string prefix = task.save_folder + "/";
  const std::optional<std::string> name = PictureFileName(picture_url);
  if (!name) return false;

  const std::int64_t size = file.size();
  task.bytes_saved += size;  // every downloaded picture counts towards the capacity
  if (task.capacity <= size) return false;
  if (EndTimeReached(task)) return false;
  if (task.save_folder.size() < 2) return false;

  fs::path query_folder;
  if (task.save_folder[0] == '.') {
    std::error_code ec;
    query_folder = fs::current_path(ec);
    if (ec) return false;
  } else {
    query_folder = fs::path(task.folder_path);
  }
  const std::optional<FreeSpace> space = QueryFreeSpace(query_folder, TaskFolder(task), file.DiskBytes());
  if (!space) {
    // The save folder cannot be measured (it vanished, or is unreadable): the picture cannot be
    // saved, and the log says so rather than dropping it without a word.
    task.failed_saves.fetch_add(1);
    AppendLogPanel(task, kSaveFailed());
    return false;
  }
  if (file.failed()) {
    // The disk refused the body on its way: when it is full, that is the low-space stop.
    // The message names the picture's whole size where the server declared it.
    if (file.no_space() && space->free <= kLowSpaceStopBytes)
      LowSpaceStop(task, space->free, std::max(size, file.declared_size()));  // counts it
    else
      task.failed_saves.fetch_add(1);
    AppendLogPanel(task, kSaveFailed());
    return false;
  }

  if (space->free < size) {
    if (space->free <= kLowSpaceStopBytes) {
      LowSpaceStop(task, space->free, size);
    } else {
      task.failed_saves.fetch_add(1);
      AppendLogPanel(task, kSaveFailed());
    }
    return false;
  }
  if (!WritePictureFile(task, prefix, title, *name, file, size)) {
    // An empty answer (another status than 200) is the server's failure, and a stopped task
    // (stopped by the user, or by the low-space stop, which counted its picture) lost nothing
    // here; everything else is a picture that could not be kept.
    if (size > 0 && !task.stopped.load()) task.failed_saves.fetch_add(1);
    AppendLogPanel(task, kSaveFailed());
    return false;
  }
  PauseGate(task);
  task.pictures_saved += 1;
  if (task.stopped.load()) return false;  // the file stays written and counted
  FindTaskRow(task);
  SetOwnPictures(task, task.pictures_saved);
  return true;
}

bool DownloadPicture(CrawlTask& task, const std::string& picture_url, PictureFile& file) {
  if (task.stopped.load()) return false;
  ConsoleAndPanel(task, kDownloadingPicture());
  auto fail = [&] {
    file.Discard();
    AppendLogPanel(task, kDownloadFailed());
    return false;
  };
  if (picture_url.empty() || !EnsureCurlInitialised()) return fail();

  CachedPictureHandle handle(task.connections);
  CURL* curl = handle.curl();
  if (curl == nullptr) return fail();
  BodySink sink;
  sink.curl = curl;
  sink.file = &file;
  const std::string request = RequestForm(picture_url);
  curl_easy_setopt(curl, CURLOPT_URL, request.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kPictureUserAgent);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger writes for big pictures
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kPictureTimeoutMs);
  // Nothing received for a second ends the transfer, as a receive time-out would.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 1L);
  // Addresses come from crawled pages: only the web's own schemes, also after a redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (TrustedCertificatesFile() != nullptr)
    curl_easy_setopt(curl, CURLOPT_CAINFO, TrustedCertificatesFile());
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPictureBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnPictureBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  ProgressWatch watch;
  watch.task = &task;
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenStoppedOrSlow);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const std::string proxy = task.CurrentProxy();
  // Without a proxy, libcurl follows the environment's proxy settings; the task's proxy carries
  // every address, whatever no_proxy says.
  if (!proxy.empty() && (curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()) != CURLE_OK ||
                         curl_easy_setopt(curl, CURLOPT_NOPROXY, "") != CURLE_OK))
    return fail();

  const CURLcode result = curl_easy_perform(curl);
  if (task.stopped.load()) {
    file.Discard();
    return false;  // stopping is not a failure to report
  }
  if (sink.too_large) return fail();
  // The disk refused the body: the download itself went well; the save reports it.
  if (sink.write_failed) return true;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (sink.not_ok_status || (result == CURLE_OK && status != 200)) {
    // Another status is an empty picture, which the write then refuses.
    file.Discard();
    return true;
  }
  if (result != CURLE_OK) return fail();
  return true;
}

bool WritePictureFile(CrawlTask& task, const std::string& folder_prefix, const std::string& title,
                      const std::string& file_name, PictureFile& file, std::int64_t size) {
  if (task.stopped.load()) return false;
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
  const int task_fd = TaskFolder(task);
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
  if (file.failed() || task.stopped.load()) return false;

  const std::optional<FreeSpace> space =
      QueryFreeSpace(fs::path(task.folder_path) / disk_category, folder_fd, file.DiskBytes());
  if (!space) return false;
  if (space->available > size) return file.Place(folder_fd, disk_name);

  if (space->available <= kLowSpaceStopBytes) {
    LowSpaceStop(task, space->available, size);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    task.stopped.store(true);
  }
  return false;
}

}  // namespace vantrel
