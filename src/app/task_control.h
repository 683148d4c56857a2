// The commands on a row of the task list (pause, continue, delete), the rule for which of them a
// row offers, and whether closing the window must ask first. Rows are indexes into
// host.task_list; the front end passes its first selected row.
#pragma once

#include <functional>
#include <string>

#include "app/task_host.h"

namespace vantrel {

class DbSession;
class MessageSink;

// Which commands the row's context menu enables. Without a selected row the menu is not shown.
struct TaskMenuState {
  bool pause;
  bool resume;
  bool remove;
};
TaskMenuState MenuStateForRow(TaskHost& host, int row);

// Sets the row to paused and gives the task's run slot back.
void PauseTask(TaskHost& host, int row);

// Continues a paused task on a thread of its own (owned by the host), because it may wait for a
// run slot. The row's task is read now, when the command is given.
void ContinueTask(TaskHost& host, int row);

// Deletes the row (asking first, on the caller's thread, when its task is running or paused),
// stops its task, takes a delayed record out of the delayed queue and deletes the task's
// database rows. The part after the question (a wait for a paused task to wake, the database)
// runs as `mode` says, and then `done` is called on that thread. False when nothing was started:
// no such row, the answer was No, or the same task is being deleted already.
bool DeleteTask(TaskHost& host, int row, DbSession& window_session, RunMode mode = RunMode::kWait,
                std::function<void()> done = {});

// Deletes the rows of t_Picture and t_Url of a start address (bound parameters).
void DeleteTaskRecords(DbSession& window_session, const std::string& start_url, MessageSink& messages);

// True when closing the window must ask "仍有任务在执行，确定退出吗？" first.
bool ExitNeedsConfirmation(TaskHost& host);

}  // namespace vantrel
