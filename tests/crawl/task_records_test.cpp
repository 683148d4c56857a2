// Task records: address splitting, the task domain, the bounded slot counter and the FIFO queues
// the tasks wait in.
#include "crawl/task_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/status_text.h"
#include "base/sync.h"

namespace vantrel {
namespace {

TEST(ParseUrlTest, SplitsHostAndPathAsTheCrawlerSeesThem) {
  struct Case {
    std::string address;
    std::string host;
    std::string path;
  };
  const Case cases[] = {
      {"http://www.example.com", "www.example.com", ""},
      {"http://www.example.com/", "www.example.com", "/"},
      {"http://www.example.com/a/b.html?x=1", "www.example.com", "/a/b.html?x=1"},
      {"https://example.com/p", "example.com", "/p"},
      {"http://example.com:8080/p", "example.com:8080", "/p"},  // the port stays in the host
      {"http://127.0.0.1:8080", "127.0.0.1:8080", ""},
      {"example.com/p", "", ""},    // no "//"
      {"http://", "", ""},          // nothing after "//"
      {"", "", ""},
      {"ftp://h/x//y", "h", "/x//y"},  // the scheme is not looked at
      {"//h/x", "h", "/x"},
      {"http://\xD6\xD0\xCE\xC4.cn/\xCE\xC4", "\xD6\xD0\xCE\xC4.cn", "/\xCE\xC4"},
  };
  for (const auto& c : cases) {
    // A fresh UrlParts for each row, so the empty host and path expected for an address without
    // "//" are the start values left in place, not something ParseUrl writes.
    UrlParts parts;
    ParseUrl(c.address, parts);
    EXPECT_EQ(parts.host, c.host) << c.address;
    EXPECT_EQ(parts.path, c.path) << c.address;
    // Holds for the 8080 rows too: the number stays in the host text and never reaches the port
    // field.
    EXPECT_EQ(parts.port, 80) << c.address;
    EXPECT_EQ(parts.fourth, 0u) << c.address;
  }
}

TEST(ParseUrlTest, LeavesFieldsItDoesNotReachAsTheyWere) {
  UrlParts parts;
  // None of these is a start value, so a field that keeps its value can be told from one that is
  // reset.
  parts.host = "old-host";
  parts.path = "/old";
  parts.port = 8080;
  ParseUrl("no-slashes", parts);
  EXPECT_EQ(parts.host, "old-host");
  EXPECT_EQ(parts.path, "/old");
  // The port is the exception: it goes from 8080 back to 80 even though the address has no "//" to
  // split at.
  EXPECT_EQ(parts.port, 80);

  ParseUrl("http://new-host", parts);  // host only: the path is not touched
  EXPECT_EQ(parts.host, "new-host");
  EXPECT_EQ(parts.path, "/old");
}

TEST(TaskDomainTest, DropsEverythingUpToTheFirstWwwDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"www.example.com", "example.com"},
      {"example.com", "example.com"},
      {"cdn.www.example.com", "example.com"},    // a label before "www." goes too
      {"wwwexample.com", "wwwexample.com"},      // "www" without the dot
      {"www2.example.com", "www2.example.com"},
      {"www.www.example.com", "www.example.com"},  // only the first
      {"www.", ""},
      {"", ""},
  };
  for (const auto& [host, domain] : cases) EXPECT_EQ(TaskDomainOf(host), domain) << host;
}

TEST(SlotCounterTest, NeverExceedsItsMaximum) {
  SlotCounter slots(5);
  // A surplus give is dropped; otherwise Free would read 6 and one more holder than the maximum
  // could get in.
  slots.Give();  // every slot already free
  EXPECT_EQ(slots.Free(), 5);

  slots.Take();
  slots.Take();
  EXPECT_EQ(slots.Free(), 3);
  slots.Give();
  EXPECT_EQ(slots.Free(), 4);
  // Four slots are free here, so four tries succeed and the fifth returns false at once instead of
  // waiting.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(slots.TryTake());
  EXPECT_FALSE(slots.TryTake());
  EXPECT_EQ(slots.Free(), 0);
  // From 0 free, the first five gives fill the counter and the last two have no effect.
  for (int i = 0; i < 7; ++i) slots.Give();
  EXPECT_EQ(slots.Free(), 5);
}

TEST(SlotCounterTest, TakeWaitsForAGiveAndTakeUnlessCanBeAbandoned) {
  SlotCounter slots(1);
  slots.Take();
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slots.Give();
  });
  slots.Take();  // returns once the other thread gives its slot back
  giver.join();
  // The slot given back went straight to the waiting Take, so none is left over.
  EXPECT_EQ(slots.Free(), 0);

  std::atomic<bool> abandon{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before Wake, since a waiter woken first could still read false and go on waiting.
    abandon = true;
    slots.Wake();
  });
  // No slot is free, so the only way out is the condition; false tells the caller it holds no slot
  // and must not give one back.
  EXPECT_FALSE(slots.TakeUnless([&] { return abandon.load(); }));
  waker.join();
  EXPECT_EQ(slots.Free(), 0);
}

TEST(FifoQueueTest, AppendsTakesHeadsAndRemovesDuringAWalk) {
  FifoQueue<TaskParams> queue;
  EXPECT_FALSE(queue.TakeHead().has_value());
  for (const char* url : {"http://a/", "http://b/", "http://c/", "http://d/"}) {
    // The record ends with each pass of the loop, so the queue has to keep its own copy of the
    // texts.
    TaskParams record;
    record.url = url;
    record.title = std::string("title of ") + url;
    queue.Append(record);
  }
  EXPECT_EQ(queue.Count(), 4u);

  auto head = queue.TakeHead();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->url, "http://a/");
  EXPECT_EQ(head->title, "title of http://a/");  // a copy with its texts
  EXPECT_EQ(queue.Count(), 3u);

  std::vector<std::string> seen;
  queue.Walk([&](TaskParams& record, bool&) {
    seen.push_back(record.url);
    return record.url == "http://c/";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"http://b/", "http://c/", "http://d/"}));
  EXPECT_EQ(queue.Count(), 2u);

  seen.clear();
  queue.Walk([&](TaskParams& record, bool& stop) {
    seen.push_back(record.url);
    stop = true;
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"http://b/"}));
  ASSERT_EQ(queue.Count(), 1u);
  EXPECT_EQ(queue.TakeHead()->url, "http://d/");
  EXPECT_TRUE(queue.Empty());
}

TEST(TaskSettingsTest, StartValues) {
  TaskSettings settings;
  EXPECT_EQ(settings.save_folder, "./");
  EXPECT_EQ(settings.depth, 2);
  EXPECT_EQ(settings.capacity, 1073741824);
  EXPECT_EQ(settings.proxy_mode, ProxyMode::kNone);
  EXPECT_EQ(settings.proxy, "");
  EXPECT_EQ(settings.start_delay, 0);
  EXPECT_EQ(settings.end_offset, 0);
  EXPECT_FALSE(settings.use_block_markers);
  EXPECT_EQ(settings.category, std::string("全部"));
  EXPECT_FALSE(settings.english_categories);

  UrlParts parts;
  EXPECT_EQ(parts.port, 80);
  EXPECT_EQ(parts.fourth, 0u);
  PageEntry entry;
  // Depth counts from 1, the level of the start page; links found on it are recorded with 2.
  EXPECT_EQ(entry.depth, 1);
}

TEST(TaskRecordsTest, StatusTextsAreGbk) {
  const std::pair<TaskStatus, const char*> cases[] = {
      {TaskStatus::kWaiting, "正在等待"}, {TaskStatus::kRunning, "正在获取"}, {TaskStatus::kPaused, "暂停获取"},
      {TaskStatus::kStopped, "停止获取"}, {TaskStatus::kFinished, "获取完成"}};
  // As std::string the texts are compared byte for byte, so a different encoding on either side
  // fails the test.
  for (const auto& [status, text] : cases) EXPECT_EQ(StatusText(status), std::string(text)) << text;
}

}  // namespace
}  // namespace vantrel
