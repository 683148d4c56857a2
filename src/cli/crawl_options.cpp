#include "cli/crawl_options.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/task_settings_rules.h"
#include "text/gbk.h"

namespace vantrel::cli {

namespace {

const int kCapacities[] = {1, 2, 4, 8, 16, 32, 64, 128};

// "2", "0.5": seconds with up to three decimals, at most an hour.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& value) {
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if ((whole.empty() && fraction.empty()) || whole.size() > 4 || fraction.size() > 3) return false;
  for (char c : whole + fraction)
    if (c < '0' || c > '9') return false;
  fraction.resize(3, '0');
  const long ms = std::atol(whole.empty() ? "0" : whole.c_str()) * 1000 + std::atol(fraction.c_str());
  if (ms > 3600 * 1000) return false;
  value = std::chrono::milliseconds(ms);
  return true;
}

bool ParseInt(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::atoi(text.c_str());
  return true;
}

}  // namespace

const char* UsageText() {
  return R"(usage: vantrel-crawl [-C DIR] [options] URL...
  -C DIR              change to DIR first (SQL_Config.ini, ProxyServer.txt and log.log are read and
                      written in the working directory, as the window does); without -C and
                      without an SQL_Config.ini here, the working directory is the window
                      program's data folder, $XDG_DATA_HOME/vantrel-picture (made when missing)
  --save DIR          save folder, made with its parents when missing (default: the working
                      directory's full path; without -C, the folder the program was started in)
  --depth N           1 to 10 (default 2)
  --capacity G        one of 1 2 4 8 16 32 64 128 gigabytes (default 1)
  --start-in H        0 1 3 6 ... 48 hours (default 0)
  --run-for H         1 3 6 ... 48 hours; absent: run to completion
  --category TEXT     a main keyword, or 全部 (default) / "All Selected" with --english
  --english           the category is English
  --block-markers     restrict pictures to the block markers of each host
  --modern            also take modern pictures (webp/avif/svg, addresses with a query, srcset
                      lists, data-original, <object data>, style url(...) in the page and in
                      the site's style sheets)
  --proxy HOST:PORT   one proxy for every page (an IPv4 address and a port)
  --proxy-list        a random proxy from ProxyServer.txt with rotation
  --proxy-fallback-direct
                      when the proxy (or every proxy of the list) has failed, go on without one
                      (default: the task stops)
  --timeout SECONDS   give up on a server silent this long (default 30); connecting may take
                      half of it (default 15), a whole page four times it (default 120)
  --tries N           attempts per page or picture, 1 to 100 (default 3): failed connections,
                      time-outs, resets and the statuses 408, 429 and 5xx are tried again after
                      a pause (a Retry-After of up to 60 s is honoured); 404 and 410 never
  --user-agent TEXT   the User-Agent of every request (default vantrel-picture/VERSION)
  --no-robots         ignore robots.txt (default: read once per host and honoured for pages
                      and pictures)
  --wait SECONDS      pause between two requests to one host (default 0; fractions allowed)
  --random-wait       make each such pause 0.5 to 1.5 times --wait
  --console           print the console lines too
  -q, --quiet         only errors and the final table
  -h, --help          this text
  --version           the program's version
vantrel-crawl keywords list [--english]
vantrel-crawl keywords add MAIN [--english]
vantrel-crawl keywords add MAIN SUB
vantrel-crawl keywords delete MAIN [SUB]
vantrel-crawl markers list
vantrel-crawl markers add HOST HEAD TAIL
vantrel-crawl markers delete HOST HEAD TAIL

The crawl ends with a table of the tasks: per task, Failures counts the pictures that could not
be saved and the database records that could not be written (saves/records), Unfetched the pages
and pictures their servers did not give after the tries (pages/pictures: an HTTP status, a
time-out, a reset, a body cut short or too large, a body that is no picture), Already the pictures
whose files were in place from an earlier run (not downloaded again).
Exit status: 0 every task ended and lost nothing; 1 an address was refused, the start-up failed or
a task did not end; 2 a refused option value; 3 every task ended but some pictures or records
were lost here (see Failures); 4 every task ended and lost nothing here, but some pages or
pictures could not be fetched from their servers (see Unfetched; 3 wins when both happen);
130 interrupted (SIGINT); 143 stopped by SIGTERM.
)";
}

std::string CheckTypedProxy(const std::string& host_port, std::string& normalised) {
  const auto colon = host_port.rfind(':');
  const std::string host = colon == std::string::npos ? host_port : host_port.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : host_port.substr(colon + 1);
  CheckedProxy checked = vantrel::CheckTypedProxy(host, port);
  if (checked.error.empty()) normalised = std::move(checked.proxy);
  return checked.error;
}

std::optional<CrawlOptions> ParseCrawlOptions(const std::vector<std::string>& args, std::string& error) {
  CrawlOptions options;
  std::vector<std::string> words;
  auto need_value = [&](std::size_t& i, const std::string& name, std::string& value) {
    if (i + 1 >= args.size()) {
      error = name + " needs a value";
      return false;
    }
    value = args[++i];
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    int number = 0;
    if (arg == "--help" || arg == "-h") {
      options.command = Command::kHelp;
      return options;
    } else if (arg == "--version") {
      options.command = Command::kVersion;
      return options;
    } else if (arg == "-C") {
      if (!need_value(i, arg, options.change_dir)) return std::nullopt;
    } else if (arg == "--save") {
      if (!need_value(i, arg, value)) return std::nullopt;
      options.save = value;
    } else if (arg == "--depth") {
      if (!need_value(i, arg, value)) return std::nullopt;
      if (!ParseInt(value, number) || number < 1 || number > 10) {
        error = "--depth takes a whole number from 1 to 10, not '" + value + "'";
        return std::nullopt;
      }
      options.depth = number;
    } else if (arg == "--capacity") {
      if (!need_value(i, arg, value)) return std::nullopt;
      if (!ParseInt(value, number) || std::find(std::begin(kCapacities), std::end(kCapacities), number) ==
                                          std::end(kCapacities)) {
        error = "--capacity takes one of 1 2 4 8 16 32 64 128 (gigabytes), not '" + value + "'";
        return std::nullopt;
      }
      options.capacity_gb = number;
    } else if (arg == "--start-in") {
      if (!need_value(i, arg, value)) return std::nullopt;
      if (!ParseInt(value, number) || !IsOfferedStartDelay(number)) {
        error = "--start-in takes 0, 1 or a multiple of 3 up to 48 (hours), not '" + value + "'";
        return std::nullopt;
      }
      options.start_in_hours = number;
    } else if (arg == "--run-for") {
      if (!need_value(i, arg, value)) return std::nullopt;
      if (!ParseInt(value, number) || !IsOfferedRunLimit(number)) {
        error = "--run-for takes 1 or a multiple of 3 up to 48 (hours), not '" + value + "'";
        return std::nullopt;
      }
      options.run_for_hours = number;
    } else if (arg == "--category") {
      if (!need_value(i, arg, options.category)) return std::nullopt;
    } else if (arg == "--english") {
      options.english = true;
    } else if (arg == "--block-markers") {
      options.block_markers = true;
    } else if (arg == "--modern") {
      options.modern_pictures = true;
    } else if (arg == "--proxy") {
      if (!need_value(i, arg, value)) return std::nullopt;
      std::string normalised;
      std::string refusal = CheckTypedProxy(value, normalised);
      if (!refusal.empty()) {
        error = "--proxy " + value + ": " + GbkToUtf8(refusal);
        return std::nullopt;
      }
      options.proxy = normalised;
    } else if (arg == "--proxy-list") {
      options.proxy_list = true;
    } else if (arg == "--proxy-fallback-direct") {
      options.net.proxy_fallback_direct = true;
    } else if (arg == "--timeout") {
      if (!need_value(i, arg, value)) return std::nullopt;
      if (!ParseInt(value, number) || number < 1 || number > 3600) {
        error = "--timeout takes whole seconds from 1 to 3600, not '" + value + "'";
        return std::nullopt;
      }
      const FetchPolicy scaled = FetchPolicy::WithTimeout(number);
      options.net.connect_timeout = scaled.connect_timeout;
      options.net.stall_timeout = scaled.stall_timeout;
      options.net.page_time_limit = scaled.page_time_limit;
    } else if (arg == "--tries") {
      if (!need_value(i, arg, value)) return std::nullopt;
      if (!ParseInt(value, number) || number < 1 || number > 100) {
        error = "--tries takes a whole number from 1 to 100, not '" + value + "'";
        return std::nullopt;
      }
      options.net.tries = number;
    } else if (arg == "--user-agent") {
      if (!need_value(i, arg, value)) return std::nullopt;
      // The text goes into a request header as it stands: no line breaks or other controls.
      if (value.empty() || std::any_of(value.begin(), value.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; })) {
        error = "--user-agent takes a non-empty text without control characters";
        return std::nullopt;
      }
      options.net.user_agent = value;
    } else if (arg == "--no-robots") {
      options.net.robots = false;
    } else if (arg == "--wait") {
      if (!need_value(i, arg, value)) return std::nullopt;
      if (!ParseSeconds(value, options.net.wait)) {
        error = "--wait takes seconds from 0 to 3600 (such as 2 or 0.5), not '" + value + "'";
        return std::nullopt;
      }
    } else if (arg == "--random-wait") {
      options.net.random_wait = true;
    } else if (arg == "--console") {
      options.console = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return std::nullopt;
    } else {
      words.push_back(arg);
    }
  }
  if (!options.proxy.empty() && options.proxy_list) {
    error = "--proxy and --proxy-list cannot be used together";
    return std::nullopt;
  }

  if (!words.empty() && (words[0] == "keywords" || words[0] == "markers")) {
    const bool keywords = words[0] == "keywords";
    const std::string verb = words.size() > 1 ? words[1] : "";
    const std::size_t rest = words.size() >= 2 ? words.size() - 2 : 0;
    if (keywords && verb == "list" && rest == 0) options.command = Command::kKeywordsList;
    else if (keywords && verb == "add" && (rest == 1 || rest == 2)) options.command = Command::kKeywordsAdd;
    else if (keywords && verb == "delete" && (rest == 1 || rest == 2)) options.command = Command::kKeywordsDelete;
    else if (!keywords && verb == "list" && rest == 0) options.command = Command::kMarkersList;
    else if (!keywords && verb == "add" && rest == 3) options.command = Command::kMarkersAdd;
    else if (!keywords && verb == "delete" && rest == 3) options.command = Command::kMarkersDelete;
    else {
      error = "unknown or incomplete command: " + words[0] + (verb.empty() ? "" : " " + verb);
      return std::nullopt;
    }
    if (options.command == Command::kKeywordsAdd && rest == 2 && options.english) {
      error = "--english goes with a main keyword, not with a sub keyword";
      return std::nullopt;
    }
    options.arguments.assign(words.begin() + 2, words.end());
    return options;
  }
  if (words.empty()) {
    error = "no address given";
    return std::nullopt;
  }
  options.arguments = words;
  return options;
}

void ApplyToSettings(const CrawlOptions& options, const std::string& working_dir, TaskSettings& settings) {
  // The folder is written under the name the file system gave; its GBK form is only shown.
  settings.save_folder_path =
      options.save ? std::filesystem::absolute(*options.save).lexically_normal().string() : working_dir;
  settings.save_folder = Utf8ToGbk(settings.save_folder_path);
  settings.depth = options.depth;
  settings.capacity = static_cast<std::int64_t>(options.capacity_gb) * kOneGigabyte;
  if (!options.proxy.empty()) {
    settings.proxy_mode = ProxyMode::kTypedIn;
    settings.proxy = options.proxy;
  } else if (!options.proxy_list) {
    settings.proxy_mode = ProxyMode::kNone;
    settings.proxy.clear();
  }  // --proxy-list: the caller picks the proxy (it needs the message sink)
  // The parser let through only the offered hours.
  if (auto times = TaskTimesFromHours(options.start_in_hours, options.run_for_hours)) {
    settings.start_delay = times->start_delay;
    settings.end_offset = times->end_offset;
  }
  settings.use_block_markers = options.block_markers;
  settings.modern_pictures = options.modern_pictures;
  settings.english_categories = options.english;
  if (options.category.empty())
    settings.category = options.english ? kCategoryAllEnglish : kCategoryAll();
  else
    settings.category = Utf8ToGbk(options.category);
}

}  // namespace vantrel::cli
