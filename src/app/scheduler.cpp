#include "app/scheduler.h"

#include <cstdio>
#include <utility>

#include "log/run_log.h"
#include "net/page_fetcher.h"
#include "app/task_host.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kDueStartPageFailed[] = "获取首页源代码失败！";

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

// Clears the host's "tick busy" mark on every way out of the tick's checks, unless it was handed
// on to a message still open (Release).
class BusyMark {
 public:
  explicit BusyMark(std::atomic<bool>& mark) : mark_(mark) {}
  ~BusyMark() {
    if (held_) mark_.store(false);
  }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  void Release() { held_ = false; }

 private:
  std::atomic<bool>& mark_;
  bool held_ = true;
};

// The countdown lines and the move of every due task whose start page answers, in queue order;
// the first due task whose page does not answer shows its message and ends the tick.
void CheckDelayedTasks(TaskHost& host) {
  BusyMark busy(host.scheduler_busy);
  const std::int64_t now = host.Now();
  const auto records = host.delayed_queue.Snapshot();
  for (const TaskParams& snapshot : records) {
    const std::int64_t d = snapshot.start_time - now;
    WriteAppConsole(host, CountdownLine(d, static_cast<std::int64_t>(host.delayed_queue.Count())));
    if (d > 0) continue;

    TaskParams record = snapshot;
    // Through the task's proxy, as at its start check; a closing program ends the fetch at once.
    FetchContext context;
    context.stopped = [&host] { return host.ShuttingDown(); };
    const std::string proxy = record.proxy_mode == ProxyMode::kNone ? std::string() : record.proxy;
    if (!FetchPageSource(proxy, record.url, record.start_page, context, &record.start_page_served_from, nullptr)) {
      if (host.ShuttingDown()) return;
      // The message is posted, not waited for; the tick stays busy until it is closed, so one
      // down site shows one message at a time, not one per tick.
      busy.Release();
      host.messages().PostMessage(kDueStartPageFailed, [&host] { host.scheduler_busy.store(false); });
      return;
    }
    // The record moves only if it is still queued: a delete may have taken it out meanwhile.
    bool still_queued = false;
    host.delayed_queue.Walk([&](TaskParams& queued, bool& stop) {
      if (queued.task_id != record.task_id) return false;
      still_queued = true;
      stop = true;
      return true;
    });
    if (!still_queued) continue;
    // The run begins from the page just fetched.
    host.waiting_queue.Append(std::move(record));
    host.StartTaskThread();
  }
}

}  // namespace

void SchedulerTick(TaskHost& host, RunMode mode) {
  // A front end may keep delivering ticks while the checks of an earlier tick (a fetch, its
  // failure message) are under way; those ticks return at once, so one down site does not stack
  // up message boxes.
  if (host.scheduler_busy.exchange(true)) return;
  if (host.delayed_queue.Empty()) {
    host.scheduler_busy.store(false);
    return;
  }
  host.Run(mode, [&host] { CheckDelayedTasks(host); });
}

}  // namespace vantrel
