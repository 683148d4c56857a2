#include "cli/crawl_options.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/test_support.h"

namespace vantrel::cli {
namespace {

using vantrel::testing::G;

struct RefusedCase {
  std::vector<std::string> args;
  std::string reason_part;
};

TEST(CrawlOptions, RefusesValuesTheSettingsWindowDoesNotOffer) {
  const RefusedCase cases[] = {
      {{"--depth", "0", "http://a/"}, "--depth"},
      {{"--depth", "11", "http://a/"}, "--depth"},
      {{"--depth", "2x", "http://a/"}, "--depth"},
      {{"--capacity", "3", "http://a/"}, "--capacity"},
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
  };
  for (const auto& c : cases) {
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
  ApplyToSettings(*options, "/work", settings);
  EXPECT_EQ(settings.save_folder, "/pics");
  EXPECT_EQ(settings.depth, 3);
  EXPECT_EQ(settings.capacity, 128 * kOneGigabyte);
  EXPECT_EQ(settings.start_delay, 21600);
  EXPECT_EQ(settings.end_offset, 9 * 3600);
  EXPECT_EQ(settings.proxy_mode, ProxyMode::kTypedIn);
  EXPECT_EQ(settings.proxy, "192.168.0.1:8080");
  EXPECT_TRUE(settings.use_block_markers);
  EXPECT_TRUE(settings.modern_pictures);
  EXPECT_EQ(settings.category, G("全部"));
  EXPECT_EQ(options->arguments.size(), 2u);

  auto defaults = ParseCrawlOptions({"--english", "http://a/"}, error);
  ASSERT_TRUE(defaults);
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

TEST(CrawlOptions, PortOfFiveDigitsIsAcceptedAsTheWindowAcceptsIt) {
  std::string normalised;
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
  EXPECT_EQ(defaults->net.stall_timeout, milliseconds(30000));
  EXPECT_EQ(defaults->net.connect_timeout, milliseconds(15000));
  EXPECT_EQ(defaults->net.page_time_limit, milliseconds(120000));
  EXPECT_TRUE(defaults->net.robots);
  EXPECT_FALSE(defaults->net.proxy_fallback_direct);
  EXPECT_EQ(defaults->net.wait, milliseconds(0));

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
  EXPECT_EQ(set->net.wait, milliseconds(250));
  EXPECT_TRUE(set->net.random_wait);
  EXPECT_TRUE(set->net.proxy_fallback_direct);
  EXPECT_EQ(ParseCrawlOptions({"--wait", "2", "http://a/"}, error)->net.wait, milliseconds(2000));
  EXPECT_EQ(ParseCrawlOptions({"--wait", ".5", "http://a/"}, error)->net.wait, milliseconds(500));

  const RefusedCase cases[] = {
      {{"--timeout", "0", "http://a/"}, "--timeout"},
      {{"--timeout", "1.5", "http://a/"}, "--timeout"},
      {{"--timeout", "3601", "http://a/"}, "--timeout"},
      {{"--tries", "0", "http://a/"}, "--tries"},
      {{"--tries", "101", "http://a/"}, "--tries"},
      {{"--tries", "-1", "http://a/"}, "--tries"},
      {{"--wait", "-1", "http://a/"}, "--wait"},
      {{"--wait", "1.2345", "http://a/"}, "--wait"},
      {{"--wait", "3600.5", "http://a/"}, "--wait"},
      {{"--wait", ".", "http://a/"}, "--wait"},
      {{"--user-agent", "", "http://a/"}, "--user-agent"},
      {{"--user-agent", "Bot\r\nX-Injected: 1", "http://a/"}, "--user-agent"},
      {{"--timeout"}, "needs a value"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseCrawlOptions(c.args, error)) << c.args[1];
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vantrel::cli
