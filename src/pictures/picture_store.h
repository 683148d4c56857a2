// The picture store: records each picture address once per task, downloads the picture and
// writes it into the task's folder, inside the folder of its keyword category. It keeps the
// task's byte and picture counters (PictureState), has the picture count shown in the task list,
// and watches the stop flag, the end time, the capacity and the free disk space. Everything it
// needs of the task it asks through PictureOwner.
//
// Recording runs on the thread that analyses pages (the task thread); downloads and saves run on
// the task's picture threads, several at once. Lock order: the picture-save lock, then the proxy
// switch lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/picture_fetch.h"
#include "pictures/picture_owner.h"
#include "text/page_entry.h"

namespace vantrel {

// Records the picture at `picture_url` (found on the page `entry.url` of the task
// `entry.root_url`, whose title is `title`) unless the task knows it already, then downloads and
// saves it, switching proxies and retrying while the task has a proxy and the save fails.
// A picture whose file is in place already (an earlier run saved it) is not fetched again and
// counts as already saved. A picture its server did not give (a status other than 200, a
// time-out, a reset, a body cut short or too large, a body that is no picture) is logged with
// its reason and address, counted as unfetched and forgotten again, so that a later page of the
// run (a few times at most) or a later run tries it anew.
void StorePicture(PictureOwner& task, const std::string& title, const std::string& picture_url,
                  const PageEntry& entry);

// A picture recorded for the task and waiting for its download: its address, the start address
// of its task, and the category and file name it got when it was recorded, in the order the
// pages were analysed, so that they do not depend on which download ends first.
struct RecordedPicture {
  std::string url;
  std::string root_url;
  std::string category;       // as the task names it
  std::string disk_category;  // the category folder on disk
  std::string disk_name;      // the file name on disk; empty: the picture has no place to go
  bool has_name = false;      // its address gives a file name at all
};

// How one try at a picture ended.
enum class SaveOutcome {
  kSaved,         // written and counted
  kAlreadySaved,  // its file is in place from an earlier run: not fetched again
  kUnfetched,     // its server did not give a picture (the reason is logged with the address)
  kNotSaved,      // anything else: a local loss (counted where it happened), a stop, the run's end
};

// StorePicture in its two halves, for a task that downloads several pictures at once while it
// goes on analysing. RecordPicture is the half that must run in page order, on the thread that
// records (it uses the task's session): the t_Picture row, the try counted, the category and the
// file name. Nothing when the picture is not to be fetched (known, tried enough, too long, ...).
std::optional<RecordedPicture> RecordPicture(PictureOwner& task, const std::string& title,
                                             const std::string& picture_url, const PageEntry& entry);
// The download and the save, with their panel lines; any thread, several at once. `held` is the
// calling thread's buffer for picture starts, kept from one picture to the next. After
// kUnfetched the recording thread calls ForgetPicture.
SaveOutcome SaveRecordedPicture(PictureOwner& task, const RecordedPicture& picture, std::string& held);
// Takes back the t_Picture row of a picture its server did not give, so that a later page of the
// run (a few times at most) or a later run tries it anew. On the recording thread.
void ForgetPicture(PictureOwner& task, const RecordedPicture& picture);

// Downloads and writes one picture within the task's capacity, end time and the free disk
// space; true when the file has been written and counted. No picture is begun once the task's
// bytes have reached its capacity, so a run goes past it by one picture at most.
bool SavePicture(PictureOwner& task, const std::string& title, const std::string& picture_url);

// A picture on its way to disk. The body goes, as it arrives, into a file in the task folder
// that has no name (or, where the file system has no unnamed files, a hidden temporary one) and
// gets the picture's name only once complete, so memory does not grow with the picture and a
// partial picture never carries a picture's name. The first kHeldPictureBytes are held in memory
// and written in one piece, so the many small pictures of a crawl cost one write each. Without
// a folder the body is only counted. Whatever has not been placed is gone when the object is.
class PictureFile : public PictureBodySink {
 public:
  PictureFile() = default;
  // `folder_fd` (borrowed) is the folder that holds the body until it is placed; `held`
  // (borrowed, emptied here) holds its start, and keeps its memory for the next picture.
  PictureFile(int folder_fd, std::string* held) : folder_fd_(folder_fd), held_(held) {
    if (held_ != nullptr) held_->clear();
  }
  ~PictureFile() override { Discard(); }
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  // Adds bytes to the body; false when the disk refused them (failed() tells from then on).
  bool Append(const char* bytes, std::size_t length) override;
  std::int64_t size() const override { return size_; }
  // The length the server declared (0: none), which a body cut short by a full disk still has.
  void SetDeclaredSize(std::int64_t size) override { declared_ = size; }
  std::int64_t declared_size() const { return declared_; }
  bool failed() const { return failed_; }
  bool no_space() const { return no_space_; }
  // Bytes the body already takes on the disk (0 without a file).
  std::int64_t DiskBytes() const;
  // Gives the body the name `name` inside `target_fd`, never replacing anything there; the body
  // is gone afterwards whether or not it was placed.
  bool Place(int target_fd, const std::string& name);
  void Discard();
  // Drops the body taken so far, so the download can start over; false after a disk failure.
  bool Restart() override {
    if (failed_) return false;
    Discard();
    size_ = 0;
    declared_ = 0;
    return true;
  }

 private:
  bool Open();
  bool WriteHeld();
  int folder_fd_ = -1;
  std::string* held_ = nullptr;
  int fd_ = -1;
  std::string temp_name_;  // empty for an unnamed file
  std::int64_t size_ = 0;
  std::int64_t declared_ = 0;
  bool failed_ = false;
  bool no_space_ = false;
};

// Fetches the picture into `file`. False, with "图片下载失败！", its reason and the address on the
// panel, the console and in the log file, when the server did not give a picture (see
// StorePicture); false, silently, when the task is stopped meanwhile. A body the disk refused
// ends the transfer with true and file.failed() set.
bool DownloadPicture(PictureOwner& task, const std::string& picture_url, PictureFile& file);

// Gives the downloaded picture `file` (of `size` bytes) the name `disk_name` (UTF-8) in the
// folder of `category` inside the task folder (`folder_prefix` names the task folder in
// messages). The category folder is made and opened inside the task folder without following a
// link. Never replaces an existing file; false when nothing was written.
bool WritePictureFile(PictureOwner& task, const std::string& folder_prefix, const std::string& category,
                      const std::string& disk_name, PictureFile& file, std::int64_t size);

// The file name of a picture: the safe form of its address path ("_" for each separator, so it
// starts with "_"), with ".jpg" added when it has no three- or four-byte extension. Nothing for
// a name of five bytes or less, which is never written. Where this run gave the name to another
// address already, or where it is longer than a file name may be, the picture's file gets
// "~" and a few hexadecimal digits derived from its whole address before the extension, so two
// addresses never share a file and an address gets the same name in every run.
std::optional<std::string> PictureFileName(const std::string& picture_url);

// The free space of the file system that holds a folder (a file-system path): `free` is every
// free byte, `available` what this process may use, both as the picture being saved found them
// (what its own body already takes counts as free). Nothing when the query fails.
struct FreeSpace {
  std::int64_t free = 0;
  std::int64_t available = 0;
};
using FreeSpaceQuery = std::function<std::optional<FreeSpace>(const std::filesystem::path& folder)>;

// Replaces the free-space query (an empty function restores the file system's own figures);
// lets tests show a nearly full disk.
void SetFreeSpaceQuery(FreeSpaceQuery query);

// A picture body up to this size waits in memory for its one write.
inline constexpr std::size_t kHeldPictureBytes = 1 << 20;
// At or below this many free bytes, a picture that does not fit stops its task.
inline constexpr std::int64_t kLowSpaceStopBytes = 104857600;
// Replaces the limits of later downloads (tests shorten them); PictureTimeLimits{} restores them.
void SetPictureTimeLimits(const PictureTimeLimits& limits);

}  // namespace vantrel
