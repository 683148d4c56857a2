// The analysis of one fetched page: the link passes (below the task's maximum depth) and then
// the picture pass. Everything found reaches the task as found page links and found pictures;
// the caller gets nothing back.
#pragma once

#include <string>

#include "discovery/discovery_owner.h"
#include "text/page_entry.h"

namespace vantrel {

// The page key of a host: the host from its first "." on (the dot included), the whole host when
// it has no ".", empty for an empty host.
std::string PageKeyOf(const std::string& host);

// Analyses `source`, the page queued under `entry` whose own address `parts` splits. Skips the
// page without a log line when the source is empty, the task's time is up, the task is stopped,
// or the page does not lie under the page key (the start page: its URL holds the key; any other
// page: its parent URL and its URL hold it).
void CollectUrls(DiscoveryOwner& task, const std::string& source, const PageEntry& entry,
                 const UrlParts& parts);

}  // namespace vantrel
