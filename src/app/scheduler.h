// The once-a-second tick that counts down the delayed tasks and moves each task whose start time
// has come to the waiting queue (after its start page answers), starting a task thread for it.
#pragma once

namespace vantrel {

class TaskHost;

// One tick. While the failure message of an earlier tick is still open, a tick returns at once,
// so messages do not pile up when the site stays down.
void SchedulerTick(TaskHost& host);

}  // namespace vantrel
