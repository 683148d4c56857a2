// The command line of vantrel-crawl: the settings window's choices as options, the addresses,
// and the keyword and marker commands. Options follow the GNU conventions (getopt_long:
// --opt=value, bundled short options, "--" ends the options). Values outside what the settings
// window offers are refused before anything runs.
#pragma once

#include <istream>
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
  std::int64_t capacity = kOneGigabyte;  // bytes: --capacity in gigabytes
  int start_in_hours = 0;
  std::optional<int> run_for_hours;
  std::string category;            // UTF-8 as typed; empty: the "all" item
  bool english = false;
  bool block_markers = false;
  bool modern_pictures = false;    // --modern
  PictureRules picture_rules;      // --duplicates, --min-bytes, --min-size, --index (a full path)
  std::string proxy;               // --proxy HOST:PORT, checked
  bool proxy_list = false;
  bool verbose = false;            // -v: the console lines and the run log's lines on standard error
  bool quiet = false;
  FetchPolicy net;                 // --timeout, --tries, --connections, --user-agent, --no-robots, --wait,
                                   // --random-wait, --proxy-fallback-direct
  bool json = false;               // --json: one JSON document on standard output at the end
  std::string log_file;            // --log FILE, as typed; empty: ./log.log
  std::optional<std::string> netrc;  // logins from a netrc file: --netrc-file FILE, or --netrc (empty: ~/.netrc)
  std::vector<std::string> address_lists;  // -i FILE ("-": standard input), read by the parser
  std::vector<std::string> arguments;  // addresses, or the words of a keywords/markers command
  // Where each argument came from: "-i FILE line N" for a line of an address list, empty for a
  // word of the command line. One per argument.
  std::vector<std::string> argument_origins;
};

// Parses argv (without the program name). On a refused option returns nothing and sets `error`
// to a one-line reason. The address lists of -i are read here; `standard_input` stands for "-".
std::optional<CrawlOptions> ParseCrawlOptions(const std::vector<std::string>& args, std::string& error,
                                              std::istream& standard_input);
std::optional<CrawlOptions> ParseCrawlOptions(const std::vector<std::string>& args, std::string& error);

// One start address per line; blank lines and lines starting with "#" are skipped, and blanks
// around an address are dropped.
std::vector<std::string> ReadAddressList(std::istream& in);
// The same, each address with the number of its line (from 1).
struct ListedAddress {
  int line = 0;
  std::string address;
};
std::vector<ListedAddress> ReadNumberedAddressList(std::istream& in);

// The usage text printed by --help, made from the option table.
std::string UsageText();

// --proxy HOST:PORT, split at its last colon and checked as the settings window checks its own
// proxy fields (app/task_settings_rules.h). Returns the error message (as the window shows
// it) or empty when the proxy is accepted; `normalised` then gets "%d.%d.%d.%d:%d".
std::string CheckTypedProxy(const std::string& host_port, std::string& normalised);

// Applies the options to the settings every task copies (the capacity in bytes, the start delay
// and end offset in seconds as the settings window computes them).
void ApplyToSettings(const CrawlOptions& options, const std::string& working_dir, TaskSettings& settings);

}  // namespace vantrel::cli
