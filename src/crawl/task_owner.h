// The window a running task reports to, as the task sees it: its clock, its messages, its run
// slots, its task list and its panels. The task host (app layer) implements it; every thread of a
// task calls it (the task thread, its sub-page workers, the picture store). Every write the crawl
// makes to the task list goes through here, named by the task's start address.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

class ConsoleSink;
class SlotCounter;
class TextPanel;

// What the crawl shows in a task's status column.
enum class RunStatus { kRunning, kStopped, kFinished };

class TaskOwner {
 public:
  // Seconds since 1970 (tests replace the clock).
  virtual std::int64_t Now() const = 0;
  // Set once the program began to close: a task ends rather than waits.
  virtual bool ShuttingDown() const = 0;

  // Shows a message and waits until it is closed.
  virtual void ShowMessage(const std::string& text) = 0;
  // Shows a message on a thread of its own; the caller goes on at once.
  virtual void ShowMessageAsync(const std::string& text) = 0;
  // The console output tasks write to, opened when a task's console switch is on.
  virtual ConsoleSink& Console() = 0;
  virtual TextPanel& LogPanel() = 0;
  virtual TextPanel& UrlPanel() = 0;

  // The slots that bound the tasks running at once; a task gives its slot back when its run ends.
  virtual SlotCounter& RunSlots() = 0;

  // Whether the task list still has a row for the task with this start address.
  virtual bool HasTaskRow(const std::string& root_url) const = 0;
  // Shows the run status / the saved-picture count in that row (nothing without a row).
  virtual void ShowTaskStatus(const std::string& root_url, RunStatus status) = 0;
  virtual void ShowPictureCount(const std::string& root_url, std::int32_t count) = 0;

 protected:
  ~TaskOwner() = default;
};

}  // namespace vantrel
