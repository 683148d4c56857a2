// The once-a-second tick that counts down the delayed tasks and moves each task whose start time
// has come to the waiting queue (after its start page answers), starting a task thread for it.
#pragma once

#include "app/task_host.h"

namespace vantrel {

// One tick: a countdown line per delayed task, and each due task whose start page answers moves
// to the waiting queue with a task thread. The fetches run as `mode` says: a window's timer runs
// them in the background. While the checks of an earlier tick (or its failure message) are still
// under way, a tick returns at once, so messages do not pile up when the site stays down.
void SchedulerTick(TaskHost& host, RunMode mode = RunMode::kWait);

}  // namespace vantrel
