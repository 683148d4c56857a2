// The pages of a running task after the start page: fetched and analysed on the task's fetch
// threads, several at once, and recorded by the task thread one after another in the order of the
// pending list.
#pragma once

#include <cstdint>

#include "crawl/crawl_task.h"
#include "crawl/page_recording.h"
#include "crawl/task_records.h"

namespace vantrel {

// Takes pages from the head of the pending list and hands them to the fetch threads while the
// task has room for more pages in flight. Pages that are never fetched (off-site placeholders,
// pages past the depth) are passed over. True when at least one page is in flight afterwards.
bool HandOutPages(CrawlTask& task);

// On a fetch thread: fetches the page of `turn` (moving to the next proxy when the proxy failed),
// analyses it (with `markers` in block mode) and leaves the findings for the task thread. A paused
// task begins no fetch until it continues.
void FetchSubPage(CrawlTask& task, std::uint64_t turn, PageEntry entry, const MarkerSnapshot& markers);

// On the task thread, in turn: counts and logs a page that could not be fetched, records the
// address it was served from, and records what the page holds (its links and pictures).
void RecordFetchedPage(CrawlTask& task, FetchedPage& page);

}  // namespace vantrel
