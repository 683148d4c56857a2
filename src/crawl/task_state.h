// The typed state of a task as the task list and the crawl keep it: its status, why its run
// ended, how it reaches the sites, and the id the task list gives it. Front ends turn these into
// their texts; the core only compares them.
#pragma once

#include <cstdint>

namespace vantrel {

// Where a task stands, as its row shows it.
enum class TaskStatus {
  kWaiting,   // added, waiting for its start time or for a run slot
  kRunning,   // its run holds a slot and crawls
  kPaused,    // paused by the user; its run slot is given back
  kStopped,   // stopped: the disk full, every proxy failed, or stopped by the program
  kFinished,  // every page visited, and every page and picture found was fetched and kept
  kPartial,   // every page visited, but some pages or pictures were lost (here or at the server)
  kFailed,    // nothing saved, and pictures were lost here (the folder, the disk, the database)
  kCapacityReached,  // ended by its capacity: the pictures saved filled it
  kTimeUp,           // ended by its run time
};

// Whether a task in this status has ended its run for good (a paused task has not).
inline bool IsEndStatus(TaskStatus status) {
  return status != TaskStatus::kWaiting && status != TaskStatus::kRunning && status != TaskStatus::kPaused;
}

// What a task's run lost so far: pictures that could not be saved and database writes that
// failed on this machine, and pages and pictures their servers did not give after the tries.
struct TaskLossCounts {
  std::int64_t failed_saves = 0;
  std::int64_t failed_records = 0;
  std::int64_t unfetched_pages = 0;
  std::int64_t unfetched_pictures = 0;

  std::int64_t Local() const { return failed_saves + failed_records; }
  std::int64_t Remote() const { return unfetched_pages + unfetched_pictures; }
  bool Any() const { return Local() != 0 || Remote() != 0; }
  bool operator==(const TaskLossCounts&) const = default;
};

// Why a task's run left its loop.
enum class EndReason : std::int32_t {
  kNone,       // still running, or the page list ran empty / the task was stopped
  kTimeOver,   // its end time came
  kCapacity,   // the bytes saved reached its capacity
};

// How a task's page fetches reach the sites.
enum class ProxyMode : std::int32_t {
  kNone,      // directly
  kFromList,  // through the proxies of the proxy list, switching on failure
  kTypedIn,   // through the one proxy typed into the settings
};

// A task's id in the task list: given when the task is added, never reused while the program
// runs. 0 names no task.
using TaskId = std::int64_t;

}  // namespace vantrel
