// The headless crawl: starts up as the window does (instance guard, database check, emptying the
// per-task tables, console switch, fresh log file), adds one task per address through the same
// task start as the window's input box, runs the scheduler tick once a second, shows progress,
// and prints the task table at the end.
#pragma once

#include <atomic>

#include "cli/crawl_options.h"

namespace vantrel::cli {

// Exit status: 0 every task finished ("获取完成" or "停止获取"), 1 an address was refused or the
// start-up failed, 2 a refused option value, 130 interrupted.
int RunCrawl(const CrawlOptions& options, const std::atomic<bool>& interrupted);

}  // namespace vantrel::cli
