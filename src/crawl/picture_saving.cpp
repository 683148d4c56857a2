#include "crawl/picture_saving.h"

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
#include "crawl/crawl_task.h"
#include "crawl/picture_index.h"
#include "crawl/task_keywords.h"
#include "pictures/picture_measure.h"
#include "pictures/picture_signature.h"
#include "store/schema.h"
#include "text/file_names.h"
#include "text/encoding.h"
#include "text/link_kinds.h"

namespace vantrel {

constexpr char kSavingPictureAddress[] = "正在保存图片地址...";
constexpr char kDownloadingAndSaving[] = "下载并保存图片...";
constexpr char kPictureSaved[] = "保存图片成功！";
constexpr char kDownloadingPicture[] = "正在下载图片...";
constexpr char kDownloadFailed[] = "图片下载失败！";
constexpr char kSavingPicture[] = "正在保存图片...";
constexpr char kSaveFailed[] = "图片保存失败！";
constexpr char kPictureAlreadySaved[] = "图片已保存过，不再下载";
constexpr char kDiskSpaceLow[] = "磁盘空间不足";
constexpr char kFreeSpaceLabel[] = "剩余空间：";
constexpr char kLastPictureSizeLabel[] = "， 末次保存图片大小：";
constexpr char kPastCapacity[] = "数据抓取容量已满，图片未保存";
constexpr char kReplacedNotPicture[] = "原有文件不是图片，已重新下载并替换：";
constexpr char kPictureFiltered[] = "图片小于设定的大小下限，未保存";
constexpr char kDuplicateSkipped[] = "重复图片，未保存，内容与已保存的文件相同：";
constexpr char kDuplicateOf[] = " 图片地址：";
constexpr char kIndexNotWritten[] = "图片索引文件无法写入：";

namespace {

namespace fs = std::filesystem;

// The reason of a download whose body is no picture.
constexpr const char* kNotAPicture = "not a picture";

std::mutex time_limits_mutex;
PictureTimeLimits time_limits;

PictureTimeLimits CurrentTimeLimits() {
  std::lock_guard lock(time_limits_mutex);
  return time_limits;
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

// A line of news about a picture, for the panel and the log file: a paused task waits first, as
// before every panel line.
void PanelLine(CrawlTask& task, const std::string& text) {
  task.WaitWhilePaused();
  task.Log().News(text);
}

// A step of the store's work, for the log file only, behind the same pause point.
void TraceLine(CrawlTask& task, const std::string& text) {
  task.WaitWhilePaused();
  task.Log().Trace(text);
}

// The disk cannot take the picture and little is left: the task stops, and the user learns why.
void LowSpaceStop(CrawlTask& task, std::int64_t free_bytes, std::int64_t size) {
  std::string message = kDiskSpaceLow;
  message += "(";
  message += kFreeSpaceLabel;
  message += std::to_string(free_bytes);
  message += kLastPictureSizeLabel;
  message += std::to_string(size);
  message += ")";
  task.Pictures().failed_saves.fetch_add(1);  // the picture that did not fit
  task.StopForFullDisk(message);
}

}  // namespace

void SetPictureTimeLimits(const PictureTimeLimits& limits) {
  std::lock_guard lock(time_limits_mutex);
  time_limits = limits;
}

namespace {

// Free bytes above which the task's downloads write their bodies at once, each outside the
// picture-save lock: far more than the pictures in flight can take before the next reading.
constexpr std::int64_t kAmpleRoomBytes = 2 * kLowSpaceStopBytes;

// Panel lines longer than this are not shown (see TaskLog::Panel).
constexpr std::size_t kPanelLineBytes = 150;

// A line for a picture or page with its address: the whole of it on the console and in the log
// file, and on the panel as much of the address as a panel line holds.
void SayWithAddress(CrawlTask& task, const std::string& head, const std::string& address) {
  const std::string line = head + " " + address;
  task.Log().Console(line);
  AppendLogFile(line);
  task.WaitWhilePaused();
  // The panel counts widths (2 for a character beyond ASCII), so Chinese heads leave the room
  // they always left.
  const std::size_t head_width = TextWidth(head);
  const std::size_t room = kPanelLineBytes > head_width + 1 ? kPanelLineBytes - head_width - 1 : 0;
  std::string shown = address;
  if (TextWidth(address) > room && room >= 3) shown = CutToWidth(address, room - 3) + "...";
  else if (TextWidth(address) > room) shown = CutToWidth(address, room);
  std::string panel_line = head;
  panel_line.push_back(' ');
  panel_line.append(shown);
  task.Log().Panel(panel_line);
}

// The room one download holds in the task's capacity. The bytes in flight count against the
// capacity beside the bytes saved, so pictures downloaded side by side cannot pass it together:
// the task's folder never holds more than its capacity. The room is given back when the picture
// is counted (Release, under the picture-save lock) or when the download ends without it.
class CapacityRoom {
 public:
  explicit CapacityRoom(PictureState& pictures) : pictures_(pictures) {}
  ~CapacityRoom() {
    if (held_ == 0) return;
    std::unique_lock save_lock(pictures_.save_lock);
    Release();
  }
  CapacityRoom(const CapacityRoom&) = delete;
  CapacityRoom& operator=(const CapacityRoom&) = delete;

  // Holds room for a body of `bytes` in all; false, and the capacity counts as reached, when
  // the body would pass it. Takes the picture-save lock when more room is needed.
  bool Hold(std::int64_t bytes) {
    if (bytes <= held_) return true;
    std::unique_lock save_lock(pictures_.save_lock);
    if (pictures_.bytes_saved + pictures_.bytes_reserved + (bytes - held_) > pictures_.capacity) {
      pictures_.capacity_reached.store(true);
      return false;
    }
    pictures_.bytes_reserved += bytes - held_;
    held_ = bytes;
    return true;
  }
  // Under the picture-save lock.
  void Release() {
    pictures_.bytes_reserved -= held_;
    held_ = 0;
  }

 private:
  PictureState& pictures_;
  std::int64_t held_ = 0;
};

// What a complete body showed on its way in: its content hash, and its width and height when
// its first bytes told them.
struct BodyFacts {
  std::string sha256;
  std::optional<PictureDimensions> dimensions;
};

// The body of a picture on its way to its file: refused as soon as its first bytes show it is no
// picture, as soon as its declared length or its width and height fall below the task's size
// filters, or as soon as it would pass the capacity (by its declared length, before a byte of it
// is written, else by the bytes so far). Without a room the capacity is not looked at. The
// content hash is taken block by block as the body passes.
class PictureIntake : public PictureBodySink {
 public:
  PictureIntake(PictureFile& file, bool svg, CapacityRoom* room, const PictureRules& rules)
      : file_(file), svg_(svg), room_(room), rules_(rules) {}

  bool Append(const char* bytes, std::size_t length) override {
    if (filtered_) return false;
    if (verdict_ == PictureSignature::kNeedMore) {
      head_.append(bytes, std::min(length, kPictureSignatureBytes - std::min(head_.size(), kPictureSignatureBytes)));
      verdict_ = ClassifyPictureStart(head_, false, svg_);
      if (verdict_ == PictureSignature::kNotPicture) return false;
    }
    if (dimensions_read_ == DimensionsRead::kNeedMore) {
      start_.append(bytes, std::min(length, kDimensionBytes - std::min(start_.size(), kDimensionBytes)));
      dimensions_read_ = ReadPictureDimensions(start_, false, dimensions_);
      if (dimensions_read_ != DimensionsRead::kNeedMore) start_.clear();
      if (TooSmallToKeep()) return false;
    }
    if (room_ != nullptr &&
        !room_->Hold(std::max(file_.declared_size(), file_.size() + static_cast<std::int64_t>(length)))) {
      over_capacity_ = true;
      return false;
    }
    hash_.Add(bytes, length);
    return file_.Append(bytes, length);
  }
  void SetDeclaredSize(std::int64_t size) override {
    file_.SetDeclaredSize(size);
    // A declared length below the filter: the body is not taken in at all.
    if (size > 0 && size < rules_.min_bytes) filtered_ = true;
  }
  std::int64_t size() const override { return file_.size(); }
  // Another attempt starts the body, and the look at its first bytes, over; the room held
  // stays held for it.
  bool Restart() override {
    head_.clear();
    verdict_ = PictureSignature::kNeedMore;
    start_.clear();
    dimensions_read_ = DimensionsRead::kNeedMore;
    hash_.Reset();
    over_capacity_ = false;
    filtered_ = false;
    return file_.Restart();
  }

  // Called once the body is complete: whether it is a picture after all.
  bool IsPicture() {
    if (verdict_ == PictureSignature::kNeedMore) verdict_ = ClassifyPictureStart(head_, true, svg_);
    return verdict_ == PictureSignature::kPicture;
  }
  // Called once the body is complete (and a picture): whether the size filters leave it out.
  bool FilteredWhenComplete() {
    if (dimensions_read_ == DimensionsRead::kNeedMore) {
      dimensions_read_ = ReadPictureDimensions(start_, true, dimensions_);
      start_.clear();
    }
    if (file_.size() < rules_.min_bytes) filtered_ = true;
    return TooSmallToKeep() || filtered_;
  }
  // The content hash and the dimensions of the complete body.
  BodyFacts Facts() {
    BodyFacts facts;
    facts.sha256 = hash_.Finish();
    if (dimensions_read_ == DimensionsRead::kKnown) facts.dimensions = dimensions_;
    return facts;
  }
  bool not_picture() const { return verdict_ == PictureSignature::kNotPicture; }
  // The body was ended because it would have passed the capacity.
  bool over_capacity() const { return over_capacity_; }
  // The body was ended (or is not kept) because the size filters leave it out.
  bool filtered() const { return filtered_; }

 private:
  // Width and height known, and below the filter (which then holds from here on).
  bool TooSmallToKeep() {
    if (dimensions_read_ == DimensionsRead::kKnown &&
        (dimensions_.width < rules_.min_width || dimensions_.height < rules_.min_height))
      filtered_ = true;
    return filtered_;
  }

  PictureFile& file_;
  const bool svg_;
  CapacityRoom* const room_;
  const PictureRules& rules_;
  std::string head_;
  PictureSignature verdict_ = PictureSignature::kNeedMore;
  std::string start_;  // the start kept until the dimensions are read
  DimensionsRead dimensions_read_ = DimensionsRead::kNeedMore;
  PictureDimensions dimensions_;
  ContentHash hash_;
  bool over_capacity_ = false;
  bool filtered_ = false;
};

enum class DownloadOutcome { kComplete, kDiskRefused, kOverCapacity, kUnfetched, kStopped, kDisallowed, kFiltered };

// Downloads the picture into `file` within the room `room` can hold (null: no capacity); on
// kUnfetched `reason` says why. On kComplete `facts` (when given) tell the body's hash and size.
DownloadOutcome Download(CrawlTask& task, const std::string& picture_url, PictureFile& file, CapacityRoom* room,
                         std::string& reason, BodyFacts* facts = nullptr) {
  if (task.Stopped()) return DownloadOutcome::kStopped;
  ConsoleAndTrace(task, kDownloadingPicture);
  if (picture_url.empty()) {
    reason = "no address";
    return DownloadOutcome::kUnfetched;
  }
  PictureIntake intake(file, task.TakesModernPictures(), room, task.Pictures().rules);
  PictureFetchResult result;
  FetchReport report;
  while (true) {
    // A proxy that failed (not the site behind it) hands the picture to the task's next proxy;
    // once none is left the task stops (or, when allowed, goes direct).
    const std::string proxy = task.CurrentProxy();
    report = FetchReport{};
    result = FetchPicture(proxy, picture_url, task.Connections(), intake, CurrentTimeLimits(),
                          [&task] { return task.Stopped(); }, &report);
    if (!report.proxy_failed || proxy.empty() || task.Stopped()) break;
    intake.Restart();
    if (!task.SwitchProxyFrom(proxy) || task.Stopped()) break;
  }
  // A task stopped meanwhile (its last proxy gone, or by the user) lost nothing here.
  if (task.Stopped() && result != PictureFetchResult::kOk) result = PictureFetchResult::kStopped;
  task.NoteRobotsExclusion(report, picture_url);
  // A declared length past the capacity ends the transfer before its body is written.
  if (result != PictureFetchResult::kStopped && intake.over_capacity()) return DownloadOutcome::kOverCapacity;
  if (result == PictureFetchResult::kSinkRefused && intake.filtered()) return DownloadOutcome::kFiltered;
  switch (result) {
    case PictureFetchResult::kStopped:
      return DownloadOutcome::kStopped;  // stopping is not a failure to report
    case PictureFetchResult::kDisallowed:
      return DownloadOutcome::kDisallowed;  // robots.txt keeps the crawler out: not a loss either
    case PictureFetchResult::kSinkRefused:
      if (intake.not_picture()) {
        reason = kNotAPicture;
        return DownloadOutcome::kUnfetched;
      }
      // The disk refused the body: the download itself went well; the save reports it.
      return DownloadOutcome::kDiskRefused;
    case PictureFetchResult::kTooLarge:
    case PictureFetchResult::kFailed:
    case PictureFetchResult::kNotOk:
      reason = report.failed() ? report.Reason() : std::string("transfer failed");
      return DownloadOutcome::kUnfetched;
    case PictureFetchResult::kOk:
      break;
  }
  if (!intake.IsPicture()) {
    reason = kNotAPicture;
    return DownloadOutcome::kUnfetched;
  }
  if (intake.FilteredWhenComplete()) return DownloadOutcome::kFiltered;
  if (facts != nullptr) *facts = intake.Facts();
  return DownloadOutcome::kComplete;
}

// The picture in `category` and the name its file gets (remembered as given). Counts a try of the
// address.
RecordedPicture NamePicture(CrawlTask& task, const std::string& category, const std::string& picture_url,
                            const std::string& root_url) {
  RecordedPicture picture;
  picture.url = picture_url;
  picture.root_url = root_url;
  picture.category = category;
  picture.disk_category = picture.category;
  const std::optional<std::string> file_name = PictureFileName(picture_url);
  picture.has_name = file_name.has_value();
  PictureState& pictures = task.Pictures();
  std::unique_lock save_lock(pictures.save_lock);
  pictures.tried.insert(picture_url);
  if (file_name && CanNameFolder(picture.category))
    picture.disk_name = GivePictureName(pictures.names_given, picture.disk_category, *file_name, picture_url);
  return picture;
}

// A hard link named for `picture` to the file `first_file` ("category/name" on disk) this run
// wrote with the same content; false when none could be made (another file system, a file
// system without links, the first file gone, ...). Under the picture-save lock.
bool LinkToFirstFile(PictureState& pictures, const std::string& first_file, const RecordedPicture& picture) {
  if (picture.disk_name.empty() || !CanNameFolder(picture.category)) return false;
  const std::size_t slash = first_file.find('/');
  if (slash == std::string::npos) return false;
  const int task_fd = TaskFolder(pictures);
  if (task_fd < 0) return false;
  const int from_fd = CategoryFolder(pictures, task_fd, first_file.substr(0, slash), false);
  if (from_fd < 0) return false;
  const int to_fd = CategoryFolder(pictures, task_fd, picture.disk_category, true);
  if (to_fd < 0) return false;
  return ::linkat(from_fd, first_file.c_str() + slash + 1, to_fd, picture.disk_name.c_str(), 0) == 0;
}

// A picture written (or linked) in its place: counted and shown, and its line added to the
// task's index. Under the picture-save lock.
SaveOutcome CountSavedPicture(CrawlTask& task, const RecordedPicture& picture, const BodyFacts& facts,
                              std::int64_t size) {
  PictureState& pictures = task.Pictures();
  // A paused task holds its written picture here, before it is counted and shown.
  task.WaitWhilePaused();
  pictures.pictures_saved += 1;
  if (!pictures.index_path.empty()) {
    IndexEntry entry{picture.url,  picture.page, picture.title, picture.category,
                     picture.disk_category + "/" + picture.disk_name, size, facts.dimensions, facts.sha256,
                     static_cast<std::int64_t>(std::time(nullptr))};
    if (!AppendToIndex(pictures.index_path, entry)) AppendLogFile(std::string(kIndexNotWritten) + pictures.index_path);
  }
  if (task.Stopped()) return SaveOutcome::kNotSaved;  // the file stays written and counted
  task.ShowPictureCount(pictures.pictures_saved);
  return SaveOutcome::kSaved;
}

// One try at the picture, whose category and name were given when it was recorded: the download
// and the save. The download runs without the picture-save lock, so several go at once; what
// they count and the files they place are done under it. On kUnfetched, `reason` says why.
SaveOutcome SaveOnePicture(CrawlTask& task, const RecordedPicture& picture, std::string& held,
                           std::string& reason) {
  PictureState& pictures = task.Pictures();
  const std::string& picture_url = picture.url;
  int folder_fd = -1;
  bool replace_old = false;  // a file that is no picture holds the name: fetched again
  {
    std::unique_lock save_lock(pictures.save_lock);
    if (task.Stopped() || task.RunEnded()) return SaveOutcome::kNotSaved;
    if (picture_url.empty()) return SaveOutcome::kNotSaved;
    // No picture is begun once the pictures saved and those in flight fill the capacity.
    if (pictures.capacity_reached.load() || pictures.bytes_saved + pictures.bytes_reserved >= pictures.capacity) {
      pictures.capacity_reached.store(true);
      pictures.stopped_by_capacity.fetch_add(1);
      return SaveOutcome::kNotSaved;
    }
    // A picture already in place is not fetched.
    if (!picture.disk_name.empty()) {
      switch (WhatIsInPlace(pictures, TaskFolder(pictures), picture.disk_category, picture.disk_name,
                            task.TakesModernPictures())) {
        case InPlace::kPicture:
          pictures.already_saved.fetch_add(1);
          return SaveOutcome::kAlreadySaved;
        case InPlace::kNotPicture:
          replace_old = true;
          break;
        case InPlace::kOther:
          // Something that is not a file holds the name: the picture cannot be written there.
          pictures.failed_saves.fetch_add(1);
          PanelLine(task, kSaveFailed);
          return SaveOutcome::kNotSaved;
        case InPlace::kNothing:
          break;
      }
    }
    folder_fd = TaskFolder(pictures);
  }

  CapacityRoom room(pictures);
  PictureFile file(folder_fd, &held);
  BodyFacts facts;
  switch (Download(task, picture_url, file, &room, reason, &facts)) {
    case DownloadOutcome::kStopped:
    case DownloadOutcome::kDisallowed:
      return SaveOutcome::kNotSaved;
    case DownloadOutcome::kFiltered:
      file.Discard();
      pictures.filtered.fetch_add(1);
      SayWithAddress(task, kPictureFiltered, picture_url);
      return SaveOutcome::kFiltered;
    case DownloadOutcome::kUnfetched:
      file.Discard();
      SayWithAddress(task, std::string(kDownloadFailed) + ShownReason(reason), picture_url);
      return SaveOutcome::kUnfetched;
    case DownloadOutcome::kOverCapacity:
      // Not the server's failure nor a loss here: the capacity stopped it, and the run ends.
      file.Discard();
      pictures.stopped_by_capacity.fetch_add(1);
      SayWithAddress(task, kPastCapacity, picture_url);
      return SaveOutcome::kNotSaved;
    case DownloadOutcome::kDiskRefused:
    case DownloadOutcome::kComplete:
      break;
  }
  if (!picture.has_name) return SaveOutcome::kNotSaved;
  // Far from a full disk (as the last save found it) the body goes to its unnamed file before the
  // lock is taken, while the task's other downloads place theirs. Near the low-space limit it is
  // written under the lock, as placing it is: bodies written at once must not take the last free
  // bytes from each other. A refused write is seen below as the body's failure.
  if (pictures.ample_room.load()) file.WriteHeld();

  std::unique_lock save_lock(pictures.save_lock);
  // Stopped while the picture came (by the user, or by another picture that found the disk
  // full): nothing is lost, and the stop is not made twice.
  if (task.Stopped()) return SaveOutcome::kNotSaved;
  const std::int64_t size = file.size();
  // A picture whose content this run saved already under another name.
  std::string first_file;
  if (const auto found = pictures.by_content.find(facts.sha256);
      !facts.sha256.empty() && !file.failed() && found != pictures.by_content.end())
    first_file = found->second;
  if (!first_file.empty() && pictures.rules.duplicates == DuplicateMode::kSkip) {
    room.Release();
    file.Discard();
    pictures.duplicates.fetch_add(1);
    SayWithAddress(task, std::string(kDuplicateSkipped) + pictures.save_folder + "/" + first_file + kDuplicateOf,
                   picture_url);
    return SaveOutcome::kDuplicate;
  }
  if (!first_file.empty() && pictures.rules.duplicates == DuplicateMode::kLink && !replace_old &&
      !task.EndTimeReached() && LinkToFirstFile(pictures, first_file, picture)) {
    // The link takes no room: the body is dropped and nothing counts towards the capacity.
    room.Release();
    file.Discard();
    pictures.duplicates.fetch_add(1);
    return CountSavedPicture(task, picture, facts, size);
  }
  pictures.bytes_saved += size;  // every downloaded picture counts towards the capacity
  room.Release();
  if (task.EndTimeReached()) return SaveOutcome::kNotSaved;
  if (pictures.save_folder.size() < 2) return SaveOutcome::kNotSaved;

  fs::path query_folder;
  if (pictures.save_folder[0] == '.') {
    std::error_code ec;
    query_folder = fs::current_path(ec);
    if (ec) return SaveOutcome::kNotSaved;
  } else {
    query_folder = fs::path(pictures.folder_path);
  }
  const std::int64_t disk_bytes = file.DiskBytes();
  const std::optional<FreeSpace> space = QueryFreeSpace(query_folder, TaskFolder(pictures), disk_bytes);
  pictures.ample_room.store(space && space->free > kAmpleRoomBytes);
  if (!space) {
    // The save folder cannot be measured (it vanished, or is unreadable): the picture cannot be
    // saved, and the log says so rather than dropping it without a word.
    pictures.failed_saves.fetch_add(1);
    PanelLine(task, kSaveFailed);
    return SaveOutcome::kNotSaved;
  }
  if (file.failed()) {
    // The disk refused the body on its way: when it is full, that is the low-space stop.
    // The message names the picture's whole size where the server declared it.
    if (file.no_space() && space->free <= kLowSpaceStopBytes)
      LowSpaceStop(task, space->free, std::max(size, file.declared_size()));  // counts it
    else
      pictures.failed_saves.fetch_add(1);
    PanelLine(task, kSaveFailed);
    return SaveOutcome::kNotSaved;
  }

  if (space->free < size) {
    if (space->free <= kLowSpaceStopBytes) {
      LowSpaceStop(task, space->free, size);
    } else {
      pictures.failed_saves.fetch_add(1);
      PanelLine(task, kSaveFailed);
    }
    return SaveOutcome::kNotSaved;
  }
  // The file that is no picture makes room only now that its picture has come.
  const bool replaced = replace_old && RemoveNotPicture(pictures, TaskFolder(pictures), picture.disk_category,
                                                        picture.disk_name, task.TakesModernPictures());
  if (!WritePictureFile(task, pictures.save_folder + "/", picture.category, picture.disk_name, file, size,
                        disk_bytes)) {
    // A stopped task (stopped by the user, or by the low-space stop, which counted its picture)
    // lost nothing here; everything else is a picture that could not be kept.
    if (!task.Stopped()) pictures.failed_saves.fetch_add(1);
    PanelLine(task, kSaveFailed);
    return SaveOutcome::kNotSaved;
  }
  if (replaced) {
    ConsoleAndNews(task, std::string(kReplacedNotPicture) + pictures.save_folder + "/" + picture.category + "/" +
                             picture.disk_name);
  }
  // Written as a file of its own: the first of its content, or a copy of one (kept, or where no
  // link could be made).
  if (first_file.empty() && !facts.sha256.empty()) pictures.by_content.emplace(facts.sha256, picture.disk_category + "/" + picture.disk_name);
  else pictures.duplicates.fetch_add(1);
  return CountSavedPicture(task, picture, facts, size);
}

// One try with its bookkeeping: whether the picture's server has failed it.
SaveOutcome TrySavePicture(CrawlTask& task, const RecordedPicture& picture, std::string& held) {
  std::string reason;
  const SaveOutcome outcome = SaveOnePicture(task, picture, held, reason);
  PictureState& pictures = task.Pictures();
  std::unique_lock save_lock(pictures.save_lock);
  if (outcome == SaveOutcome::kUnfetched) {
    pictures.unfetched[picture.url] = reason;
  } else if (outcome == SaveOutcome::kSaved || outcome == SaveOutcome::kAlreadySaved ||
             outcome == SaveOutcome::kFiltered || outcome == SaveOutcome::kDuplicate) {
    pictures.unfetched.erase(picture.url);
  }
  pictures.failed_fetches.store(static_cast<std::int32_t>(pictures.unfetched.size()));
  return outcome;
}

bool TriedThisRun(CrawlTask& task, const std::string& picture_url) {
  PictureState& pictures = task.Pictures();
  std::unique_lock save_lock(pictures.save_lock);
  return pictures.tried.contains(picture_url);
}

}  // namespace

std::optional<RecordedPicture> RecordPicture(CrawlTask& task, PageKeywords& keywords, const std::string& title,
                                             const std::string& picture_url, const PageEntry& entry) {
  if (task.Stopped()) return std::nullopt;
  ConsoleAndTrace(task, kSavingPictureAddress);
  if (task.EndTimeReached()) return std::nullopt;
  if (HasQuote(picture_url) || HasQuote(entry.root_url)) return std::nullopt;
  if (picture_url.size() > kMaxAddressBytes) {
    NoteSkippedAddress(task, picture_url, kMaxAddressBytes);
    return std::nullopt;
  }
  if (task.Records().PictureKnown(entry.root_url, picture_url)) return std::nullopt;
  if (task.Stopped()) return std::nullopt;
  // A picture its server failed is forgotten (ForgetPicture) so that a later run tries it again;
  // in this run it was asked for once, whichever page named it first.
  if (TriedThisRun(task, picture_url)) return std::nullopt;
  // Recorded before the first attempt. Nothing here waits for the outcome, so the row may be
  // committed with the next ones.
  task.Records().AddPicture(picture_url, entry.root_url, entry.url);
  task.ReportLostWrites();
  // The category reads the database: it is decided here, on the thread that records.
  RecordedPicture picture = NamePicture(task, keywords.CategoryOf(title), picture_url, entry.root_url);
  picture.page = entry.url;
  picture.title = title;
  return picture;
}

SaveOutcome SaveRecordedPicture(CrawlTask& task, const RecordedPicture& picture, std::string& held) {
  // A failed proxy is left behind inside the download; any other failure is the picture's own.
  TraceLine(task, kDownloadingAndSaving);
  const SaveOutcome outcome = TrySavePicture(task, picture, held);
  if (outcome == SaveOutcome::kSaved) {
    PanelLine(task, kPictureSaved);
  } else if (outcome == SaveOutcome::kAlreadySaved) {
    SayWithAddress(task, kPictureAlreadySaved, picture.url);
  }
  return outcome;
}

void ForgetPicture(CrawlTask& task, const RecordedPicture& picture) {
  task.Records().ForgetPicture(picture.root_url, picture.url);
  task.ReportLostWrites();
}

void StorePicture(CrawlTask& task, const std::string& title, const std::string& picture_url,
                  const PageEntry& entry) {
  PageKeywords keywords(task);
  const std::optional<RecordedPicture> picture = RecordPicture(task, keywords, title, picture_url, entry);
  if (!picture) return;
  std::string held;
  // Not seen after all: a later run tries it again.
  if (SaveRecordedPicture(task, *picture, held) == SaveOutcome::kUnfetched) ForgetPicture(task, *picture);
}

bool SavePicture(CrawlTask& task, const std::string& title, const std::string& picture_url) {
  std::string held;
  return TrySavePicture(task, NamePicture(task, CategoryOf(task, title), picture_url, {}), held) == SaveOutcome::kSaved;
}

bool DownloadPicture(CrawlTask& task, const std::string& picture_url, PictureFile& file) {
  std::string reason;
  switch (Download(task, picture_url, file, nullptr, reason)) {
    case DownloadOutcome::kComplete:
    case DownloadOutcome::kDiskRefused:
      return true;
    case DownloadOutcome::kUnfetched:
      file.Discard();
      SayWithAddress(task, std::string(kDownloadFailed) + ShownReason(reason), picture_url);
      return false;
    case DownloadOutcome::kOverCapacity:
    case DownloadOutcome::kStopped:
    case DownloadOutcome::kDisallowed:
    case DownloadOutcome::kFiltered:
      break;
  }
  file.Discard();
  return false;
}

bool WritePictureFile(CrawlTask& task, const std::string& folder_prefix, const std::string& category,
                      const std::string& disk_name, PictureFile& file, std::int64_t size, std::int64_t disk_bytes) {
  if (task.Stopped()) return false;
  ConsoleAndTrace(task, kSavingPicture);
  if (folder_prefix.empty() || size == 0) return false;
  // Keywords entered before such names were refused may still name another place.
  if (!CanNameFolder(category) || disk_name.empty()) return false;
  PictureState& pictures = task.Pictures();
  const int task_fd = TaskFolder(pictures);
  if (task_fd < 0) return false;
  // The category folder is made and opened inside the task folder itself, and a link found in
  // its place is never followed.
  const std::string disk_category = std::string(category);
  const int folder_fd = CategoryFolder(pictures, task_fd, disk_category, true);
  if (folder_fd < 0) {
    if (IsLinkAt(task_fd, disk_category)) {
      const std::string said = kFolderIsLink + folder_prefix + category;
      ConsoleAndPanel(task, said);
      AppendLogFile(said);
    }
    return false;
  }

  // Whatever holds the name already stays: placing the file never replaces anything.
  if (file.failed() || task.Stopped()) return false;

  const std::optional<FreeSpace> space =
      QueryFreeSpace(fs::path(pictures.folder_path) / disk_category, folder_fd, disk_bytes);
  if (!space) return false;
  if (space->available > size) return file.Place(folder_fd, disk_name);

  if (space->available <= kLowSpaceStopBytes) {
    LowSpaceStop(task, space->available, size);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The task has stopped already; a stop is never undone.
  }
  return false;
}

}  // namespace vantrel
