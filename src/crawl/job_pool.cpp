#include "crawl/job_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vantrel {

JobPool::JobPool(int threads) : size_(static_cast<std::size_t>(std::max(threads, 1))) {}

JobPool::~JobPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    waiting_.clear();
    threads.swap(threads_);
  }
  job_or_close_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void JobPool::Submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  waiting_.push_back(std::move(job));
  // A new thread only when every one there is busy: a pool whose jobs come one at a time stays
  // at one thread.
  if (idle_ < waiting_.size() && threads_.size() < size_) {
    threads_.emplace_back([this] { Work(); });
  } else {
    job_or_close_.notify_one();
  }
}

bool JobPool::WaitBelow(std::size_t limit, const std::function<bool()>& give_up) {
  std::unique_lock lock(mutex_);
  while (waiting_.size() + running_ >= limit) {
    if (give_up && give_up()) return false;
    job_ended_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return true;
}

void JobPool::DropWaiting() {
  std::lock_guard lock(mutex_);
  waiting_.clear();
  job_ended_.notify_all();
}

std::size_t JobPool::ThreadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void JobPool::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    job_or_close_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    --idle_;
    if (closing_) return;
    std::function<void()> job = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the pool counts it as ended
    lock.lock();
    --running_;
    job_ended_.notify_all();
  }
}

}  // namespace vantrel
