// What a task keeps between its requests. Request handles, so that one request after another to
// the same server goes over the connection the last one left open (keep-alive) instead of opening
// a new one each time; every request still sets its user agent, time-outs and proxy afresh, only
// the open connections (and resolved names) carry over. A handle is used by one thread at a
// time: a request takes one out of the cache (or makes a new one) and puts it back when done.
// And per host: its robots.txt rules once read, when the task last asked it for something, and
// whether the task has given it up for the run (its name did not resolve, or it kept timing out).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/fetch_policy.h"
#include "net/robots_rules.h"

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

  // The host's robots.txt rules, once read (`host` as HostKey gives it); null before. Shared, so
  // the look-up before every request copies no rules.
  std::shared_ptr<const RobotsRules> Robots(const std::string& host) {
    std::lock_guard lock(mutex_);
    auto it = hosts_.find(host);
    if (it == hosts_.end()) return nullptr;
    return it->second.robots;
  }
  void SetRobots(const std::string& host, RobotsRules rules) {
    auto shared = std::make_shared<const RobotsRules>(std::move(rules));
    std::lock_guard lock(mutex_);
    hosts_[host].robots = std::move(shared);
  }
  // Held while a host's robots.txt is read, so the task reads it once.
  std::mutex& RobotsReadLock() { return robots_read_mutex_; }

  // Why the task gave `host` up for the run (kNoSuchHost, kTimeout), or kNone while it is still
  // asked: a name that did not resolve once is not looked up again, and a host whose attempts
  // timed out kTimeoutsToGiveUp times in a row gets no more, so its other addresses are counted
  // at once instead of each holding a transfer for its time-outs.
  FetchFailure GivenUp(const std::string& host) {
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(host);
    return it == hosts_.end() ? FetchFailure::kNone : it->second.given_up;
  }
  // Notes what one attempt on `host` came to (kNone: it answered).
  void NoteAttempt(const std::string& host, FetchFailure failure) {
    std::lock_guard lock(mutex_);
    HostState& state = hosts_[host];
    if (state.given_up != FetchFailure::kNone) return;
    if (failure == FetchFailure::kNoSuchHost) {
      state.given_up = failure;
    } else if (failure == FetchFailure::kTimeout) {
      if (++state.timeouts_in_row >= kTimeoutsToGiveUp) state.given_up = failure;
    } else if (failure != FetchFailure::kStopped && failure != FetchFailure::kRobots) {
      state.timeouts_in_row = 0;
    }
  }
  static constexpr int kTimeoutsToGiveUp = 3;

  // Books the next request of the task to `host`, `wait` after the one booked before it (or now,
  // whichever is later), and returns when it may go. Several transfers of one task asking at
  // once each get a turn of their own, so the wait holds between any two of them.
  std::chrono::steady_clock::time_point BookRequest(const std::string& host, std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto& last = hosts_[host].last_request;
    const auto due = last && *last + wait > now ? *last + wait : now;
    last = due;
    return due;
  }

 private:
  struct HostState {
    std::shared_ptr<const RobotsRules> robots;
    std::optional<std::chrono::steady_clock::time_point> last_request;
    FetchFailure given_up = FetchFailure::kNone;
    int timeouts_in_row = 0;
  };
  // One per transfer a task keeps in flight at most (FetchPolicy::connections).
  static constexpr std::size_t kMaxFreePerKind = 16;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Handle>> free_[kKindCount];
  std::map<std::string, HostState> hosts_;
  std::mutex robots_read_mutex_;
};

}  // namespace vantrel
