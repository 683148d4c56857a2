#include "crawl/pending_pages.h"

#include <deque>
#include <random>

#include <gtest/gtest.h>

namespace vantrel::testing {
namespace {

PageEntry Page(std::string url, std::string parent, std::int32_t depth, std::string root = "http://www.site.test/") {
  PageEntry entry;
  entry.url = std::move(url);
  entry.parent_url = std::move(parent);
  entry.depth = depth;
  entry.site_domain = "site.test";
  entry.root_url = std::move(root);
  return entry;
}

void ExpectSame(const PageEntry& got, const PageEntry& want) {
  EXPECT_EQ(got.url, want.url);
  EXPECT_EQ(got.parent_url, want.parent_url);
  EXPECT_EQ(got.depth, want.depth);
  EXPECT_EQ(got.site_domain, want.site_domain);
  EXPECT_EQ(got.root_url, want.root_url);
}

// Whatever goes in comes out in the same order, field for field, while pushes and pops mix;
// only a placeholder right behind another is dropped.
TEST(PendingPages, KeepsEveryPageInOrderAndOnePlaceholderOfARun) {
  PendingPages pending;
  std::deque<PageEntry> model;
  std::mt19937 random(7);
  const PageEntry placeholder;
  std::string parent = "http://www.site.test/";
  for (int step = 0; step < 200000; ++step) {
    const int what = static_cast<int>(random() % 10);
    if (what < 5) {
      // Pages found on one parent, some sharing nothing with it, one now and then far longer
      // than a chunk, one with another start address.
      std::string url = random() % 7 == 0 ? "http://other.site.test/" + std::to_string(step)
                                          : parent + "p" + std::to_string(step) + "?\xB0\xA1";
      if (step % 50000 == 1) url += std::string(100000, 'x');
      PageEntry page = Page(url, parent, 1 + static_cast<int>(random() % 10),
                            step % 1000 == 3 ? "http://www.second.test/" : "http://www.site.test/");
      pending.push_back(page);
      model.push_back(page);
    } else if (what < 7) {
      pending.push_back(placeholder);
      if (model.empty() || !model.back().url.empty()) model.push_back(placeholder);
    } else if (what < 8) {
      parent = "http://www.site.test/d" + std::to_string(step) + "/";
    } else if (!model.empty()) {
      ExpectSame(pending.front(), model.front());
      ExpectSame(pending.PopFront(), model.front());
      model.pop_front();
    }
    ASSERT_EQ(pending.size(), model.size());
  }
  const auto entries = pending.Entries();
  ASSERT_EQ(entries.size(), model.size());
  for (std::size_t i = 0; i < entries.size(); ++i) ExpectSame(entries[i], model[i]);
  while (!model.empty()) {
    ExpectSame(pending.PopFront(), model.front());
    model.pop_front();
  }
  EXPECT_TRUE(pending.empty());
  // An empty list holds no chunks, and a placeholder after it is queued again.
  EXPECT_LT(pending.MemoryBytes(), 1024u);
  pending.push_back(placeholder);
  EXPECT_EQ(pending.size(), 1u);
  pending.clear();
  EXPECT_TRUE(pending.empty());
}

// A spider trap: every page links ten deeper ones with a growing query. A million of them
// waiting take well under 100 MB.
TEST(PendingPages, AMillionTrapPagesFitInAFewTensOfMegabytes) {
  PendingPages pending;
  const std::string base = "http://www.trap-site.test:8080/t/";
  for (int parent = 0; parent < 100000; ++parent) {
    const std::string parent_url = base + std::to_string(parent) + "?q=" + std::string(parent % 40, 'a');
    for (int child = 0; child < 10; ++child) {
      pending.push_back(Page(base + std::to_string(parent * 10 + child) + "?q=" + std::string(parent % 40 + 1, 'a'),
                             parent_url, 5));
      pending.push_back(PageEntry{});  // an off-site link after every page
    }
  }
  EXPECT_EQ(pending.size(), 2000000u);
  std::printf("[ measure  ] one million pages and one million placeholders: %.1f MB\n",
              static_cast<double>(pending.MemoryBytes()) / 1e6);
  EXPECT_LT(pending.MemoryBytes(), 100u * 1000 * 1000);
}

}  // namespace
}  // namespace vantrel::testing
