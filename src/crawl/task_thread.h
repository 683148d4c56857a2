// The run of a task on its task thread (which the task host starts once the task holds a run
// slot): the task folder is made, then the task runs until the pending pages run out, the
// capacity is reached, the run time is over or the task is stopped.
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
