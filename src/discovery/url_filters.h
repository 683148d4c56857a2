// The small decisions every link and picture pass relies on: which addresses are pages worth
// visiting, which are pictures, and the recording of a sub-page address once per task (a row of
// t_Url, then the task's pending-page list). Texts are GBK; lengths are bytes; every test is
// exact and case-sensitive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crawl/crawl_task.h"
#include "crawl/task_records.h"

namespace vantrel {

// Longest sub-page address that is recorded (the width of t_Url.Url).
inline constexpr std::size_t kMaxSubUrlBytes = 100;

// False for an address that names a script (".js" anywhere, so .jsp and .json too) or a style
// sheet (".css" at its last "."); true otherwise, also for an address without any ".".
bool IsPageLink(std::string_view address);

// True when the address ends in ".jpg", ".bmp", ".gif", ".png", ".tiff", ".jpeg" or ".ico",
// counted from its last "." (which may not be the first byte), and holds neither ".js" nor "=".
bool IsPictureUrl(std::string_view address);

// The test of a task that takes modern pictures: also ".webp", ".avif" and ".svg", every
// extension without regard to letter case, and read from the path before any "?" or "#" (so
// "thumb.jpg?w=640&h=480" is a picture). Script addresses are still refused.
bool IsModernPictureUrl(std::string_view address);

// The picture test the task asked for.
inline bool IsPictureFor(const CrawlTask& task, std::string_view address) {
  return task.modern_pictures ? IsModernPictureUrl(address) : IsPictureUrl(address);
}

// The site key of a task: its site domain from the first "." on (the dot included), or the
// whole domain when it has no ".". A sub-URL is on the site when the key occurs in it after its
// first byte.
std::string SiteKeyOf(const std::string& site_domain);

// Records `sub_url`, found as a child described by `entry`, for the task: off-site addresses
// queue a placeholder entry with an empty URL (workers skip it) and touch no table; an on-site
// address new to the task gets its t_Url row and then its place at the end of the pending-page
// list. Never reports a failure.
void RecordSubUrl(CrawlTask& task, const std::string& sub_url, PageEntry entry);

// The current time as the task sees it (the host's clock, or the system clock without a host).
std::int64_t TaskNow(const CrawlTask& task);

}  // namespace vantrel
