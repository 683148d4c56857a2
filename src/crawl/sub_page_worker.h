// The body of a sub-page worker thread: visits one pending page of a task (fetch, proxy switch on
// failure, analysis) while holding the task mutex, then gives its worker slot back.
#pragma once

#include "crawl/crawl_task.h"
#include "crawl/task_records.h"

namespace vantrel {

// Runs on its own thread with a worker slot already taken for it; gives that slot back and
// lowers the task's active workers exactly once on every path.
void SubPageWorker(CrawlTask& task, PageEntry entry);

}  // namespace vantrel
