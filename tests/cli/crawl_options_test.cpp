#include "cli/crawl_options.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantrel::cli
