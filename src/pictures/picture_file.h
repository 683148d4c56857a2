// A picture's file in the task folder: its body on its way to disk, the name its address gives
// it (one name per address in a run), what an earlier run left in its place, and the free space
// of the disk it goes to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/picture_fetch.h"
#include "pictures/picture_state.h"

namespace vantrel {

// A picture body up to this size waits in memory for its one write.
inline constexpr std::size_t kHeldPictureBytes = 1 << 20;
// At or below this many free bytes, a picture that does not fit stops its task.
inline constexpr std::int64_t kLowSpaceStopBytes = 104857600;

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
  // Writes the start held in memory to the body's file (Place does it too, when not done
  // before); false when the disk refused it (failed() tells from then on).
  bool WriteHeld();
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
  // Records a refused write (errno tells why).
  void NoteFailure();
  int folder_fd_ = -1;
  std::string* held_ = nullptr;
  int fd_ = -1;
  std::string temp_name_;  // empty for an unnamed file
  std::int64_t size_ = 0;
  std::int64_t declared_ = 0;
  bool failed_ = false;
  bool no_space_ = false;
};

// The file name of a picture: the safe form of its address path ("_" for each separator, so it
// starts with "_"), with ".jpg" added when it has no three- or four-byte extension. Nothing for
// a name of five bytes or less, which is never written. Where this run gave the name to another
// address already, or where it is longer than a file name may be, the picture's file gets
// "~" and a few hexadecimal digits derived from its whole address before the extension, so two
// addresses never share a file and an address gets the same name in every run.
std::optional<std::string> PictureFileName(const std::string& picture_url);

// The name on disk (UTF-8) of the picture at `address` in `disk_category`: `name` (what its
// address gives), unless this run gave that name to another address (`names_given`, keyed
// "category/name") or it is too long; then the name with a suffix from the whole address.
// Remembers the name given.
std::string GivePictureName(std::unordered_map<std::string, std::string>& names_given,
                            const std::string& disk_category, const std::string& name, const std::string& address);

// The category folder `disk_category` of the task folder `task_fd`, opened without following a
// link (made first when `make`) and kept open for the run in `pictures`; -1 when it is missing
// (or cannot be made) or a link. Each use looks whether the name still leads to the folder
// opened, so a folder removed, moved or replaced meanwhile is looked for afresh. Under the
// picture-save lock.
int CategoryFolder(PictureState& pictures, int task_fd, const std::string& disk_category, bool make);

// What is at `disk_name` in that category folder, without following a link (nothing when the
// category is no real folder). A file is a picture only when its first bytes are a picture
// format's (an SVG document counts when `svg`); a file left there with anything else (a page, a
// cut-off body, an empty file) is kNotPicture. Under the picture-save lock.
enum class InPlace { kNothing, kPicture, kNotPicture, kOther };
InPlace WhatIsInPlace(PictureState& pictures, int task_fd, const std::string& disk_category,
                      const std::string& disk_name, bool svg = false);

// Removes the file at `disk_name` in that category folder when it is still a file that is no
// picture (see WhatIsInPlace), so that a picture fetched again can take its name; true when it
// was removed. Under the picture-save lock.
bool RemoveNotPicture(PictureState& pictures, int task_fd, const std::string& disk_category,
                      const std::string& disk_name, bool svg);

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

// The free space of the folder `fd` (or, without one, of `folder`), with `held` bytes counted as
// free: they belong to the picture being saved, whose body is on the disk already. Far above the
// low-space limit a reading of the same folder up to a second old may answer; near the limit,
// and after a picture's write found the disk full, the answer is read afresh.
std::optional<FreeSpace> QueryFreeSpace(const std::filesystem::path& folder, int fd, std::int64_t held);

}  // namespace vantrel
