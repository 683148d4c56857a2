// The recording of one analysed page, on the task thread, in the order of the pending list: its
// page links become t_Url rows and pending pages, its pictures t_Picture rows with their category
// and file name (then downloads), with the console and log lines of each step.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "discovery/page_analysis.h"
#include "store/block_marker.h"
#include "text/page_entry.h"

namespace vantrel {

class CrawlTask;

// Records the findings of the page queued under `entry` (served from entry.served_from when
// redirects led elsewhere). Nothing for a page the analysis passed over, once the task's time
// is up, or once it is stopped; a stop ends the recording between two addresses.
void RecordFindings(CrawlTask& task, const PageFindings& findings, const PageEntry& entry);

// The block markers the analysis of the next pages reads, as the database holds them now (block
// mode only; `readable` false when t_Block could not be read).
struct MarkerSnapshot {
  std::vector<BlockMarker> markers;
  bool readable = true;
};
std::shared_ptr<const MarkerSnapshot> ReadMarkers(CrawlTask& task);

// Analyses `source`, the page queued under `entry`, here and records what it holds: for the
// start page, which the task thread reads itself.
void CollectUrls(CrawlTask& task, std::string_view source, const PageEntry& entry);

}  // namespace vantrel
