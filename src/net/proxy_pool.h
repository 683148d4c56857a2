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

// Appends the file's lines to `lines` and picks one of its usable lines (ProxyLineUsable) at
// random into `proxy`. On false the message has been shown through `messages` and `proxy` is
// empty.
bool PickRandomProxy(std::vector<std::string>& lines, std::string& proxy, MessageSink& messages);

// Whether a line of the proxy file names a proxy: "HOST:PORT" (a "scheme://" in front allowed),
// the port a number from 1 to 65535, no blanks inside. Blanks around it are not part of it.
bool ProxyLineUsable(const std::string& line);

// What a switch away from a failed proxy came to.
enum class ProxySwitch {
  kNone,       // nothing changed: the task is stopping, or it fetches directly already
  kNext,       // the next proxy of the pool is in use
  kDirect,     // every proxy failed and the task was allowed to go on without one (the message
               // has been shown)
  kExhausted,  // every proxy failed (the typed-in one, or the whole pool): the task must stop
};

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

  // Loads the proxy file's usable lines into the pool (silently nothing when the file is missing
  // or unreadable). Returns one warning per line skipped as blank or malformed, naming it. Called
  // once, before the task's threads start, for a task whose proxies come from the list.
  std::vector<std::string> LoadPool();

  // Moves to the next proxy of the pool. When there is none (the pool is used up, or the proxy
  // was typed in), the task either stops (kExhausted, nothing changed) or, with
  // `fallback_direct`, goes on without a proxy: `show_message` gets the news and the switch waits
  // three seconds (holding the lock, so the task's other switches wait it out too), ending early
  // once `give_up` answers true. Nothing happens when `give_up` is true at the start or without
  // a current proxy. With `failed` (the proxy a transfer failed through), a task that has moved
  // away from it already (another of its transfers failed there first) does not move again: the
  // result is kNext, and the transfer tries the proxy now current.
  ProxySwitch SwitchToNext(const std::function<bool()>& give_up,
                           const std::function<void(const std::string&)>& show_message,
                           bool fallback_direct, const std::string* failed = nullptr);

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
