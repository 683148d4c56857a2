// The commands on a task of the task list (pause, continue, delete), the rule for which of them a
// task offers, and whether closing the window must ask first. Tasks are named by their id in
// host.task_list; the front end maps its selected row to that id. Called on the front end's
// thread.
#pragma once

#include <functional>
#include <string>

#include "app/task_host.h"

namespace vantrel {

class DbSession;
class MessageSink;

// Which commands the task's context menu enables. Without a selected row the menu is not shown.
struct TaskMenuState {
  bool pause;
  bool resume;
  bool remove;
};
TaskMenuState MenuStateFor(TaskHost& host, TaskId id);

// Sets the task to paused and gives its run slot back.
void PauseTask(TaskHost& host, TaskId id);

// Continues a paused task on a thread of its own (owned by the host), because it may wait for a
// run slot. The live task is read now, when the command is given.
void ContinueTask(TaskHost& host, TaskId id);

// Deletes the task's entry (asking first, on the caller's thread; a running or paused task is named so),
// stops its task, takes a delayed record out of the delayed queue and deletes the task's
// database rows. The part after the question (a wait for a paused task to wake, the database)
// runs as `mode` says, and then `done` is called on that thread. False when nothing was started:
// no such task, the answer was No, or the same task is being deleted already.
bool DeleteTask(TaskHost& host, TaskId id, DbSession& window_session, RunMode mode = RunMode::kWait,
                std::function<void()> done = {});

// Deletes the rows of t_Picture and t_Url of a start address (bound parameters).
void DeleteTaskRecords(DbSession& window_session, const std::string& start_url, MessageSink& messages);

// True when closing the window must ask "仍有任务在执行，确定退出吗？" first.
bool ExitNeedsConfirmation(TaskHost& host);

}  // namespace vantrel
