// The recording of sub-page addresses for a running task: the page links the analysis of a page
// found, and the start page itself.
#pragma once

#include <string>

#include "text/page_entry.h"

namespace vantrel {

class CrawlTask;

// Records `sub_url`, found as a child described by `entry`, for the task: off-site addresses
// queue a placeholder entry with an empty URL (workers skip it) and touch no table; an on-site
// address new to the task gets its t_Url row and then its place at the end of the pending-page
// list. Never reports a failure. Runs on the thread that records pages (see CrawlTask::Records).
void RecordSubUrl(CrawlTask& task, const std::string& sub_url, PageEntry entry);

// Records the start address (the seed entry, depth 1) in t_Url. The start page is analysed
// by the task thread itself from the copy fetched when the task was added or came due, so it is
// not queued: a worker would only fetch and analyse it a second time.
void RecordStartPage(CrawlTask& task, const PageEntry& seed);

// Records the address a page was served from when redirects led away from its own
// (entry.served_from; nothing when that is empty), with the page's depth, so that a link naming
// that address later is known and not fetched again. Nothing is queued.
void RecordServedAddress(CrawlTask& task, const PageEntry& entry);

}  // namespace vantrel
