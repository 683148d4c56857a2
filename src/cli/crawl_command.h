// The headless crawl: starts up as the window does (app/startup.h: instance guard, database
// check, emptying the per-task tables, console switch, fresh log file), adds one task per address through the same
// task start as the window's input box, runs the scheduler tick once a second, shows progress,
// and prints the task table at the end.
#pragma once

#include <atomic>
#include <string>

#include "cli/crawl_options.h"

namespace vantrel::cli {

// Exit status: 0 every task ended (finished, or stopped by its capacity, its run time or a stop)
// and kept everything it found,
// 1 an address was refused, the start-up failed or a task did not finish, 2 a refused option
// value, kExitLostData every task finished but a picture could not be saved or a database write
// failed (the final table's Failures column says where), kExitUnfetched every task finished and
// lost nothing here, but some pages or pictures could not be fetched from their servers (the
// Unfetched column), 130 interrupted by SIGINT, 143 by SIGTERM. kExitLostData wins over
// kExitUnfetched.
inline constexpr int kExitLostData = 3;
inline constexpr int kExitUnfetched = 4;
// `signal` is the signal that set `interrupted` (0 for none).
int RunCrawl(const CrawlOptions& options, const std::atomic<bool>& interrupted, const std::atomic<int>& signal);

// The --json document of a crawl whose start-up failed: no task, the exit status, `error` a
// stable English word for what failed ("options", "log_file", "save_folder", "database",
// "category", "proxy_list", "directory", "data_folder") and `message` the text shown on standard error.
std::string StartupFailureDocument(const std::string& error, const std::string& message, int exit_status);

}  // namespace vantrel::cli
