// The command line of vantrel-crawl: the settings window's choices as options, the addresses,
// and the keyword and marker commands. Values outside what the settings window offers are refused
// before anything runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crawl/task_records.h"
#include "net/fetch_policy.h"

namespace vantrel::cli {

enum class Command { kCrawl, kHelp, kKeywordsList, kKeywordsAdd, kKeywordsDelete, kMarkersList,
                     kMarkersAdd, kMarkersDelete, kVersion };

struct CrawlOptions {
  Command command = Command::kCrawl;
  std::string change_dir;          // -C
  std::optional<std::string> save; // --save, made when missing (default: the working directory's full path)
  int depth = 2;
  int capacity_gb = 1;
  int start_in_hours = 0;
  std::optional<int> run_for_hours;
  std::string category;            // UTF-8 as typed; empty: the "all" item
  bool english = false;
  bool block_markers = false;
  bool modern_pictures = false;    // --modern
  std::string proxy;               // --proxy HOST:PORT, checked
  bool proxy_list = false;
  bool console = false;
  bool quiet = false;
  FetchPolicy net;                 // --timeout, --tries, --user-agent, --no-robots, --wait,
                                   // --random-wait, --proxy-fallback-direct
  std::vector<std::string> arguments;  // addresses, or the words of a keywords/markers command
};

// Parses argv. On a refused option returns nothing and sets `error` to a one-line reason.
std::optional<CrawlOptions> ParseCrawlOptions(const std::vector<std::string>& args, std::string& error);

// The usage text printed by --help.
const char* UsageText();

// --proxy HOST:PORT, split at its last colon and checked as the settings window checks its own
// proxy fields (app/task_settings_rules.h). Returns the error message (GBK, as the window shows
// it) or empty when the proxy is accepted; `normalised` then gets "%d.%d.%d.%d:%d".
std::string CheckTypedProxy(const std::string& host_port, std::string& normalised);

// Applies the options to the settings every task copies (the capacity in bytes, the start delay
// and end offset in seconds as the settings window computes them).
void ApplyToSettings(const CrawlOptions& options, const std::string& working_dir, TaskSettings& settings);

}  // namespace vantrel::cli
