// The rules the front ends apply to the values a user gives for the settings every task copies:
// the own proxy typed in (address and port) and the start delay and run-time limit. The settings
// window and the command line both call these, so both accept and refuse the same values and
// store the same fields. Plain functions of their arguments; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crawl/task_records.h"

namespace vantrel {

// A typed proxy after its checks: `proxy` is "a.b.c.d:port" with the numbers as numbers (no
// leading zeros) when `error` is empty; otherwise `error` is the message to show.
struct CheckedProxy {
  std::string proxy;
  std::string error;
};

// The own proxy's address ("a.b.c.d": four decimal fields of at most three digits, each 0-255, the
// first and the last not 0, since such an address names no host) and its port (one to five
// digits, not 0). The address is checked first, then the port: empty, then its digits.
CheckedProxy CheckTypedProxy(std::string_view address, std::string_view port);

// The start delays offered, in hours: 0 (at once), 1, and 3 to 48 in steps of 3.
bool IsOfferedStartDelay(std::int64_t hours);
// The run-time limits offered, in hours: 1, and 3 to 48 in steps of 3.
bool IsOfferedRunLimit(std::int64_t hours);

// TaskSettings::start_delay and TaskSettings::end_offset, in seconds.
struct TaskTimes {
  std::int64_t start_delay = 0;
  std::int64_t end_offset = 0;  // counted from the moment the task is added; 0: no limit
};

// The seconds for a start delay and a run-time limit (none: run to completion). The limit counts
// from the start, so the end offset is the delay plus the limit. Nothing for an hour count that is
// not offered.
std::optional<TaskTimes> TaskTimesFromHours(std::int64_t start_hours, std::optional<std::int64_t> run_hours);

// The moment a task added at `added_at` (seconds since 1970) starts, and the moment it is ended
// (0: never).
std::int64_t TaskStartTime(std::int64_t added_at, const TaskSettings& settings);
std::int64_t TaskEndTime(std::int64_t added_at, const TaskSettings& settings);

}  // namespace vantrel
