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
  kStopped,   // stopped: run time over, or the disk full
  kFinished,  // every page visited, or the capacity reached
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
