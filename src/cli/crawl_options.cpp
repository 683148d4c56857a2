/*
 * Turns the words of the vantrel-crawl command line into a CrawlOptions and later copies that into
 * a task's settings. One table, kOptions, drives it: ParseCrawlOptions builds the getopt_long
 * tables from its rows, finds the row of each option met and lets its function check and store the
 * value, and UsageText prints the same rows as help. After the options come the -i lists, then the
 * remaining words, which are either a keywords or markers command or start addresses. A refusal
 * puts its text in `error` and ends the parse with no options. ApplyToSettings runs on a
 * successful result and does not check the values again.
 */
#include "cli/crawl_options.h"

#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/task_settings_rules.h"
#include "text/encoding.h"

namespace vantrel::cli {

namespace {

// The help and the refusal text of --capacity spell these numbers out by hand, so a change here
// has to be made there too.
const int kCapacities[] = {1, 2, 4, 8, 16, 32, 64, 128};

// Seconds with up to three decimals, 0 to 3600.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& value) {
  // Without a dot, find gives npos and substr(0, npos) is the whole text. "1.5" splits into "1"
  // and "5", ".5" into "" and "5", "2." into "2" and "".
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  // One side of the dot may be empty but not both, so "" and "." are refused. The length limits
  // keep the sum below at 9999999 at most, so it cannot overflow.
  if ((whole.empty() && fraction.empty()) || whole.size() > 4 || fraction.size() > 3) return false;
  // A sign, a blank or a second dot is caught here: "1.2.3" leaves "2.3" as its fraction.
  for (char c : whole + fraction)
    if (c < '0' || c > '9') return false;
  // Filling up with zeros on the right turns the decimals into milliseconds: "5" becomes "500",
  // "05" becomes "050". So "1.5" gives 1 * 1000 + 500 = 1500.
  fraction.resize(3, '0');
  const long ms = std::atol(whole.empty() ? "0" : whole.c_str()) * 1000 + std::atol(fraction.c_str());
  // Compared in milliseconds, so that "3600" passes and "3600.001" does not.
  if (ms > 3600 * 1000) return false;
  value = std::chrono::milliseconds(ms);
  return true;
}

// --capacity: one of the window's whole gigabytes, or a part of one gigabyte with up to three
// decimals (0.5, 0.001), for a crawl that must stay small.
bool ParseCapacity(const std::string& text, std::int64_t& bytes) {
  // Only a text starting with "0." is read as a part of a gigabyte; ".5" and "1.5" go on to the
  // list of whole sizes, match none of them and are refused.
  if (text.rfind("0.", 0) == 0) {
    const std::string fraction = text.substr(2);
    if (fraction.empty() || fraction.size() > 3) return false;
    for (char c : fraction)
      if (c < '0' || c > '9') return false;
    // "0.5" becomes "500" thousandths and "0.05" becomes "050", which is 50.
    std::string thousandths = fraction;
    thousandths.resize(3, '0');
    const long value = std::atol(thousandths.c_str());
    // "0.0" and "0.000" would be a capacity of nothing.
    if (value == 0) return false;
    // The multiplication has to come first: value / 1000 alone is 0 for each value from 1 to 999.
    bytes = kOneGigabyte * value / 1000;
    return true;
  }
  for (const int gigabytes : kCapacities) {
    // Comparing texts instead of numbers leaves one spelling per size: "8" is taken, "08", "+8"
    // and "8 " are not.
    if (text == std::to_string(gigabytes)) {
      bytes = kOneGigabyte * gigabytes;
      return true;
    }
  }
  return false;
}

// A number of bytes: digits, optionally followed by k, M or G (1024, 1024^2, 1024^3).
bool ParseBytes(const std::string& text, std::int64_t& bytes) {
  std::string digits = text;
  std::int64_t unit = 1;
  // The unit letter is cut off before the digits are checked: "10k" leaves "10" and 1024, giving
  // 10240. A small k is accepted, but M and G must be capitals. A lone "k" leaves no digits and is
  // refused below.
  if (!digits.empty()) {
    const char last = digits.back();
    if (last == 'k' || last == 'K') unit = 1024;
    else if (last == 'M') unit = 1024 * 1024;
    else if (last == 'G') unit = 1024 * 1024 * 1024;
    if (unit != 1) digits.pop_back();
  }
  if (digits.empty() || digits.size() > 12) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  bytes = std::atoll(digits.c_str()) * unit;
  return true;
}

// WIDTHxHEIGHT in pixels, each 0 to 100000 (0: no limit that way).
bool ParseSize(const std::string& text, std::int32_t& width, std::int32_t& height) {
  // The split is at the first x, so "1x2x3" gives "1" and "2x3", and the second part fails the
  // digit check. Both sides need a number: "200x" is refused, while "200x0" limits the width only.
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  const std::string parts[] = {text.substr(0, x), text.substr(x + 1)};
  long values[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (parts[i].empty() || parts[i].size() > 6) return false;
    for (char c : parts[i])
      if (c < '0' || c > '9') return false;
    values[i] = std::atol(parts[i].c_str());
    if (values[i] > 100000) return false;
  }
  // Written only when both numbers have passed, so a refused text leaves the caller's width and
  // height as they were.
  width = static_cast<std::int32_t>(values[0]);
  height = static_cast<std::int32_t>(values[1]);
  return true;
}

// Reads digits only, without sign or blanks. Nine digits are at most 999999999, which fits an int,
// so atoi cannot overflow. Leading zeros count as digits: "007" is 7. `value` stays untouched on
// refusal.
bool ParseInt(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::atoi(text.c_str());
  return true;
}

// Sets `field` from `value` when `offered` accepts it; otherwise `error` gets `refusal`.
template <typename Offered>
bool Choice(const std::string& value, Offered offered, const char* refusal, int& field, std::string& error) {
  // Parsed into a local so that `field` keeps its old value when the number is no number or is not
  // offered.
  int number = 0;
  if (!ParseInt(value, number) || !offered(number)) {
    error = std::string(refusal) + ", not '" + value + "'";
    return false;
  }
  field = number;
  return true;
}

using Apply = bool (*)(CrawlOptions& options, const std::string& value, std::string& error);

// One row per option: its long name, its short letter (0: none), the name of its value (null:
// it takes none), its help, and what it does. --help is made from these rows.
struct OptionRow {
  // The position in the table matters as well as the content: a row without a letter is known to
  // getopt_long by its index. `apply` gets an empty string when the option takes no value, and
  // must fill `error` whenever it returns false, as the parser passes that text on unchanged.
  const char* name;
  char letter;
  const char* value_name;
  const char* help;
  Apply apply;
};

// The short functions lean on the comma operator: `return o.x = v, true` stores and then returns
// true, and `return e = "...", false` sets the refusal and returns false. A letter may appear in
// one row only, since RowOf stops at the first match. Rows are shown by --help in this order.
const OptionRow kOptions[] = {
    {"help", 'h', nullptr, "this text",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.command = Command::kHelp, true; }},
    {"version", 'V', nullptr, "the program's version",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.command = Command::kVersion, true; }},
    {"directory", 'C', "DIR",
     "change to DIR first (SQL_Config.ini, ProxyServer.txt and log.log are read and written in the working directory, as the window does); without -C and without an SQL_Config.ini here, the working directory is the window program's data folder, $XDG_DATA_HOME/vantrel-picture",
     [](CrawlOptions& o, const std::string& v, std::string&) { return o.change_dir = v, true; }},
    {"input-file", 'i', "FILE",
     "read start addresses from FILE, one a line (- : standard input); blank lines and lines starting with # are skipped",
     [](CrawlOptions& o, const std::string& v, std::string&) { return o.address_lists.push_back(v), true; }},
    {"save", 0, "DIR",
     "save folder, made with its parents when missing (default: the working directory; without -C, the folder the program was started in)",
     [](CrawlOptions& o, const std::string& v, std::string&) { return o.save = v, true; }},
    {"depth", 0, "N", "1 to 10 (default 2)",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       return Choice(v, [](int n) { return n >= 1 && n <= 10; }, "--depth takes a whole number from 1 to 10", o.depth,
                    e);
     }},
    {"capacity", 0, "G",
     "one of 1 2 4 8 16 32 64 128 gigabytes, or a part of one such as 0.5 (default 1); the pictures saved never pass it: the download that would is ended and the crawl ends there",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       if (!ParseCapacity(v, o.capacity))
         return e = "--capacity takes one of 1 2 4 8 16 32 64 128 or 0.001 to 0.999 (gigabytes), not '" + v + "'",
                false;
       return true;
     }},
    {"start-in", 0, "H", "0 1 3 6 ... 48 hours (default 0)",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       // What counts as offered is decided by the rules in app/task_settings_rules.h; the numbers
       // in the help and in the refusal are fixed text that has to follow them.
       return Choice(v, IsOfferedStartDelay, "--start-in takes 0, 1 or a multiple of 3 up to 48 (hours)",
                    o.start_in_hours, e);
     }},
    {"run-for", 0, "H", "1 3 6 ... 48 hours; absent: run to completion",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       // Choice writes to a plain int, so the hours pass through a local, and run_for_hours is set
       // only once they are accepted.
       int hours = 0;
       if (!Choice(v, IsOfferedRunLimit, "--run-for takes 1 or a multiple of 3 up to 48 (hours)", hours, e))
         return false;
       return o.run_for_hours = hours, true;
     }},
    {"category", 0, "TEXT", "a main keyword, or 全部 (default) / \"All Selected\" with --english",
     [](CrawlOptions& o, const std::string& v, std::string&) { return o.category = v, true; }},
    {"english", 0, nullptr, "the category (or the listed or added keyword) is English",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.english = true, true; }},
    {"block-markers", 0, nullptr, "restrict pictures to the block markers of each host",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.block_markers = true, true; }},
    {"modern", 0, nullptr,
     "also take modern pictures (webp/avif/svg, any letter case, addresses with a query, srcset lists, data-original, style url(...), og:image, twitter:image, image_src, video posters, data-lazy-src)",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.modern_pictures = true, true; }},
    {"duplicates", 0, "MODE",
     "a picture whose content the task saved already under another address: keep (default: a file of its own), link (a hard link to the first file; a copy where no link can be made) or skip (not written; the log names the first file)",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       // The words are matched exactly, so "Keep" is refused.
       if (v == "keep") o.picture_rules.duplicates = DuplicateMode::kKeep;
       else if (v == "link") o.picture_rules.duplicates = DuplicateMode::kLink;
       else if (v == "skip") o.picture_rules.duplicates = DuplicateMode::kSkip;
       else return e = "--duplicates takes keep, link or skip, not '" + v + "'", false;
       return true;
     }},
    {"min-bytes", 0, "N",
     "keep no picture smaller than N bytes (k, M, G: times 1024): a declared length below it is not downloaded, a body that ends below it is not kept; counted as filtered",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       if (!ParseBytes(v, o.picture_rules.min_bytes))
         return e = "--min-bytes takes a number of bytes (such as 2048 or 10k), not '" + v + "'", false;
       return true;
     }},
    {"min-size", 0, "WxH",
     "keep no picture narrower than W or lower than H pixels, as its first bytes tell (PNG, GIF, JPEG, WebP, BMP, ICO; other formats pass); its download ends there; counted as filtered",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       if (!ParseSize(v, o.picture_rules.min_width, o.picture_rules.min_height))
         return e = "--min-size takes WIDTHxHEIGHT in pixels (such as 200x200), not '" + v + "'", false;
       return true;
     }},
    {"index", 0, "FILE",
     "add a JSON line to FILE for each picture saved: address, page, title, category, file, bytes, width, height, sha256, time",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       if (v.empty()) return e = "--index needs a file name", false;
       // Taken from the folder the program was started in, as --log is.
       std::error_code ec;
       // lexically_normal tidies the path as text, without looking at the disk: "out/../pics.json"
       // becomes "pics.json" in the current folder. The file is not opened here.
       const std::filesystem::path file = std::filesystem::absolute(v, ec).lexically_normal();
       if (ec) return e = "--index: cannot use " + v, false;
       return o.picture_rules.index_path = file.string(), true;
     }},
    {"proxy", 0, "HOST:PORT", "one proxy for every page (an IPv4 address and a port)",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       std::string normalised;
       // This is the two-argument form in this namespace, which splits the text at its colon;
       // `normalised` is filled only when the refusal comes back empty.
       const std::string refusal = CheckTypedProxy(v, normalised);
       if (!refusal.empty()) return e = "--proxy " + v + ": " + std::string(refusal), false;
       return o.proxy = normalised, true;
     }},
    {"proxy-list", 0, nullptr, "a random proxy from ProxyServer.txt with rotation",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.proxy_list = true, true; }},
    {"proxy-fallback-direct", 0, nullptr,
     "when the proxy (or every proxy of the list) has failed, go on without one (default: the task stops)",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.net.proxy_fallback_direct = true, true; }},
    {"timeout", 0, "SECONDS",
     "give up on a server silent this long (default 30); connecting may take half of it (default 15), a whole page four times it (default 120)",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       int seconds = 0;
       if (!ParseInt(v, seconds) || seconds < 1 || seconds > 3600)
         return e = "--timeout takes whole seconds from 1 to 3600, not '" + v + "'", false;
       // Only the three time limits are copied out of the scaled policy. Assigning the whole
       // policy to o.net would undo options read earlier, such as --tries or --user-agent; this
       // way the order on the command line does not matter.
       const FetchPolicy scaled = FetchPolicy::WithTimeout(seconds);
       o.net.connect_timeout = scaled.connect_timeout;
       o.net.stall_timeout = scaled.stall_timeout;
       o.net.page_time_limit = scaled.page_time_limit;
       return true;
     }},
    {"tries", 0, "N",
     "attempts per page or picture, 1 to 100 (default 3): failed connections, time-outs, resets and the statuses 408, 429 and 5xx are tried again after a pause (a Retry-After of up to 60 s is honoured); 404 and 410 never",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       int tries = 0;
       if (!ParseInt(v, tries) || tries < 1 || tries > 100)
         return e = "--tries takes a whole number from 1 to 100, not '" + v + "'", false;
       return o.net.tries = tries, true;
     }},
    {"connections", 0, "N",
     "page fetches, and as many picture downloads, each task keeps in flight at once, 1 to 16 (default 5); what is recorded and saved is the same for every N",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       // The limit and the refusal follow kMaxConnections, but the help above has its number typed
       // in.
       int connections = 0;
       if (!ParseInt(v, connections) || connections < 1 || connections > kMaxConnections)
         return e = "--connections takes a whole number from 1 to " + std::to_string(kMaxConnections) + ", not '" +
                    v + "'", false;
       return o.net.connections = connections, true;
     }},
    {"user-agent", 0, "TEXT", "the User-Agent of every request (default vantrel-picture/VERSION)",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       // The text goes into a request header as it stands: no line breaks or other controls.
       if (v.empty() || std::any_of(v.begin(), v.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; }))
         return e = "--user-agent takes a non-empty text without control characters", false;
       // Bytes from 0x80 up are accepted, so a UTF-8 text passes: the cast to unsigned char in the
       // check keeps them from looking negative, and so smaller than a blank, where char is
       // signed.
       return o.net.user_agent = v, true;
     }},
    {"no-robots", 0, nullptr, "ignore robots.txt (default: read once per host and honoured for pages and pictures)",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.net.robots = false, true; }},
    {"wait", 0, "SECONDS", "pause between two requests to one host (default 0; fractions allowed)",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       if (!ParseSeconds(v, o.net.wait))
         return e = "--wait takes seconds from 0 to 3600 (such as 2 or 0.5), not '" + v + "'", false;
       return true;
     }},
    {"random-wait", 0, nullptr, "make each such pause 0.5 to 1.5 times --wait",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.net.random_wait = true, true; }},
    {"netrc", 0, nullptr, "take the logins of sites from ~/.netrc (no password on the command line)",
     [](CrawlOptions& o, const std::string&, std::string&) {
       // Fills netrc only when nothing is set yet, and --netrc-file overwrites it, so the named
       // file wins whichever of the two options comes first.
       if (!o.netrc) o.netrc = std::string();
       return true;
     }},
    {"netrc-file", 0, "FILE", "take the logins of sites from FILE, in the format of ~/.netrc",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       if (v.empty()) return e = "--netrc-file needs a file name", false;
       // Taken from the folder the program was started in, as --log is; libcurl would pass over
       // a file it cannot read without a word.
       std::error_code ec;
       const std::filesystem::path file = std::filesystem::absolute(v, ec).lexically_normal();
       // The stream is opened just to learn whether the file can be read and is closed again at
       // once; only the path is kept.
       if (ec || !std::ifstream(file).is_open()) return e = "--netrc-file: cannot read " + v, false;
       return o.netrc = file.string(), true;
     }},
    {"json", 0, nullptr, "print one JSON document at the end instead of the table, and nothing else",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.json = true, true; }},
    {"log", 0, "FILE", "write the run log to FILE (appended to) instead of ./log.log",
     [](CrawlOptions& o, const std::string& v, std::string& e) {
       // The name is kept as typed, whereas --index and --netrc-file make theirs absolute while
       // parsing.
       if (v.empty()) return e = "--log needs a file name", false;
       return o.log_file = v, true;
     }},
    {"verbose", 'v', nullptr, "print the console lines and the run log's lines on standard error",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.verbose = true, true; }},
    {"console", 0, nullptr, "the same as --verbose",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.verbose = true, true; }},
    {"quiet", 'q', nullptr, "only errors and the final table (or JSON document)",
     [](CrawlOptions& o, const std::string&, std::string&) { return o.quiet = true, true; }},
};

// getopt_long reports a long option by its index in the table, past every short letter.
constexpr int kLongOnlyBase = 256;

// Finds the row for a code that getopt_long returned or left in optopt. Letters are looked up
// first; a row without a letter has the code kLongOnlyBase plus its index, as ParseCrawlOptions
// assigns it. Null when no row fits.
const OptionRow* RowOf(int code) {
  for (const OptionRow& row : kOptions) {
    if (row.letter != 0 && row.letter == code) return &row;
  }
  // An unknown letter ends here with a negative index: 'x' is 120, and 120 - 256 is below 0. The
  // cast keeps the comparison signed.
  const int index = code - kLongOnlyBase;
  if (index >= 0 && index < static_cast<int>(std::size(kOptions))) return &kOptions[index];
  return nullptr;
}

// Why getopt_long refused an option ('?': unknown, or a value given to one that takes none; ':': no
// value). `last_word` is the word it read last, which holds the option unless a bundle of short
// letters goes on after it.
std::string RefusalOf(int code, const char* last_word) {
  // getopt_long leaves 0 in optopt for a long name it does not know, and the option's code or
  // letter in the other cases.
  const OptionRow* row = optopt != 0 ? RowOf(optopt) : nullptr;
  // Decides only how the option is spelled in the message, so that a user who typed "-C" reads
  // "-C" and one who typed "--directory" reads that.
  const bool long_form = std::string(last_word).rfind("--", 0) == 0;
  if (code == ':' && row != nullptr)
    return (long_form ? std::string("--") + row->name : std::string("-") + row->letter) + " needs a value";
  // A known row without a missing value leaves one reason: something like "--json=1".
  if (row != nullptr) return std::string("--") + row->name + " takes no value";
  // The letter comes from optopt and not from `last_word`, because inside a bundle such as "-vx"
  // getopt_long may not have moved past the word yet.
  if (optopt != 0) return std::string("unknown option -") + static_cast<char>(optopt);
  const std::string word = last_word;
  // Cuts a value off the unknown name: "--colour=red" is reported as "--colour". Without a '=' the
  // whole word is kept.
  return "unknown option " + word.substr(0, word.find('='));
}

// Gives "-C, --directory=DIR" for a row with a letter. A row without one starts with four blanks,
// the width of "-C, ", so the long names line up.
std::string Spelling(const OptionRow& row) {
  std::string text = row.letter != 0 ? std::string("-") + row.letter + ", " : std::string("    ");
  text += "--";
  text += row.name;
  if (row.value_name != nullptr) text += std::string("=") + row.value_name;
  return text;
}

// The words of the command line that are not options: a keywords or markers command, or the
// start addresses.
bool ClassifyWords(const std::vector<std::string>& words, CrawlOptions& options, std::string& error) {
  // Only the first word can start a command; "keywords" further on is taken as an address.
  if (!words.empty() && (words[0] == "keywords" || words[0] == "markers")) {
    const bool keywords = words[0] == "keywords";
    const std::string verb = words.size() > 1 ? words[1] : "";
    // The number of words after the verb: "keywords add MAIN SUB" has four words and a rest of 2.
    // With "keywords" alone the verb is empty, no branch fits and the command is refused as
    // incomplete.
    const std::size_t rest = words.size() >= 2 ? words.size() - 2 : 0;
    if (keywords && verb == "list" && rest == 0) options.command = Command::kKeywordsList;
    else if (keywords && verb == "add" && (rest == 1 || rest == 2)) options.command = Command::kKeywordsAdd;
    else if (keywords && verb == "delete" && (rest == 1 || rest == 2)) options.command = Command::kKeywordsDelete;
    else if (!keywords && verb == "list" && rest == 0) options.command = Command::kMarkersList;
    else if (!keywords && verb == "add" && rest == 3) options.command = Command::kMarkersAdd;
    else if (!keywords && verb == "delete" && rest == 3) options.command = Command::kMarkersDelete;
    else {
      error = "unknown or incomplete command: " + words[0] + (verb.empty() ? "" : " " + verb);
      return false;
    }
    if (options.command == Command::kKeywordsAdd && rest == 2 && options.english) {
      error = "--english goes with a main keyword, not with a sub keyword";
      return false;
    }
    if (!options.address_lists.empty()) {
      error = "-i goes with a crawl, not with the " + words[0] + " command";
      return false;
    }
    // Skipping two words is valid because each accepted command has a verb. Nothing from a list is
    // lost by the assign, as -i has just been refused.
    options.arguments.assign(words.begin() + 2, words.end());
    // argument_origins runs parallel to arguments: entry i tells where argument i came from, and
    // is empty for words typed on the command line. Both must always be changed together.
    options.argument_origins.assign(options.arguments.size(), std::string());
    return true;
  }
  // ParseCrawlOptions has already put the listed addresses in, so inserting at the front makes the
  // typed ones come first, even when -i stood before them.
  options.arguments.insert(options.arguments.begin(), words.begin(), words.end());
  options.argument_origins.insert(options.argument_origins.begin(), words.size(), std::string());
  if (options.arguments.empty()) {
    // A list that holds only blank and # lines gets its own message, since the user did name a
    // source.
    error = options.address_lists.empty() ? "no address given" : "no address in the -i list";
    return false;
  }
  return true;
}

}  // namespace

// Builds the whole --help text: a column of 26 characters with the options from kOptions, their
// help wrapped beside it, then fixed text for the commands and the exit status.
std::string UsageText() {
  std::string text = "usage: vantrel-crawl [options] URL...\n       vantrel-crawl [options] -i FILE\n";
  for (const OptionRow& row : kOptions) {
    std::string spelling = "  " + Spelling(row);
    constexpr std::size_t kColumn = 26;
    // "  -C, --directory=DIR" has 21 characters and gets 5 blanks. A spelling that fills the
    // column or more, such as that of --proxy-fallback-direct with 29, stands alone, and its help
    // starts on the next line.
    spelling += spelling.size() < kColumn ? std::string(kColumn - spelling.size(), ' ') : "\n" + std::string(kColumn, ' ');
    // The help is wrapped at word boundaries to fit 80 columns.
    std::string help;
    // Where the current line's own text begins within `help`, after the indent, so the indent does
    // not count towards the width.
    std::size_t line_start = 0;
    std::string_view words = row.help;
    while (!words.empty()) {
      const std::size_t blank = words.find(' ');
      const std::string_view word = words.substr(0, blank);
      // The line so far, a blank and the next word must fit in 80 - 26 = 54. The first test keeps
      // a word that is too long by itself from causing an empty line; it is printed unbroken.
      // Sizes are bytes, so a line with Chinese characters wraps somewhat early.
      if (help.size() > line_start && help.size() - line_start + 1 + word.size() > 80 - kColumn) {
        help += "\n" + std::string(kColumn, ' ');
        line_start = help.size();
      } else if (help.size() > line_start) {
        help += ' ';
      }
      help += word;
      // The last word needs its own case: npos + 1 wraps to 0, so substr would return the same
      // words again and the loop would never end.
      words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
    }
    text += spelling + help + "\n";
  }
  // The commands are not rows of kOptions, so a change to the ones ClassifyWords accepts has to be
  // made here by hand, as has a change to the exit statuses.
  text += R"(vantrel-crawl keywords list [--english]
vantrel-crawl keywords add MAIN [--english]
vantrel-crawl keywords add MAIN SUB
vantrel-crawl keywords delete MAIN [SUB]
vantrel-crawl markers list
vantrel-crawl markers add HOST HEAD TAIL
vantrel-crawl markers delete HOST HEAD TAIL

On a terminal one line per task shows its progress on standard error. The
crawl ends with a table of the tasks on standard output (or, with --json, one
JSON document). Per task, Failures counts the pictures that could not be saved
and the database records that could not be written (saves/records), Unfetched
the pages and pictures their servers did not give after the tries
(pages/pictures: an HTTP status, a time-out, a reset, a body cut short or too
large, a body that is no picture), Already the pictures whose files were in
place from an earlier run (not downloaded again).
Exit status: 0 every task ended and lost nothing; 1 an address was refused,
the start-up failed or a task did not end; 2 a refused option or value; 3
every task ended but some pictures or records were lost here (see Failures); 4
every task ended and lost nothing here, but some pages or pictures could not
be fetched from their servers (see Unfetched; 3 wins when both happen); 130
interrupted (SIGINT); 143 stopped (SIGTERM).
)";
  return text;
}

std::string CheckTypedProxy(const std::string& host_port, std::string& normalised) {
  const auto colon = host_port.rfind(':');
  const std::string host = colon == std::string::npos ? host_port : host_port.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : host_port.substr(colon + 1);
  // The qualifier is needed: a plain CheckTypedProxy would find only the functions of this
  // namespace, which hide the outer one.
  CheckedProxy checked = vantrel::CheckTypedProxy(host, port);
  if (checked.error.empty()) normalised = std::move(checked.proxy);
  return checked.error;
}

// Returns the addresses with blanks trimmed on both sides, each with the number of its line.
std::vector<ListedAddress> ReadNumberedAddressList(std::istream& in) {
  std::vector<ListedAddress> addresses;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // '\r' is among the blanks, so lists with Windows line ends work. A # counts as a comment only
    // as the first character after the blanks; inside an address it stays.
    const auto first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t\r\v\f");
    addresses.push_back({number, line.substr(first, last - first + 1)});
  }
  return addresses;
}

// The same reading and skipping as ReadNumberedAddressList, for callers that have no use for the
// line numbers.
std::vector<std::string> ReadAddressList(std::istream& in) {
  std::vector<std::string> addresses;
  for (ListedAddress& listed : ReadNumberedAddressList(in)) addresses.push_back(std::move(listed.address));
  return addresses;
}

// Reads "-i -" from the process's own standard input; the other overload takes any stream in its
// place.
std::optional<CrawlOptions> ParseCrawlOptions(const std::vector<std::string>& args, std::string& error) {
  return ParseCrawlOptions(args, error, std::cin);
}

// Works in a fixed order: build the tables, apply the options as they come, check combinations,
// read the lists, sort out the remaining words. A repeated option overwrites its earlier value,
// except that -i collects its files.
std::optional<CrawlOptions> ParseCrawlOptions(const std::vector<std::string>& args, std::string& error,
                                              std::istream& standard_input) {
  // ":" first: a missing value is told apart from an unknown option.
  std::string letters = ":";
  std::vector<option> longs;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionRow& row = kOptions[i];
    // The same numbering as in RowOf. Letters stay below 256, so the two ranges cannot meet.
    const int code = row.letter != 0 ? row.letter : kLongOnlyBase + static_cast<int>(i);
    longs.push_back({row.name, row.value_name != nullptr ? required_argument : no_argument, nullptr, code});
    if (row.letter != 0) letters += std::string(1, row.letter) + (row.value_name != nullptr ? ":" : "");
  }
  // getopt_long finds the end of the table by this row of zeros.
  longs.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back("vantrel-crawl");
  storage.insert(storage.end(), args.begin(), args.end());
  // These pointers lead into the strings of `storage`, which must therefore not change or go away
  // until the last word has been read. getopt_long may reorder the pointers, but not the strings.
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);

  CrawlOptions options;
  // getopt_long keeps its place in globals: optind 0 starts it afresh for this argv.
  optind = 0;
  // Silences getopt_long's own messages on standard error; RefusalOf words them instead. As
  // getopt_long's state is global, two parses must not run at the same time.
  opterr = 0;
  const int argc = static_cast<int>(storage.size());
  for (;;) {
    int long_index = -1;
    // Also accepts a long name cut short as long as it is unique: "--dep" is --depth, while
    // "--ver" fits both --version and --verbose and is refused. A new row can thus make an
    // abbreviation ambiguous.
    const int code = getopt_long(argc, argv.data(), letters.c_str(), longs.data(), &long_index);
    // No option is left, or a "--" ended them. By default the GNU version has moved the other
    // words behind the options by now, so an option may also follow an address.
    if (code == -1) break;
    if (code == '?' || code == ':') {
      error = RefusalOf(code, argv[optind - 1]);
      return std::nullopt;
    }
    const OptionRow* row = RowOf(code);
    if (row == nullptr) {
      error = RefusalOf('?', argv[optind - 1]);
      return std::nullopt;
    }
    if (!row->apply(options, optarg != nullptr ? std::string(optarg) : std::string(), error)) return std::nullopt;
    // Help and version end the parse at once, so neither an address nor correct options after them
    // are needed. A bad option before them is still refused.
    if (options.command == Command::kHelp || options.command == Command::kVersion) return options;
  }
  std::vector<std::string> words;
  for (int i = optind; i < argc; ++i) words.push_back(argv[i]);

  // Checked after the loop so that the order of the two options makes no difference.
  if (!options.proxy.empty() && options.proxy_list) {
    error = "--proxy and --proxy-list cannot be used together";
    return std::nullopt;
  }
  // The lists are read only after all options were accepted. --directory has merely been stored so
  // far, so a relative FILE is looked up in the directory the process is in during this call.
  for (const std::string& list : options.address_lists) {
    std::vector<ListedAddress> addresses;
    if (list == "-") {
      addresses = ReadNumberedAddressList(standard_input);
    } else {
      std::ifstream file(list);
      if (!file) {
        error = "-i " + list + ": cannot read the file";
        return std::nullopt;
      }
      addresses = ReadNumberedAddressList(file);
    }
    for (ListedAddress& listed : addresses) {
      options.arguments.push_back(std::move(listed.address));
      options.argument_origins.push_back("-i " + list + " line " + std::to_string(listed.line));
    }
  }
  // Has to follow the reading of the lists: it puts the typed addresses before theirs and refuses
  // the crawl if both together are empty.
  if (!ClassifyWords(words, options, error)) return std::nullopt;
  return options;
}

// Copies the parsed options into the settings of a task. A relative --save is resolved against the
// process's directory at the time of this call, so a change of directory before it moves the
// folder; without --save the folder is `working_dir`. Nothing is created here.
void ApplyToSettings(const CrawlOptions& options, const std::string& working_dir, TaskSettings& settings) {
  // The folder is written under the name the file system gave; its UTF-8 form is only shown.
  settings.save_folder_path =
      options.save ? std::filesystem::absolute(*options.save).lexically_normal().string() : working_dir;
  settings.save_folder = std::string(settings.save_folder_path);
  settings.depth = options.depth;
  settings.capacity = options.capacity;
  // A typed proxy and --proxy-list exclude each other since the parse. With neither, an earlier
  // proxy in `settings` is cleared; with the list, mode and proxy are left as they came in.
  if (!options.proxy.empty()) {
    settings.proxy_mode = ProxyMode::kTypedIn;
    settings.proxy = options.proxy;
  } else if (!options.proxy_list) {
    settings.proxy_mode = ProxyMode::kNone;
    settings.proxy.clear();
  }  // --proxy-list: the caller picks the proxy (it needs the message sink)
  // The parser let through only the offered hours.
  if (auto times = TaskTimesFromHours(options.start_in_hours, options.run_for_hours)) {
    // Start and end are set together or, when the hours give no times, both stay as they were in
    // `settings`.
    settings.start_delay = times->start_delay;
    settings.end_offset = times->end_offset;
  }
  settings.use_block_markers = options.block_markers;
  settings.modern_pictures = options.modern_pictures;
  settings.picture_rules = options.picture_rules;
  settings.english_categories = options.english;
  // An empty --category counts as none given. The word for "all" depends on the language chosen,
  // so --english alone selects the English one.
  if (options.category.empty())
    settings.category = options.english ? kCategoryAllEnglish : kCategoryAll;
  else
    settings.category = std::string(options.category);
}

}  // namespace vantrel::cli
