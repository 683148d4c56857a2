// The proxy list file ".//ProxyServer.txt": a random pick for the settings dialog, and a task's
// proxy rotation: its pool loaded at initialisation, and the switch to the next proxy of the pool
// after a failed fetch.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/sync.h"

namespace vantrel {

class MessageSink;

// Appends the file's lines to `lines` and picks one at random into `proxy`. On false the message
// has been shown through `messages` and `proxy` is empty.
bool PickRandomProxy(std::vector<std::string>& lines, std::string& proxy, MessageSink& messages);

// The proxy a task fetches through and the pool it moves along after a failed fetch. Every thread
// of the task reads the current proxy; a switch happens under the rotation's lock, one at a time.
class ProxyRotation {
 public:
  explicit ProxyRotation(std::string proxy) : current_(std::move(proxy)) {}
  ProxyRotation(const ProxyRotation&) = delete;
  ProxyRotation& operator=(const ProxyRotation&) = delete;

  // The proxy for the next fetch (empty: direct). Copied out under its own small lock, since a
  // switch may rewrite it meanwhile.
  std::string Current() const {
    std::lock_guard lock(text_mutex_);
    return current_;
  }

  // Loads the proxy file's lines into the pool (silently nothing on failure). Called once, before
  // the task's threads start, for a task whose proxies come from the list.
  void LoadPool();

  // Moves to the next proxy of the pool, or to no proxy when the pool is used up; then
  // `show_message` gets the news and the switch waits three seconds (holding the lock, so the
  // task's other switches wait it out too), ending early once `give_up` answers true. Nothing
  // happens when `give_up` is true at the start, without a pool or without a current proxy.
  // True when the proxy or its position in the pool changed.
  bool SwitchToNext(const std::function<bool()>& give_up,
                    const std::function<void(const std::string&)>& show_message);

  // Replaces the pool (before the task's threads start).
  void SetPool(std::vector<std::string> pool) { pool_ = std::move(pool); }
  const std::vector<std::string>& Pool() const { return pool_; }
  std::int32_t Index() const { return index_; }
  // Held by a switch for its whole length.
  AutoResetEvent& SwitchLock() { return switch_lock_; }

 private:
  void SetCurrent(const std::string& proxy) {
    std::lock_guard lock(text_mutex_);
    current_ = proxy;
  }

  mutable std::mutex text_mutex_;  // guards current_
  std::string current_;
  AutoResetEvent switch_lock_{true};  // guards index_ and the switch's pause
  std::vector<std::string> pool_;     // written only by LoadPool
  std::int32_t index_ = 0;
};

}  // namespace vantrel
