#include "app/scheduler.h"

#include <cstdio>

#include "log/run_log.h"
#include "net/page_fetcher.h"
#include "app/task_host.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kDueStartPageFailed, "获取首页源代码失败！")

// "%d, %d, %d, %d, %d": hours within the day, minutes within the hour, seconds within the minute,
// the queue size and the remaining seconds. The divisions are 64-bit and truncate toward zero;
// each value is then written as a signed 32-bit number.
std::string CountdownLine(std::int64_t d, std::int64_t queue_size) {
  const auto hours = static_cast<std::int32_t>(d / 3600 - (d / 86400) * 24);
  const auto minutes = static_cast<std::int32_t>(d / 60 - (d / 3600) * 60);
  const auto seconds = static_cast<std::int32_t>(d - (d / 60) * 60);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%d, %d, %d, %d, %d", hours, minutes, seconds,
                static_cast<std::int32_t>(queue_size), static_cast<std::int32_t>(d));
  return buffer;
}

// Clears the host's "failure message open" mark on every way out of the message.
class MessageOpenMark {
 public:
  explicit MessageOpenMark(std::atomic<bool>& mark) : mark_(mark) { mark_.store(true); }
  ~MessageOpenMark() { mark_.store(false); }
  MessageOpenMark(const MessageOpenMark&) = delete;
  MessageOpenMark& operator=(const MessageOpenMark&) = delete;

 private:
  std::atomic<bool>& mark_;
};

}  // namespace

void SchedulerTick(TaskHost& host) {
  // A front end may keep delivering ticks while the failure message of an earlier tick is open;
  // those ticks wait, so one down site does not stack up message boxes.
  if (host.scheduler_message_open.load()) return;
  if (host.delayed_queue.Empty()) return;
  const std::int64_t now = host.Now();

  // The delayed queue is changed only on the window's thread (task start, delete and this tick),
  // so a snapshot walked in order stays true to the queue while the tick runs.
  const auto records = host.delayed_queue.Snapshot();
  for (const TaskParams& record : records) {
    const std::int64_t d = record.start_time - now;
    WriteAppConsole(host, CountdownLine(d, static_cast<std::int64_t>(host.delayed_queue.Count())));
    if (d > 0) continue;

    std::string source;
    if (!FetchPageSource("", record.url, source)) {
      MessageOpenMark mark(host.scheduler_message_open);
      host.messages().ShowMessage(kDueStartPageFailed());
      return;
    }
    host.waiting_queue.Append(record);
    host.StartTaskThread();
    // Remove this very record: the first one with its address (addresses are unique in the list).
    host.delayed_queue.Walk([&record](TaskParams& queued, bool& stop) {
      if (queued.url != record.url || queued.start_time != record.start_time) return false;
      stop = true;
      return true;
    });
  }
}

}  // namespace vantrel
