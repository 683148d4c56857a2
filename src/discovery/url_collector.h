// The analysis of one fetched page: the link passes and then the picture pass. Everything found reaches the task as found page links and found pictures;
// the caller gets nothing back.
#pragma once

#include <string>

#include "discovery/discovery_owner.h"
#include "text/page_entry.h"

namespace vantrel {

// Analyses `source`, the page queued under `entry` whose own address `parts` splits. Skips the
// page without a log line when the source is empty, the task's time is up, the task is stopped,
// or the page's host is not on the site of the task's start address. On a page at the maximum
// depth the link passes hand on picture links only.
void CollectUrls(DiscoveryOwner& task, const std::string& source, const PageEntry& entry,
                 const UrlParts& parts);

}  // namespace vantrel
