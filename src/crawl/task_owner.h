// The window a running task reports to, as the task sees it: its clock, its messages, its run
// slots, its task list and its panels. The task host (app layer) implements it; every thread of a
// task calls it (the task thread, its fetch and picture threads). Every write the crawl
// makes to the task list goes through here, named by the task's id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crawl/task_state.h"

namespace vantrel {

class ConsoleSink;
class SlotCounter;
class TextPanel;

class TaskOwner {
 public:
  // Seconds since 1970 (tests replace the clock).
  virtual std::int64_t Now() const = 0;
  // Set once the program began to close: a task ends rather than waits.
  virtual bool ShuttingDown() const = 0;

  // Both post a message box: the window shows it and the calling thread goes on at once. No
  // thread of a task ever waits for the user to close a box.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void ShowMessageAsync(const std::string& text) = 0;
  // The console output tasks write to, opened when a task's console switch is on.
  virtual ConsoleSink& Console() = 0;
  virtual TextPanel& LogPanel() = 0;
  virtual TextPanel& UrlPanel() = 0;

  // The slots that bound the tasks running at once; a task gives its slot back when its run ends.
  virtual SlotCounter& RunSlots() = 0;

  // Whether the task list still has the task's entry.
  virtual bool HasTaskRow(TaskId task) const = 0;
  // Shows the status / the saved-picture count in that entry (nothing without one).
  virtual void ShowTaskStatus(TaskId task, TaskStatus status) = 0;
  virtual void ShowPictureCount(TaskId task, std::int32_t count) = 0;
  // Shows how a run ended: its end status, what it lost and, for a failed run, why.
  // A status left out keeps the one shown (a stopped task's).
  virtual void ShowTaskEnd(TaskId task, std::optional<TaskStatus> status, const TaskLossCounts& losses,
                           const std::string& note) = 0;

 protected:
  ~TaskOwner() = default;
};

}  // namespace vantrel
