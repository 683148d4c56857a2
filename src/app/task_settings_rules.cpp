/*
 * Turns typed proxy text and chosen hour counts into the values task settings hold, or refuses
 * them. The proxy check parses the address field by field, then the port, and rebuilds the text
 * from the parsed numbers. The hour rules guard the conversion to offsets in seconds, which the
 * last two functions add to the moment a task is added. Nothing here keeps state between calls.
 */
#include "app/task_settings_rules.h"

#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kBadAddress[] = "设置IP地址无效！";
constexpr char kEmptyPort[] = "端口号不能为空！";
constexpr char kBadPort[] = "非法端口号！";

constexpr std::int64_t kHour = 3600;

// A number of one to `max_digits` decimal digits, nothing else.
std::optional<int> DigitsValue(std::string_view text, std::size_t max_digits) {
  // Empty text is refused here, or it would read as 0; the callers' caps of three and five digits
  // keep the sum below within an int.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

CheckedProxy CheckTypedProxy(std::string_view address, std::string_view port) {
  CheckedProxy checked;
  int fields[4] = {0, 0, 0, 0};
  std::string_view rest = address;
  for (int i = 0; i < 4; ++i) {
    // The last field takes all that remains, so a fifth field fails: "1.2.3.4.5" leaves "4.5",
    // whose dot is no digit.
    const std::size_t dot = i < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) {
      checked.error = kBadAddress;
      return checked;
    }
    const std::optional<int> field = DigitsValue(rest.substr(0, dot), 3);
    if (!field || *field > 255) {
      checked.error = kBadAddress;
      return checked;
    }
    fields[i] = *field;
    rest = i < 3 ? rest.substr(dot + 1) : std::string_view();
  }
  if (fields[0] == 0 || fields[3] == 0) {
    checked.error = kBadAddress;
    return checked;
  }
  if (port.empty()) {
    checked.error = kEmptyPort;
    return checked;
  }
  const std::optional<int> port_value = DigitsValue(port, 5);
  if (!port_value || *port_value == 0) {
    checked.error = kBadPort;
    return checked;
  }
  for (int i = 0; i < 4; ++i) {
    if (i > 0) checked.proxy += '.';
    checked.proxy += std::to_string(fields[i]);
  }
  checked.proxy += ':';
  checked.proxy += std::to_string(*port_value);
  return checked;
}

bool IsOfferedStartDelay(std::int64_t hours) { return hours == 0 || IsOfferedRunLimit(hours); }

bool IsOfferedRunLimit(std::int64_t hours) { return hours == 1 || (hours >= 3 && hours <= 48 && hours % 3 == 0); }

std::optional<TaskTimes> TaskTimesFromHours(std::int64_t start_hours, std::optional<std::int64_t> run_hours) {
  // Only offered values get here, so the products stay small.
  if (!IsOfferedStartDelay(start_hours) || (run_hours && !IsOfferedRunLimit(*run_hours))) return std::nullopt;
  TaskTimes times;
  times.start_delay = start_hours * kHour;
  // A delay of 3 and a limit of 6 give 9 * 3600 = 32400. An offered limit is at least 1, so 0
  // arises only without one.
  times.end_offset = run_hours ? (start_hours + *run_hours) * kHour : 0;
  return times;
}

std::int64_t TaskStartTime(std::int64_t added_at, const TaskSettings& settings) {
  return added_at + settings.start_delay;
}

std::int64_t TaskEndTime(std::int64_t added_at, const TaskSettings& settings) {
  // Zero is tested before adding, or a task without a limit would end the moment it was added.
  return settings.end_offset != 0 ? added_at + settings.end_offset : 0;
}

}  // namespace vantrel
