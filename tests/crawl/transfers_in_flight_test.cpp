// A task with several transfers in flight: at most N of each kind at once, a pause lets the
// transfers under way end and begins no other until the task continues, and a stop ends
// transfers that would go on for minutes within about a second.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/task_control.h"
#include "app/task_start.h"
#include "crawl/job_pool.h"
#include "support/fetch_policy_scope.h"
#include "support/host_fixture.h"
#include "support/local_http.h"

namespace vantrel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// "/" links /p1.html to /p`pages`.html and shows one picture; each page shows a picture of its
// own. Every answer takes `delay`; an answer for a path in `endless` drips a byte every 50 ms
// until the server goes. The server counts the answers under way and the most there were at once.
class BusySite {
 public:
  BusySite(int pages, milliseconds delay, std::string endless = {})
      : server_([this, pages, delay, endless](httplib::Server& s) {
          s.new_task_queue = [] { return new httplib::ThreadPool(40); };
          s.Get(R"(/(p(\d+)\.html)?)", [this, pages, delay](const httplib::Request& req, httplib::Response& res) {
            Busy busy(*this);
            std::this_thread::sleep_for(delay);
            std::string body = "<html><head><title>busy</title></head><body>";
            if (req.path == "/")
              for (int n = 1; n <= pages; ++n) body += "<a href=\"/p" + std::to_string(n) + ".html\">p</a>";
            body += "<img src=\"/img" + (req.path == "/" ? std::string("/index") : req.path) + ".jpg\"></body></html>";
            res.set_content(body, "text/html");
          });
          s.Get(R"(/img/.*)", [this, delay, endless](const httplib::Request& req, httplib::Response& res) {
            if (req.path == endless) {
              res.set_chunked_content_provider("image/jpeg", [this](std::size_t offset, httplib::DataSink& sink) {
                Busy busy(*this);
                const std::string start = AsJpeg("endless");
                if (offset == 0) sink.write(start.data(), start.size());
                for (int i = 0; i < 2400 && !gone_.load(); ++i) {
                  std::this_thread::sleep_for(milliseconds(50));
                  if (!sink.write("x", 1)) return false;
                }
                return false;
              });
              return;
            }
            Busy busy(*this);
            std::this_thread::sleep_for(delay);
            res.set_content(AsJpeg("picture " + req.path), "image/jpeg");
          });
        }) {}
  ~BusySite() { gone_.store(true); }

  std::string Url(const std::string& path) const { return server_.Url(path); }
  int requests() const { return requests_.load(); }
  int under_way() const { return under_way_.load(); }
  int most_at_once() const { return most_.load(); }

 private:
  struct Busy {
    explicit Busy(BusySite& site) : site(site) {
      site.requests_.fetch_add(1);
      const int now = site.under_way_.fetch_add(1) + 1;
      int most = site.most_.load();
      while (now > most && !site.most_.compare_exchange_weak(most, now)) {
      }
    }
    ~Busy() { site.under_way_.fetch_sub(1); }
    BusySite& site;
  };
  std::atomic<int> requests_{0};
  std::atomic<int> under_way_{0};
  std::atomic<int> most_{0};
  std::atomic<bool> gone_{false};
  LocalHttpServer server_;
};

class TransfersInFlightTest : public HostFixture {
 protected:
  ~TransfersInFlightTest() override { host.Shutdown(); }
  bool Add(const std::string& address) {
    std::string box = address;
    return OnStartButton(host, box);
  }
  std::shared_ptr<CrawlTask> Running() {
    const auto tasks = host.LiveTasks();
    return tasks.empty() ? nullptr : tasks.front();
  }
};

TEST_F(TransfersInFlightTest, PausedTaskLetsItsTransfersEndAndBeginsNoOtherUntilItContinues) {
  FetchPolicy policy = QuickFetchPolicy();
  policy.connections = 3;
  ScopedFetchPolicy three{policy};
  host.settings.depth = 2;
  BusySite site(12, milliseconds(300));
  const std::string root = site.Url("/");
  ASSERT_TRUE(Add(root));
  ASSERT_TRUE(WaitFor([&] { return site.under_way() >= 2 && Running() != nullptr; }));
  std::shared_ptr<CrawlTask> task = Running();
  task->Pause();
  // What was under way ends within its 300 ms; nothing new begins while the task is paused.
  ASSERT_TRUE(WaitFor([&] { return site.under_way() == 0; }, milliseconds(2000)));
  const int asked = site.requests();
  std::this_thread::sleep_for(milliseconds(900));
  EXPECT_EQ(site.requests(), asked);
  EXPECT_EQ(site.under_way(), 0);

  task->Resume();
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "获取完成" && Idle(); }, std::chrono::seconds(30)));
  // The start page was asked for at the start check; then every page and picture once, at most
  // three pages and three pictures at a time.
  EXPECT_EQ(site.requests(), 1 + 12 + 13);
  EXPECT_LE(site.most_at_once(), 6);
  EXPECT_GE(site.most_at_once(), 2);
  EXPECT_EQ(EntryOf(root).value_or(TaskEntry{}).pictures, 13);
}

TEST_F(TransfersInFlightTest, StopEndsTransfersThatWouldGoOnForMinutesWithinASecond) {
  host.settings.depth = 2;
  BusySite site(6, milliseconds(100), "/img/p2.html.jpg");
  const std::string root = site.Url("/");
  ASSERT_TRUE(Add(root));
  // The endless picture is on its way; every other picture has been saved.
  ASSERT_TRUE(WaitFor(
      [&] { return EntryOf(root).value_or(TaskEntry{}).pictures == 6 && site.under_way() == 1; },
      std::chrono::seconds(20)));
  std::shared_ptr<CrawlTask> task = Running();
  ASSERT_NE(task, nullptr);
  const auto stopped_at = Clock::now();
  host.StopTask(*task);
  task.reset();
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, std::chrono::seconds(5)));
  EXPECT_LT(Clock::now() - stopped_at, milliseconds(1500));
  EXPECT_EQ(EntryOf(root).value_or(TaskEntry{}).pictures, 6);
}

// The pool runs every job once, first in, first out, never more at once than its size, and
// starts threads only as jobs need them.
TEST(JobPool, RunsEveryJobWithAtMostItsSizeAtOnce) {
  for (const int size : {1, 3}) {
    SCOPED_TRACE(size);
    std::atomic<int> running{0}, most{0}, done{0};
    std::mutex order_mutex;
    std::vector<int> started;
    {
      JobPool pool(size);
      pool.Submit([] {});
      ASSERT_TRUE(pool.WaitBelow(1, {}));
      EXPECT_EQ(pool.ThreadCount(), 1u);
      for (int i = 0; i < 12; ++i) {
        pool.Submit([&, i] {
          {
            std::lock_guard lock(order_mutex);
            started.push_back(i);
          }
          const int now = running.fetch_add(1) + 1;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(milliseconds(20));
          running.fetch_sub(1);
          done.fetch_add(1);
        });
      }
      ASSERT_TRUE(pool.WaitBelow(1, {}));
      EXPECT_EQ(pool.ThreadCount(), static_cast<std::size_t>(size));
    }
    EXPECT_EQ(done.load(), 12);
    EXPECT_EQ(most.load(), size);
    if (size == 1) {
      EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    }
  }
}

// Jobs of a key past the pool's per-key share leave the free threads to the jobs of other keys
// queued behind them; with no other key waiting, the key's jobs use every thread.
TEST(JobPool, ASlowKeyHoldsNoMoreThanItsShareWhileOtherKeysWait) {
  JobPool pool(4, 2);
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> slow_running{0}, slow_most{0}, fast_done{0};
  const auto slow_job = [&] {
    const int now = slow_running.fetch_add(1) + 1;
    int seen = slow_most.load();
    while (now > seen && !slow_most.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [&] { return released; });
    slow_running.fetch_sub(1);
  };
  // Every thread waits at a gate until all the jobs are queued, as a page's pictures are.
  std::atomic<bool> gate_open{false};
  for (int i = 0; i < 4; ++i)
    pool.Submit([&] {
      while (!gate_open.load()) std::this_thread::sleep_for(milliseconds(1));
    }, "gate");
  for (int i = 0; i < 10; ++i) pool.Submit(slow_job, "slow");
  std::atomic<int> slow_beside_fast{0}, fast_started{0};
  for (int i = 0; i < 6; ++i)
    pool.Submit([&] {
      // Looked at only while other fast jobs still wait in the queue: two fast jobs run at once,
      // so that holds for all but the last two. Once the last one is taken, only the slow key is
      // left and it may take every thread.
      if (fast_started.fetch_add(1) < 4) {
        int seen = slow_beside_fast.load();
        const int now = slow_running.load();
        while (now > seen && !slow_beside_fast.compare_exchange_weak(seen, now)) {
        }
      }
      fast_done.fetch_add(1);
    }, "fast");
  gate_open.store(true);
  // Every fast job ends while the slow ones are held.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (fast_done.load() < 6 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(fast_done.load(), 6);
  EXPECT_LE(slow_beside_fast.load(), 2);
  // Only the slow key is left: it may take all four threads now.
  while (slow_most.load() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(slow_most.load(), 4);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  EXPECT_TRUE(pool.WaitBelow(1, {}));
}

}  // namespace
}  // namespace vantrel::testing
