// A small fixed set of threads that run a task's jobs (page fetches, picture downloads) first in,
// first out. Threads are started as jobs need them, up to the pool's size, and then kept: each
// keeps what its jobs leave behind for the next one (a kept connection, a picture buffer). The
// pool joins its threads when it is destroyed; jobs not yet begun are dropped then.
//
// A job may name a key (its server): a free thread takes the first waiting job whose key has
// fewer than the pool's per-key share running, so one slow or dead server never holds every
// thread while jobs for other servers wait. When every waiting job's key is at its share, the
// first one is taken all the same: a pool working for one server alone still uses every thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {

class JobPool {
 public:
  // `per_key`: jobs of one key running at once while jobs of other keys wait (0: no share).
  explicit JobPool(int threads, std::size_t per_key = 0);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  void Submit(std::function<void()> job, std::string key = {});
  // Waits until fewer than `limit` jobs are unfinished; false (early) once `give_up` answers
  // true, which is asked at least every 100 ms.
  bool WaitBelow(std::size_t limit, const std::function<bool()>& give_up);
  // Forgets the jobs not yet begun; running ones go on.
  void DropWaiting();
  std::size_t ThreadCount() const;

 private:
  struct Job {
    std::string key;
    std::function<void()> run;
  };
  void Work();
  // The waiting job to run next (see above); waiting_ is not empty.
  std::deque<Job>::iterator NextJob();

  const std::size_t size_;
  mutable std::mutex mutex_;
  std::condition_variable job_or_close_;  // a worker waits for a job
  std::condition_variable job_ended_;     // WaitBelow waits for a job to end
  const std::size_t per_key_;
  std::deque<Job> waiting_;
  std::map<std::string, std::size_t> running_per_key_;  // keys with a job running, and how many
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantrel
