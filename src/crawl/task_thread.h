// The task thread: it waits for a run slot, takes the head of the waiting queue, builds the
// CrawlTask and runs it until the pending pages run out, the capacity is reached, the run time is
// over or the task is stopped. TaskThreadProc itself is declared in task_host.h.
#pragma once

#include "crawl/crawl_task.h"

namespace vantrel {

// Makes the task's picture folder (the save folder joined with the start address made safe as a
// file name). On failure the message is shown without waiting and the task goes on.
bool PrepareSaveFolder(CrawlTask& task);

// Runs the task from its start page fetch to its final status; returns when the run is over and
// every worker thread of the task has been joined. The task object stays valid.
void RunTask(CrawlTask& task);

}  // namespace vantrel
