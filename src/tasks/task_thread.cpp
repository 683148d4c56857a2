#include "tasks/task_thread.h"

#include "tasks/task_host.h"

namespace vantrel {

void TaskHost::StartTaskThread() {
  StartOwnedThread([this] { TaskThreadProc(*this); });
}

// The task thread's body is filled in with the run itself; until then a started thread leaves the
// queue as it is.
void TaskThreadProc(TaskHost&) {}

bool PrepareSaveFolder(CrawlTask&) { return false; }

void RunTask(CrawlTask&) {}

}  // namespace vantrel
