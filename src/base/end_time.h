// The one end-time rule of a task: a task with an end time (0: none) is over once the clock has
// reached it. Every check of the run (the task loop, page analysis, sub-page recording, picture
// saving) asks this.
#pragma once

#include <cstdint>

namespace vantrel {

inline bool EndTimeReached(std::int64_t end_time, std::int64_t now) { return end_time != 0 && now >= end_time; }

}  // namespace vantrel
