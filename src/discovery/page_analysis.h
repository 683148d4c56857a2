// The analysis of one fetched page: a function of the page's text, the entry it was queued under
// and the task's options that returns what the page holds. It records nothing, writes no log line,
// waits for nothing and reads no database, so it may run on any thread; the task records the
// findings afterwards, in the order of its pending list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/block_marker.h"
#include "text/page_entry.h"

namespace vantrel {

// The task's parameters the analysis reads, fixed for the run.
struct DiscoveryOptions {
  std::int32_t max_depth = 2;
  bool modern_pictures = false;    // also the picture forms of current pages
  bool use_block_markers = false;  // pictures only inside the block markers of the page's host
};

// An address one link pass found on the page, completed against the page's own address.
struct FoundLink {
  std::string url;
  // A picture address (a picture of the page, under the page's title), or a page link to queue
  // at `depth` (the page's depth + 1).
  bool picture = false;
  std::int32_t depth = 0;
};

// One text the picture pass scanned (the whole page, or one block of it) and the picture
// addresses in it, completed, in order. Its pictures are the page's only when the keyword filter
// takes `title`: the page's title for the page, the block's own for a block.
struct PictureScan {
  std::string title;
  std::vector<std::string> pictures;
};

// The link passes, in the order they run.
inline constexpr std::size_t kLinkPassCount = 5;

struct PageFindings {
  // False for a page that is not analysed: empty, or on another site than the task's start
  // address. Nothing else is set then.
  bool analysed = false;
  // The page's title, read once.
  std::string title;
  // What each link pass found, pass by pass (see LinkPass), in the order found. On a page at
  // the maximum depth the passes find picture links only.
  std::array<std::vector<FoundLink>, kLinkPassCount> passes;
  // The pages (and pictures) the page shows in its <frame> and <iframe> tags, recorded after
  // what the passes found.
  std::vector<FoundLink> frames;
  // The picture pass: one scan of the whole page, or in block mode one per block the markers of
  // the page's host enclose (none when `markers_readable` is false).
  std::vector<PictureScan> scans;
  // The style sheets the page links (completed; a task that takes modern pictures, outside
  // block mode): the task fetches each once per run and reads it with AnalyseStyleSheet.
  std::vector<std::string> style_sheets;
};

// Analyses `source`, the page queued under `entry`. `markers` are the block markers as they
// stood when the page was handed out (block mode only; `markers_readable` false when t_Block
// could not be read: nothing is then enclosed).
PageFindings AnalysePage(std::string_view source, const PageEntry& entry, const DiscoveryOptions& options,
                         const std::vector<BlockMarker>& markers = {}, bool markers_readable = true);

// What a style sheet holds: the picture addresses of its url(...) values outside comments (modern forms only),
// completed against the sheet's own address, and the sheets it imports (when `follow_imports`).
struct StyleSheetFindings {
  std::vector<std::string> pictures;
  std::vector<std::string> imports;
};
StyleSheetFindings AnalyseStyleSheet(std::string_view sheet, const std::string& sheet_url, bool follow_imports);

}  // namespace vantrel
