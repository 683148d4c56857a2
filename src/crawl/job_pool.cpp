#include "crawl/job_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vantrel {

JobPool::JobPool(int threads, std::size_t per_key)
    : size_(static_cast<std::size_t>(std::max(threads, 1))), per_key_(per_key) {}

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

void JobPool::Submit(std::function<void()> job, std::string key) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  waiting_.push_back(Job{std::move(key), std::move(job)});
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

std::deque<JobPool::Job>::iterator JobPool::NextJob() {
  const auto over_share = [this](const std::string& key) {
    if (per_key_ == 0 || key.empty()) return false;
    const auto it = running_per_key_.find(key);
    return it != running_per_key_.end() && it->second >= per_key_;
  };
  // Nothing is over its share in the usual case, and then the first job goes without a scan.
  if (!over_share(waiting_.front().key)) return waiting_.begin();
  const auto under = std::find_if(waiting_.begin(), waiting_.end(), [&](const Job& job) { return !over_share(job.key); });
  return under != waiting_.end() ? under : waiting_.begin();
}

void JobPool::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    job_or_close_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    --idle_;
    if (closing_) return;
    const auto next = NextJob();
    std::function<void()> job = std::move(next->run);
    const std::string key = std::move(next->key);
    waiting_.erase(next);
    ++running_;
    if (!key.empty()) ++running_per_key_[key];
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the pool counts it as ended
    lock.lock();
    --running_;
    if (!key.empty() && --running_per_key_[key] == 0) running_per_key_.erase(key);
    job_ended_.notify_all();
  }
}

}  // namespace vantrel
