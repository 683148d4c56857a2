/*
 * Checks the rules that turn what a user typed for a task into values it can run with: a proxy
 * address and port, and hour counts for the start and the run limit. Each test walks a table whose
 * rows pair an input with the accepted result or with a refusal, and names the row in its trace.
 * Accepted hours are carried one step further, through a TaskSettings into absolute start and end
 * times counted from a fixed moment of adding.
 */
#include "app/task_settings_rules.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/test_support.h"

namespace vantrel {
namespace {


TEST(TaskSettingsRules, TypedProxyIsAcceptedOrRefusedWithItsMessage) {
  struct Case {
    const char* address;
    const char* port;
    const char* proxy;    // nullptr: refused
    const char* message;  // the refusal, UTF-8
  };
  const Case cases[] = {
      {"192.168.0.1", "8080", "192.168.0.1:8080", nullptr},
      {"10.0.0.5", "80", "10.0.0.5:80", nullptr},  // zeros inside the address name a host
      {"255.255.255.255", "1", "255.255.255.255:1", nullptr},
      {"010.001.000.009", "00080", "10.1.0.9:80", nullptr},  // numbers, not the digits typed
      {"1.2.3.4", "65535", "1.2.3.4:65535", nullptr},
      // The port box holds five digits; what fits in it is taken.
      {"1.2.3.4", "65536", "1.2.3.4:65536", nullptr},
      {"1.2.3.4", "99999", "1.2.3.4:99999", nullptr},
      {"0.0.0.0", "8080", nullptr, "设置IP地址无效！"},
      {"0.1.2.3", "8080", nullptr, "设置IP地址无效！"},
      {"10.0.5.0", "8080", nullptr, "设置IP地址无效！"},
      {"1.2.3.256", "8080", nullptr, "设置IP地址无效！"},
      {"1.2.3.0255", "8080", nullptr, "设置IP地址无效！"},  // four digits
      {"1.2.3", "8080", nullptr, "设置IP地址无效！"},
      {"1.2.3.4.5", "8080", nullptr, "设置IP地址无效！"},
      {"1..3.4", "8080", nullptr, "设置IP地址无效！"},
      {"a.b.c.d", "8080", nullptr, "设置IP地址无效！"},
      {"1.2.3.-4", "8080", nullptr, "设置IP地址无效！"},
      {"", "8080", nullptr, "设置IP地址无效！"},
      {"", "", nullptr, "设置IP地址无效！"},  // the address is checked first
      {"1.2.3.4", "", nullptr, "端口号不能为空！"},
      {"1.2.3.4", "0", nullptr, "非法端口号！"},
      {"1.2.3.4", "00000", nullptr, "非法端口号！"},
      {"1.2.3.4", "100000", nullptr, "非法端口号！"},
      {"1.2.3.4", "99999999999", nullptr, "非法端口号！"},
      {"1.2.3.4", "80a", nullptr, "非法端口号！"},
      {"1.2.3.4", "-80", nullptr, "非法端口号！"},
      {"1.2.3.4", " 80", nullptr, "非法端口号！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " port " + c.port);
    const CheckedProxy checked = CheckTypedProxy(c.address, c.port);
    // Error and proxy are never both filled: an accepted row leaves the error empty, a refused one
    // leaves the proxy empty.
    if (c.proxy != nullptr) {
      EXPECT_EQ(checked.error, "");
      EXPECT_EQ(checked.proxy, c.proxy);
    } else {
      // A row with a null proxy must carry a message, because building a std::string from a null
      // pointer is undefined.
      EXPECT_EQ(checked.error, std::string(c.message));
      EXPECT_EQ(checked.proxy, "");
    }
  }
}

TEST(TaskSettingsRules, StartDelayAndRunLimitBecomeSecondsFromTheAdding) {
  struct Case {
    std::int64_t start_hours;
    // Empty means run to completion, which is distinct from a typed 0.
    std::optional<std::int64_t> run_hours;
    std::optional<TaskTimes> times;
  };
  constexpr std::int64_t h = 3600;
  // Rounded down to a multiple of three this is 9223372036854775806, so a check for multiples of
  // three alone would let it through, although 3600 times as much no longer fits in 64 bits.
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {0, std::nullopt, TaskTimes{0, 0}},
      {1, std::nullopt, TaskTimes{h, 0}},
      {0, 1, TaskTimes{0, h}},
      {6, 3, TaskTimes{6 * h, 9 * h}},  // the limit counts from the start
      {48, 48, TaskTimes{48 * h, 96 * h}},
      {2, std::nullopt, std::nullopt},
      {51, std::nullopt, std::nullopt},
      {-3, std::nullopt, std::nullopt},
      {0, 0, std::nullopt},  // no limit is no run-time, not a limit of 0
      {0, 2, std::nullopt},
      {0, 51, std::nullopt},
      {0, -3, std::nullopt},
      // Counts whose seconds would not fit are refused, not wrapped round.
      {kHuge / 3 * 3, std::nullopt, std::nullopt},
      {0, kHuge / 3 * 3, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_hours) + " h, then " +
                 (c.run_hours ? std::to_string(*c.run_hours) + " h" : std::string("to completion")));
    const std::optional<TaskTimes> times = TaskTimesFromHours(c.start_hours, c.run_hours);
    // Has to be an ASSERT: on a mismatch the lines below would read an empty optional.
    ASSERT_EQ(times.has_value(), c.times.has_value());
    if (!times) continue;
    EXPECT_EQ(times->start_delay, c.times->start_delay);
    EXPECT_EQ(times->end_offset, c.times->end_offset);

    TaskSettings settings;
    settings.start_delay = times->start_delay;
    settings.end_offset = times->end_offset;
    constexpr std::int64_t kAdded = 1'700'000'000;
    EXPECT_EQ(TaskStartTime(kAdded, settings), kAdded + c.times->start_delay);
    // Without a run limit the end time is a plain 0, not the moment of adding plus 0. With 6 and 3
    // hours the start is 1700021600 and the end 1700032400.
    EXPECT_EQ(TaskEndTime(kAdded, settings), c.run_hours ? kAdded + c.times->end_offset : 0);
  }
}

}  // namespace
}  // namespace vantrel
