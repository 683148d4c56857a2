#include "app/block_marker_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "discovery_fixture.h"

namespace vantrel::testing {
namespace {

// "h<i>.com", built by appending: GCC 12 at -O3 reports a false -Wrestrict inside
// operator+(const char*, std::string&&).
std::string HostOf(std::size_t i) {
  std::string host = "h";
  host += std::to_string(i);
  host += ".com";
  return host;
}

class BlockMarkerManagerTest : public DiscoveryFixture {};

// The window reads the list on threads of its own while adds run on the GUI thread, all on one
// session: every read is a whole table as it stood at one moment, and a read numbered higher saw
// it later.
TEST_F(BlockMarkerManagerTest, ReadsBesideAddsAreWholeAndNumberedInOrder) {
  BlockMarkerManager manager(messages);
  ASSERT_TRUE(manager.Open());
  struct Read {
    std::uint64_t sequence;
    std::vector<BlockMarker> rows;
  };
  std::mutex reads_mutex;
  std::vector<Read> reads;
  constexpr int kAdds = 20;
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        Read read;
        read.rows = manager.Fill(&read.sequence);
        std::lock_guard lock(reads_mutex);
        reads.push_back(std::move(read));
      }
    });
  }
  for (int i = 0; i < kAdds; ++i) {
    std::string host = HostOf(i), head = "<p>", tail = "</p>";
    ASSERT_TRUE(manager.Add(host, head, tail));
    EXPECT_TRUE(host.empty() && head.empty() && tail.empty());
  }
  for (std::thread& reader : readers) reader.join();

  std::sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) { return a.sequence < b.sequence; });
  ASSERT_EQ(reads.size(), 30u);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(reads[i - 1].sequence, reads[i].sequence);
    }
    const std::vector<BlockMarker>& rows = reads[i].rows;
    EXPECT_GE(rows.size(), seen);  // never an older table after a newer one
    seen = rows.size();
    for (std::size_t k = 0; k < rows.size(); ++k)
      EXPECT_EQ(rows[k].host, HostOf(k));
  }
  EXPECT_EQ(manager.Fill().size(), static_cast<std::size_t>(kAdds));
}

TEST_F(BlockMarkerManagerTest, StoredRunsBeforeTheMessageAndOnlyOnSuccess) {
  BlockMarkerManager manager(messages);
  ASSERT_TRUE(manager.Open());
  std::vector<std::string> order;
  auto stored = [&] { order.push_back("stored after " + std::to_string(messages.Messages().size())); };
  std::string host = "a.com", head = "<p>", tail = "</p>";
  EXPECT_TRUE(manager.Add(host, head, tail, stored));
  host = "a.com", head = "<p>", tail = "</p>";
  EXPECT_FALSE(manager.Add(host, head, tail, stored));  // a repeat: nothing stored
  EXPECT_TRUE(manager.Delete({"a.com", "<p>", "</p>"}, stored));
  EXPECT_EQ(order, (std::vector<std::string>{"stored after 0", "stored after 2"}));
  EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"添加成功！", "此记录已经存在！", "删除成功！"}));
  EXPECT_TRUE(manager.Fill().empty());
}

}  // namespace
}  // namespace vantrel::testing
