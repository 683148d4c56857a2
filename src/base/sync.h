// Small synchronisation pieces the tasks are built from: an auto-reset event (also used as a
// lock: taking is a wait, giving back is a signal), a bounded slot counter that can never be
// given back past its maximum, a lock taken only within a time, and a locked first-in first-out
// queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vantrel {

// Auto-reset event: Signal releases exactly one waiter (or the next Wait when nobody waits).
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool signalled = false) : signalled_(signalled) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }
  // True when the event was taken within the time.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }
  void Signal() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
};

// Holds an AutoResetEvent used as a lock for a scope: waits on it, signals it on every way out.
class EventLock {
 public:
  explicit EventLock(AutoResetEvent& event) : event_(&event) { event_->Wait(); }
  // Waits at most `timeout`; owns() tells whether the lock was taken.
  EventLock(AutoResetEvent& event, std::chrono::milliseconds timeout)
      : event_(event.WaitFor(timeout) ? &event : nullptr) {}
  ~EventLock() {
    if (event_) event_->Signal();
  }
  EventLock(const EventLock&) = delete;
  EventLock& operator=(const EventLock&) = delete;
  bool owns() const { return event_ != nullptr; }

 private:
  AutoResetEvent* event_;
};

// Takes `mutex` if it comes free within `timeout`, looking again every millisecond (for the few
// readers that must not wait long: the progress display, the end of a run); the lock tells
// whether it was taken.
inline std::unique_lock<std::mutex> LockWithin(std::mutex& mutex, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex, std::try_to_lock);
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  return lock;
}

// A counting semaphore with a maximum that Give never exceeds: giving back when every slot is
// free leaves the count at the maximum (std::counting_semaphore::release past its maximum is
// undefined behaviour, so it is not used for slots that may be given back twice).
class SlotCounter {
 public:
  explicit SlotCounter(int maximum) : maximum_(maximum), free_(maximum) {}
  SlotCounter(const SlotCounter&) = delete;
  SlotCounter& operator=(const SlotCounter&) = delete;

  void Take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  bool TryTake() {
    std::lock_guard lock(mutex_);
    if (free_ == 0) return false;
    --free_;
    return true;
  }
  // Waits until a slot is free or `abandon` returns true (checked whenever the counter
  // changes or Wake is called). True when a slot was taken.
  bool TakeUnless(const std::function<bool()>& abandon) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return free_ > 0 || abandon(); });
    if (free_ == 0) return false;
    --free_;
    return true;
  }
  void Give() {
    {
      std::lock_guard lock(mutex_);
      if (free_ < maximum_) ++free_;
    }
    cv_.notify_one();
  }
  // Wakes every waiter of TakeUnless so it looks at its abandon test again.
  void Wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }
  int Free() const {
    std::lock_guard lock(mutex_);
    return free_;
  }
  int Maximum() const { return maximum_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const int maximum_;
  int free_;
};

// First in, first out, under its own lock.
template <typename T>
class FifoQueue {
 public:
  void Append(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }
  // Removes the head and returns it; nothing when empty.
  std::optional<T> TakeHead() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T head = std::move(items_.front());
    items_.pop_front();
    return head;
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool Empty() const { return Count() == 0; }
  void Clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  // Walks from head to tail; `visit` returns true to remove the entry it was given, and sets
  // `stop` to end the walk early.
  void Walk(const std::function<bool(T&, bool& stop)>& visit) {
    std::lock_guard lock(mutex_);
    bool stop = false;
    for (auto it = items_.begin(); it != items_.end() && !stop;) {
      if (visit(*it, stop))
        it = items_.erase(it);
      else
        ++it;
    }
  }
  // A copy of the entries, head first.
  std::deque<T> Snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace vantrel
