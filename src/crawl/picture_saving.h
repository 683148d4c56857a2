// The pictures of a running task: each picture address recorded once per task, the picture
// downloaded and written into the task's folder, inside the folder of its keyword category. It
// keeps the task's byte and picture counters (PictureState), has the picture count shown in the
// task list, and watches the stop flag, the end time, the capacity and the free disk space.
//
// Recording runs on the thread that records pages (the task thread); downloads and saves run on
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
#include "pictures/picture_file.h"
#include "pictures/picture_state.h"
#include "text/page_entry.h"

namespace vantrel {

class CrawlTask;
class PageKeywords;

// Records the picture at `picture_url` (found on the page `entry.url` of the task
// `entry.root_url`, whose title is `title`) unless the task knows it already, then downloads and
// saves it, switching proxies and retrying while the task has a proxy and the save fails.
// A picture whose file is in place already (an earlier run saved it) is not fetched again and
// counts as already saved; a file there that is no picture (by its first bytes) is replaced by
// the picture fetched anew, and the log names it. A picture its server did not give (a status other than 200, a
// time-out, a reset, a body cut short or too large, a body that is no picture) is logged with
// its reason and address, counted as unfetched and forgotten again, so that a later run tries it
// anew; in this run it is asked for once (with its transfer's retries), however many pages name it.
void StorePicture(CrawlTask& task, const std::string& title, const std::string& picture_url,
                  const PageEntry& entry);

// A picture recorded for the task and waiting for its download: its address, the start address
// of its task, and the category and file name it got when it was recorded, in the order the
// pages were recorded, so that they do not depend on which download ends first.
struct RecordedPicture {
  std::string url;
  std::string root_url;
  std::string category;       // as the task names it
  std::string disk_category;  // the category folder on disk
  std::string disk_name;      // the file name on disk; empty: the picture has no place to go
  bool has_name = false;      // its address gives a file name at all
  std::string page;           // the page that named it, and that page's title (for the index)
  std::string title;
};

// How one try at a picture ended.
enum class SaveOutcome {
  kSaved,         // written and counted
  kAlreadySaved,  // its file (a picture) is in place from an earlier run: not fetched again
  kUnfetched,     // its server did not give a picture (the reason is logged with the address)
  kFiltered,      // smaller than the task's size filters: not kept, no loss
  kDuplicate,     // its content is saved already in the task and the rules skip it: no loss
  kNotSaved,      // anything else: a local loss (counted where it happened), a stop, the run's end
};

// StorePicture in its two halves, for a task that downloads several pictures at once while it
// goes on recording. RecordPicture is the half that must run in page order, on the thread that
// records (it uses the task's session): the t_Picture row, the try counted, the category and the
// file name. Nothing when the picture is not to be fetched (known, tried enough, too long, ...).
// The category comes from `keywords` (the page's), by `title`.
std::optional<RecordedPicture> RecordPicture(CrawlTask& task, PageKeywords& keywords, const std::string& title,
                                             const std::string& picture_url, const PageEntry& entry);
// The download and the save, with their panel lines; any thread, several at once. `held` is the
// calling thread's buffer for picture starts, kept from one picture to the next. After
// kUnfetched the recording thread calls ForgetPicture.
SaveOutcome SaveRecordedPicture(CrawlTask& task, const RecordedPicture& picture, std::string& held);
// Takes back the t_Picture row of a picture its server did not give, so that a later page of the
// run (a few times at most) or a later run tries it anew. On the recording thread.
void ForgetPicture(CrawlTask& task, const RecordedPicture& picture);

// Downloads and writes one picture within the task's capacity, end time and the free disk
// space; true when the file has been written and counted. The pictures in flight hold room in
// the capacity (a declared length before the body is written, else the bytes so far); a picture
// that would pass it is ended, not saved and not counted as a failure, and the capacity is then
// reached: the task's folder never holds more than its capacity.
bool SavePicture(CrawlTask& task, const std::string& title, const std::string& picture_url);


// Fetches the picture into `file`. False, with "图片下载失败！", its reason and the address on the
// panel, the console and in the log file, when the server did not give a picture (see
// StorePicture); false, silently, when the task is stopped meanwhile. A body the disk refused
// ends the transfer with true and file.failed() set.
bool DownloadPicture(CrawlTask& task, const std::string& picture_url, PictureFile& file);

// Gives the downloaded picture `file` (of `size` bytes) the name `disk_name` (UTF-8) in the
// folder of `category` inside the task folder (`folder_prefix` names the task folder in
// messages). The category folder is made and opened inside the task folder without following a
// link (and kept open for the run). Never replaces an existing file; false when nothing was
// written. `disk_bytes` are what the body takes on the disk already (counted as free). Under the
// picture-save lock.
bool WritePictureFile(CrawlTask& task, const std::string& folder_prefix, const std::string& category,
                      const std::string& disk_name, PictureFile& file, std::int64_t size, std::int64_t disk_bytes);



// Replaces the limits of later downloads (tests shorten them); PictureTimeLimits{} restores them.
void SetPictureTimeLimits(const PictureTimeLimits& limits);

}  // namespace vantrel
