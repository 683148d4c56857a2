// What the page analysis asks of the task it analyses for, and where it reports what it finds.
// The running task (crawl layer) implements it; the analysis runs on the task thread, one page at
// a time, in the order the pages were found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/block_marker.h"
#include "text/page_entry.h"

namespace vantrel {

class TaskLog;

// The task's parameters the analysis reads, fixed for the run.
struct DiscoveryOptions {
  std::int32_t max_depth = 2;
  bool modern_pictures = false;    // also the picture forms of current pages
  bool use_block_markers = false;  // pictures only inside the block markers of the page's host
};

class DiscoveryOwner {
 public:
  virtual const DiscoveryOptions& Options() const = 0;
  // The analysis ends early once the task is stopped.
  virtual bool Stopped() const = 0;
  // Whether the task's end time has come (a page is then not analysed).
  virtual bool EndTimeReached() const = 0;
  // A paused task waits here; called before each line on the log panel.
  virtual void WaitWhilePaused() = 0;
  virtual TaskLog& Log() = 0;
  // Whether pictures of a page with this title are wanted (the task's keyword filter).
  virtual bool WantsPicturesOf(const std::string& title) = 0;
  // The block markers as they stand now; raises DbError when they cannot be read.
  virtual std::vector<BlockMarker> BlockMarkers() = 0;
  // A page link found on a page, completed; `child` describes it (its parent, depth, site).
  virtual void FoundPageLink(const std::string& url, const PageEntry& child) = 0;
  // A picture found on the page `entry`, completed; `title` is the text's title.
  virtual void FoundPicture(const std::string& title, const std::string& url, const PageEntry& entry) = 0;
  // The text of a style sheet a page links (completed address), fetched once per task: false,
  // with `text` left empty, for a sheet off the task's site, one asked for before in this task,
  // or one that could not be read.
  virtual bool FetchStyleSheet(const std::string& url, std::string& text) = 0;

 protected:
  ~DiscoveryOwner() = default;
};

}  // namespace vantrel
