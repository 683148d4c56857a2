// Request handles a task keeps between its requests, so that one request after another to the
// same server goes over the connection the last one left open (keep-alive) instead of opening a
// new one each time. Every request still sets its user agent, time-outs and proxy afresh; only
// the open connections (and resolved names) carry over. A handle is used by one thread at a
// time: a request takes one out of the cache (or makes a new one) and puts it back when done.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel {

class ConnectionCache {
 public:
  // What a request keeps; each kind of request derives its own.
  struct Handle {
    virtual ~Handle() = default;
  };
  enum Kind : std::size_t { kPage = 0, kPicture = 1, kKindCount = 2 };

  ConnectionCache() = default;
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  // A handle of `kind` put back earlier, or null when none is free.
  std::unique_ptr<Handle> Take(Kind kind) {
    std::lock_guard lock(mutex_);
    auto& free = free_[kind];
    if (free.empty()) return nullptr;
    std::unique_ptr<Handle> handle = std::move(free.back());
    free.pop_back();
    return handle;
  }

  // Keeps `handle` for a later request; past a few free handles of a kind, it is closed instead,
  // so a burst of parallel requests leaves no pile of open connections behind.
  void Give(Kind kind, std::unique_ptr<Handle> handle) {
    if (!handle) return;
    std::lock_guard lock(mutex_);
    auto& free = free_[kind];
    if (free.size() < kMaxFreePerKind) free.push_back(std::move(handle));
  }

 private:
  static constexpr std::size_t kMaxFreePerKind = 4;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Handle>> free_[kKindCount];
};

}  // namespace vantrel
