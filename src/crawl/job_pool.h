// A small fixed set of threads that run a task's jobs (page fetches, picture downloads) first in,
// first out. Threads are started as jobs need them, up to the pool's size, and then kept: each
// keeps what its jobs leave behind for the next one (a kept connection, a picture buffer). The
// pool joins its threads when it is destroyed; jobs not yet begun are dropped then.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class JobPool {
 public:
  explicit JobPool(int threads);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  void Submit(std::function<void()> job);
  // Waits until fewer than `limit` jobs are unfinished; false (early) once `give_up` answers
  // true, which is asked at least every 100 ms.
  bool WaitBelow(std::size_t limit, const std::function<bool()>& give_up);
  // Forgets the jobs not yet begun; running ones go on.
  void DropWaiting();
  std::size_t ThreadCount() const;

 private:
  void Work();

  const std::size_t size_;
  mutable std::mutex mutex_;
  std::condition_variable job_or_close_;  // a worker waits for a job
  std::condition_variable job_ended_;     // WaitBelow waits for a job to end
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantrel
