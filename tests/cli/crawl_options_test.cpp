/*
 * Checks how command-line words become a CrawlOptions and how ApplyToSettings turns that into
 * TaskSettings. ParseCrawlOptions either gives a result to dereference or gives none and puts the
 * reason in error. Tables drive the larger tests: refusals pair arguments with a piece of the
 * expected message, and spellings pair several ways of writing an option with a predicate on the
 * result. The other tests cover address lists read from a stream, the width of the help text and
 * the check of a typed proxy.
 */
#include "cli/crawl_options.h"
#include "cli/progress_line.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vantrel::cli {
namespace {

using vantrel::testing::TempDir;

// One command line that must be refused. reason_part is searched for inside the error text, so the
// rest of the message can be reworded without touching the table.
struct RefusedCase {
  std::vector<std::string> args;
  std::string reason_part;
};

TEST(CrawlOptions, RefusesValuesTheSettingsWindowDoesNotOffer) {
  // Depth 0 and 11 are refused while 3 is taken in the next test, and "2x" shows that the whole
  // word has to be a number. For --capacity, 3 is refused although 64 and 128 are taken, so whole
  // gigabytes are not simply a range; below one gigabyte 0.5 and 0.001 are taken, but not 0.0001
  // or "0.".
  const RefusedCase cases[] = {
      {{"--depth", "0", "http://a/"}, "--depth"},
      {{"--depth", "11", "http://a/"}, "--depth"},
      {{"--depth", "2x", "http://a/"}, "--depth"},
      {{"--capacity", "3", "http://a/"}, "--capacity"},
      {{"--capacity", "0.0", "http://a/"}, "--capacity"},
      {{"--capacity", "0.0001", "http://a/"}, "--capacity"},
      {{"--capacity", "1.5", "http://a/"}, "--capacity"},
      {{"--capacity", "0.", "http://a/"}, "--capacity"},
      {{"--start-in", "2", "http://a/"}, "--start-in"},
      {{"--start-in", "51", "http://a/"}, "--start-in"},
      {{"--run-for", "0", "http://a/"}, "--run-for"},
      {{"--proxy", "10.0.5.0:8080", "http://a/"}, "设置IP地址无效！"},
      {{"--proxy", "10.0.0.5:80a", "http://a/"}, "非法端口号！"},
      {{"--proxy", "10.0.0.5:0", "http://a/"}, "非法端口号！"},
      {{"--proxy", "10.0.0.5:", "http://a/"}, "端口号不能为空！"},
      {{"--proxy", "10.0.0.5:8080", "--proxy-list", "http://a/"}, "together"},
      {{"--frobnicate", "http://a/"}, "unknown option"},
      {{"--depth"}, "needs a value"},
      {{}, "no address"},
      {{"keywords", "rename", "x"}, "unknown or incomplete"},
      {{"markers", "add", "host", "head"}, "unknown or incomplete"},
      {{"-qz", "http://a/"}, "unknown option -z"},
      {{"--frobnicate=3", "http://a/"}, "unknown option --frobnicate"},
      {{"--pro", "1.2.3.4:80", "http://a/"}, "unknown option --pro"},  // --proxy or --proxy-list?
      {{"--quiet=1", "http://a/"}, "--quiet takes no value"},
      {{"--json=yes", "http://a/"}, "--json takes no value"},
      {{"http://a/", "-C"}, "-C needs a value"},
      {{"http://a/", "--directory"}, "--directory needs a value"},
      {{"-qi"}, "-i needs a value"},
      {{"--depth=", "http://a/"}, "--depth"},
      {{"--log=", "http://a/"}, "--log needs a file name"},
      {{"-i", "/nonexistent/list.txt"}, "-i /nonexistent/list.txt: cannot read the file"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so a message left by the previous one cannot satisfy the
    // search.
    std::string error;
    EXPECT_FALSE(ParseCrawlOptions(c.args, error)) << c.reason_part;
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
  }
}

TEST(CrawlOptions, AppliesChoicesAsTheSettingsWindowStoresThem) {
  std::string error;
  auto options = ParseCrawlOptions({"--depth", "3", "--capacity", "128", "--start-in", "6", "--run-for", "3",
                                    "--proxy", "192.168.0.1:8080", "--block-markers", "--modern", "--save", "/pics",
                                    "http://a/", "http://b/"},
                                   error);
  ASSERT_TRUE(options) << error;
  TaskSettings settings;
  // The second argument is the folder used when --save is absent: /pics wins here, and /work is
  // stored in the second half.
  ApplyToSettings(*options, "/work", settings);
  EXPECT_EQ(settings.save_folder, "/pics");
  EXPECT_EQ(settings.depth, 3);
  EXPECT_EQ(settings.capacity, 128 * kOneGigabyte);
  EXPECT_EQ(settings.start_delay, 21600);
  // Both times are in seconds from the same zero, so the end includes the delay: 6 hours give
  // 21600 above, and 6 + 3 hours give 9 * 3600 = 32400 here.
  EXPECT_EQ(settings.end_offset, 9 * 3600);
  EXPECT_EQ(settings.proxy_mode, ProxyMode::kTypedIn);
  EXPECT_EQ(settings.proxy, "192.168.0.1:8080");
  EXPECT_TRUE(settings.use_block_markers);
  EXPECT_TRUE(settings.modern_pictures);
  EXPECT_EQ(settings.category, std::string("全部"));
  EXPECT_EQ(options->arguments.size(), 2u);

  auto defaults = ParseCrawlOptions({"--english", "http://a/"}, error);
  ASSERT_TRUE(defaults);
  // settings still holds the values of the first half, so these checks also show that absent
  // options are written back as defaults: depth goes from 3 to 2 and capacity from 128 gigabytes
  // to one.
  ApplyToSettings(*defaults, "/work", settings);
  EXPECT_EQ(settings.save_folder, "/work");
  EXPECT_EQ(settings.depth, 2);
  EXPECT_EQ(settings.capacity, kOneGigabyte);
  EXPECT_EQ(settings.start_delay, 0);
  EXPECT_EQ(settings.end_offset, 0);
  EXPECT_EQ(settings.proxy_mode, ProxyMode::kNone);
  EXPECT_FALSE(settings.modern_pictures);
  EXPECT_EQ(settings.category, "All Selected");
}

// Every option, each way it may be written: long with a separate value, long with "=", the short
// letter, a short letter with its value attached, and unambiguous abbreviations.
TEST(CrawlOptions, EveryOptionIsTakenInEachSpelling) {
  TempDir dir;
  const std::string list = (dir.path() / "list.txt").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser reads it.
  std::ofstream(list) << "http://b/\n";
  // The spellings of one case must all mean the same: each is parsed on its own, and holds has to
  // be true of every result.
  struct Case {
    std::vector<std::vector<std::string>> spellings;
    std::function<bool(const CrawlOptions&)> holds;
  };
  // 2k and 2K are both 2 * 1024 = 2048 bytes, and "0x64" is a width of 0 and a height of 64, not a
  // hexadecimal number. "--dir", "--dep" and "--dup" work as abbreviations because they fit one
  // option; a new option starting with the same letters would make them ambiguous and break these
  // rows.
  const Case cases[] = {
      {{{"-C", "/w"}, {"-C/w"}, {"--directory", "/w"}, {"--directory=/w"}, {"--dir=/w"}},
       [](const CrawlOptions& o) { return o.change_dir == "/w"; }},
      {{{"-i", list}, {"-i" + list}, {"--input-file", list}, {"--input-file=" + list}},
       [](const CrawlOptions& o) { return o.arguments == std::vector<std::string>{"http://a/", "http://b/"}; }},
      {{{"--save", "/p"}, {"--save=/p"}}, [](const CrawlOptions& o) { return o.save == "/p"; }},
      {{{"--depth", "3"}, {"--depth=3"}, {"--dep=3"}}, [](const CrawlOptions& o) { return o.depth == 3; }},
      {{{"--capacity", "64"}, {"--capacity=64"}}, [](const CrawlOptions& o) { return o.capacity == 64 * kOneGigabyte; }},
      {{{"--capacity", "0.5"}, {"--capacity=0.500"}},
       [](const CrawlOptions& o) { return o.capacity == kOneGigabyte / 2; }},
      {{{"--capacity", "0.001"}}, [](const CrawlOptions& o) { return o.capacity == kOneGigabyte / 1000; }},
      {{{"--start-in", "6"}, {"--start-in=6"}}, [](const CrawlOptions& o) { return o.start_in_hours == 6; }},
      {{{"--run-for", "3"}, {"--run-for=3"}}, [](const CrawlOptions& o) { return o.run_for_hours == 3; }},
      {{{"--category", "动物"}, {"--category=动物"}}, [](const CrawlOptions& o) { return o.category == "动物"; }},
      {{{"--english"}}, [](const CrawlOptions& o) { return o.english; }},
      {{{"--block-markers"}}, [](const CrawlOptions& o) { return o.block_markers; }},
      {{{"--modern"}}, [](const CrawlOptions& o) { return o.modern_pictures; }},
      {{{"--duplicates", "link"}, {"--duplicates=link"}, {"--dup=link"}},
       [](const CrawlOptions& o) { return o.picture_rules.duplicates == DuplicateMode::kLink; }},
      {{{"--duplicates", "skip"}}, [](const CrawlOptions& o) { return o.picture_rules.duplicates == DuplicateMode::kSkip; }},
      {{{"--min-bytes", "2048"}, {"--min-bytes=2k"}, {"--min-bytes=2K"}},
       [](const CrawlOptions& o) { return o.picture_rules.min_bytes == 2048; }},
      {{{"--min-bytes", "3M"}}, [](const CrawlOptions& o) { return o.picture_rules.min_bytes == 3 * 1024 * 1024; }},
      {{{"--min-size", "200x150"}, {"--min-size=200X150"}},
       [](const CrawlOptions& o) { return o.picture_rules.min_width == 200 && o.picture_rules.min_height == 150; }},
      {{{"--min-size", "0x64"}},
       [](const CrawlOptions& o) { return o.picture_rules.min_width == 0 && o.picture_rules.min_height == 64; }},
      // The index is taken from the folder the program was started in, by its full path.
      {{{"--index", "/tmp/i.jsonl"}, {"--index=/tmp/x/../i.jsonl"}},
       [](const CrawlOptions& o) { return o.picture_rules.index_path == "/tmp/i.jsonl"; }},
      {{{"--proxy", "10.0.0.5:8080"}, {"--proxy=10.0.0.5:8080"}},
       [](const CrawlOptions& o) { return o.proxy == "10.0.0.5:8080"; }},
      {{{"--proxy-list"}}, [](const CrawlOptions& o) { return o.proxy_list; }},
      {{{"--proxy-fallback-direct"}}, [](const CrawlOptions& o) { return o.net.proxy_fallback_direct; }},
      {{{"--timeout", "10"}, {"--timeout=10"}},
       [](const CrawlOptions& o) {
         // One --timeout value sets three limits: the stall limit itself, half of it for
         // connecting and four times it for a page, so 10 seconds gives 5 and 40.
         return o.net.stall_timeout == std::chrono::seconds(10) && o.net.connect_timeout == std::chrono::seconds(5) &&
                o.net.page_time_limit == std::chrono::seconds(40);
       }},
      {{{"--tries", "5"}, {"--tries=5"}}, [](const CrawlOptions& o) { return o.net.tries == 5; }},
      {{{"--connections", "16"}, {"--connections=16"}}, [](const CrawlOptions& o) { return o.net.connections == 16; }},
      {{{"--user-agent", "ua/1"}, {"--user-agent=ua/1"}}, [](const CrawlOptions& o) { return o.net.user_agent == "ua/1"; }},
      {{{"--no-robots"}}, [](const CrawlOptions& o) { return !o.net.robots; }},
      {{{"--wait", "0.5"}, {"--wait=0.5"}}, [](const CrawlOptions& o) { return o.net.wait == std::chrono::milliseconds(500); }},
      {{{"--random-wait"}}, [](const CrawlOptions& o) { return o.net.random_wait; }},
      {{{"--json"}}, [](const CrawlOptions& o) { return o.json; }},
      {{{"--log", "run.log"}, {"--log=run.log"}}, [](const CrawlOptions& o) { return o.log_file == "run.log"; }},
      {{{"-v"}, {"--verbose"}, {"--console"}}, [](const CrawlOptions& o) { return o.verbose; }},
      {{{"-q"}, {"--quiet"}}, [](const CrawlOptions& o) { return o.quiet; }},
      {{{"-h"}, {"--help"}}, [](const CrawlOptions& o) { return o.command == Command::kHelp; }},
      {{{"-V"}, {"--version"}}, [](const CrawlOptions& o) { return o.command == Command::kVersion; }},
      // Bundled letters, the last one taking the value (attached or as the next word).
      {{{"-qvC", "/w"}, {"-qvC/w"}, {"-vqC/w"}},
       [](const CrawlOptions& o) { return o.quiet && o.verbose && o.change_dir == "/w"; }},
      // Options may follow the addresses; "--" ends them.
      {{{"--", "-x"}}, [](const CrawlOptions& o) { return o.arguments == std::vector<std::string>{"http://a/", "-x"}; }},
  };
  for (const Case& c : cases) {
    for (const auto& spelling : c.spellings) {
      std::vector<std::string> args = {"http://a/"};
      args.insert(args.end(), spelling.begin(), spelling.end());
      std::string error;
      const auto options = ParseCrawlOptions(args, error);
      // ASSERT rather than EXPECT, because it leaves the test before a missing result is
      // dereferenced on the next line.
      ASSERT_TRUE(options) << spelling[0] << ": " << error;
      EXPECT_TRUE(c.holds(*options)) << spelling[0];
    }
  }
  // A keyword that begins with "-" follows "--".
  std::string error;
  // Without "--", "-Cat" would read as -C with the attached value "at", just as "-C/w" names the
  // folder /w. The words "keywords" and "add" are consumed as the command, so only the keyword
  // stays in arguments.
  const auto keyword = ParseCrawlOptions({"keywords", "add", "--english", "--", "-Cat"}, error);
  ASSERT_TRUE(keyword) << error;
  EXPECT_EQ(keyword->command, Command::kKeywordsAdd);
  EXPECT_TRUE(keyword->english);
  EXPECT_EQ(keyword->arguments, std::vector<std::string>{"-Cat"});
}

TEST(CrawlOptions, AddressListsSkipBlankLinesAndCommentsAndMayComeFromStandardInput) {
  // Puts the awkward lines in one stream: empty, an indented comment, a comment holding an
  // address, an address with spaces and a carriage return, a lone tab, and a last line without a
  // newline.
  std::istringstream input("http://a/\n\n  # a comment\n#http://skipped/\n  http://b/  \r\n\t\nhttp://c/");
  std::string error;
  // "-" makes -i read the stream passed as the third argument. The typed address comes out first
  // although -i is written before it, so list entries are added behind the typed ones.
  const auto options = ParseCrawlOptions({"-i", "-", "http://first/"}, error, input);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->arguments, (std::vector<std::string>{"http://first/", "http://a/", "http://b/", "http://c/"}));

  std::istringstream only_comments("# nothing here\n\n");
  EXPECT_FALSE(ParseCrawlOptions({"-i", "-"}, error, only_comments));
  EXPECT_NE(error.find("no address in the -i list"), std::string::npos) << error;
  std::istringstream list("http://a/\n");
  // The list holds a good address this time, so the refusal comes from joining -i with a command
  // that is not a crawl.
  EXPECT_FALSE(ParseCrawlOptions({"-i", "-", "keywords", "list"}, error, list));
  EXPECT_NE(error.find("-i goes with a crawl"), std::string::npos) << error;
}

// --help is made from the option table: every option is listed, and it fits 80 columns.
TEST(CrawlOptions, HelpListsEveryOptionWithinEightyColumns) {
  const std::string help = UsageText();
  // The pieces are matched literally, so changing a placeholder such as DIR or N in the help means
  // changing it here.
  for (const char* spelling : {"-C, --directory=DIR", "-i, --input-file=FILE", "--save=DIR", "--depth=N", "--json",
                               "--log=FILE", "-v, --verbose", "-q, --quiet", "-V, --version", "-h, --help"})
    EXPECT_NE(help.find(spelling), std::string::npos) << spelling;
  std::istringstream lines(help);
  // Measures columns rather than bytes, which differ for UTF-8 text such as Chinese words.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(DisplayWidth(line), 80) << line;
}

TEST(CrawlOptions, PortOfFiveDigitsIsAcceptedAsTheWindowAcceptsIt) {
  std::string normalised;
  // 99999 is past 65535, the highest TCP port, yet it is accepted and kept unchanged. Limiting the
  // check to real ports would break this test; letters, 0 and a missing port are refused in the
  // first table.
  EXPECT_EQ(CheckTypedProxy("10.0.0.5:99999", normalised), "");
  EXPECT_EQ(normalised, "10.0.0.5:99999");
}

// The options that say how the crawler treats web servers: each value the text names is taken,
// and what could not be meant (or could inject a header) is refused before anything runs.
TEST(CrawlOptions, NetworkOptionsTakeTheirValuesAndRefuseOthers) {
  using std::chrono::milliseconds;
  std::string error;
  auto defaults = ParseCrawlOptions({"http://a/"}, error);
  ASSERT_TRUE(defaults) << error;
  EXPECT_EQ(defaults->net.tries, 3);
  EXPECT_EQ(defaults->net.connections, 5);
  // The defaults keep the proportions of --timeout: 30 seconds, half of that to connect, four
  // times that for a page.
  EXPECT_EQ(defaults->net.stall_timeout, milliseconds(30000));
  EXPECT_EQ(defaults->net.connect_timeout, milliseconds(15000));
  EXPECT_EQ(defaults->net.page_time_limit, milliseconds(120000));
  EXPECT_TRUE(defaults->net.robots);
  EXPECT_FALSE(defaults->net.proxy_fallback_direct);
  EXPECT_EQ(defaults->net.wait, milliseconds(0));
  // Unset, which differs from the empty but present string that --netrc gives further down.
  EXPECT_FALSE(defaults->netrc);

  auto set = ParseCrawlOptions({"--timeout", "4", "--tries", "1", "--no-robots", "--user-agent", "Bot/1 (x)",
                                "--wait", "0.25", "--random-wait", "--proxy-fallback-direct", "http://a/"},
                               error);
  ASSERT_TRUE(set) << error;
  EXPECT_EQ(set->net.stall_timeout, milliseconds(4000));
  EXPECT_EQ(set->net.connect_timeout, milliseconds(2000));
  EXPECT_EQ(set->net.page_time_limit, milliseconds(16000));
  EXPECT_EQ(set->net.tries, 1);
  EXPECT_FALSE(set->net.robots);
  EXPECT_EQ(set->net.user_agent, "Bot/1 (x)");
  // --wait is given in seconds and kept in milliseconds: 0.25 * 1000 = 250.
  EXPECT_EQ(set->net.wait, milliseconds(250));
  EXPECT_TRUE(set->net.random_wait);
  EXPECT_TRUE(set->net.proxy_fallback_direct);
  EXPECT_EQ(ParseCrawlOptions({"--wait", "2", "http://a/"}, error)->net.wait, milliseconds(2000));
  // A missing whole part counts as zero, but a lone "." is refused in the table below.
  EXPECT_EQ(ParseCrawlOptions({"--wait", ".5", "http://a/"}, error)->net.wait, milliseconds(500));
  // --netrc reads ~/.netrc (empty: libcurl's own choice); --netrc-file a file that can be read, by
  // its full path.
  EXPECT_EQ(ParseCrawlOptions({"--netrc", "http://a/"}, error)->netrc, std::string());
  // A --netrc written after --netrc-file does not clear the chosen file.
  EXPECT_EQ(ParseCrawlOptions({"--netrc-file", "/dev/null", "--netrc", "http://a/"}, error)->netrc,
            std::string("/dev/null"));

  // Several rows lie just past a limit, such as 17 connections where 16 are taken above. --wait
  // may have a fraction, but the four decimals of 1.2345 are finer than a millisecond; --timeout
  // takes whole seconds. --min-size needs both numbers, and --min-bytes needs digits before a
  // one-letter suffix, so "k" and "10kb" fail. A line break in --user-agent would end that header
  // and start another in the request.
  const RefusedCase cases[] = {
      {{"--timeout", "0", "http://a/"}, "--timeout"},
      {{"--timeout", "1.5", "http://a/"}, "--timeout"},
      {{"--timeout", "3601", "http://a/"}, "--timeout"},
      {{"--tries", "0", "http://a/"}, "--tries"},
      {{"--tries", "101", "http://a/"}, "--tries"},
      {{"--tries", "-1", "http://a/"}, "--tries"},
      {{"--connections", "0", "http://a/"}, "--connections"},
      {{"--connections", "17", "http://a/"}, "--connections"},
      {{"--wait", "-1", "http://a/"}, "--wait"},
      {{"--wait", "1.2345", "http://a/"}, "--wait"},
      {{"--wait", "3600.5", "http://a/"}, "--wait"},
      {{"--wait", ".", "http://a/"}, "--wait"},
      {{"--user-agent", "", "http://a/"}, "--user-agent"},
      {{"--user-agent", "Bot\r\nX-Injected: 1", "http://a/"}, "--user-agent"},
      {{"--timeout"}, "needs a value"},
      {{"--netrc-file", "/nonexistent/netrc", "http://a/"}, "--netrc-file"},
      {{"--netrc-file", "", "http://a/"}, "--netrc-file"},
      {{"--duplicates", "hardlink", "http://a/"}, "--duplicates"},
      {{"--min-bytes", "-1", "http://a/"}, "--min-bytes"},
      {{"--min-bytes", "k", "http://a/"}, "--min-bytes"},
      {{"--min-bytes", "10kb", "http://a/"}, "--min-bytes"},
      {{"--min-size", "200", "http://a/"}, "--min-size"},
      {{"--min-size", "200x", "http://a/"}, "--min-size"},
      {{"--min-size", "x200", "http://a/"}, "--min-size"},
      {{"--min-size", "200x100001", "http://a/"}, "--min-size"},
      {{"--index", "", "http://a/"}, "--index"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseCrawlOptions(c.args, error)) << c.args[1];
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vantrel::cli
