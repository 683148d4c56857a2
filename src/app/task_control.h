// The commands on a row of the task list (pause, continue, delete), the rule for which of them a
// row offers, and whether closing the window must ask first. Rows are indexes into
// host.task_list; the front end passes its first selected row.
#pragma once

#include <string>

namespace vantrel {

class TaskHost;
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

// Deletes the row (asking first when its task is running or paused), stops its task, takes a
// delayed record out of the delayed queue and deletes the task's database rows.
void DeleteTask(TaskHost& host, int row, DbSession& window_session);

// Wakes a paused task so that it can wind down after a delete; takes no run slot.
void ResumeForDelete(TaskHost& host, int row);

// Deletes the rows of t_Picture and t_Url of a start address (bound parameters).
void DeleteTaskRecords(DbSession& window_session, const std::string& start_url, MessageSink& messages);

// True when closing the window must ask "仍有任务在执行，确定退出吗？" first.
bool ExitNeedsConfirmation(TaskHost& host);

}  // namespace vantrel
