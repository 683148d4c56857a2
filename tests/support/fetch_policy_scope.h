// Sets the process's fetch policy for one test (or one fixture) and puts the one before it back.
#pragma once

#include <chrono>

#include "net/fetch_policy.h"

namespace vantrel::testing {

class ScopedFetchPolicy {
 public:
  explicit ScopedFetchPolicy(const FetchPolicy& policy) { SetFetchPolicy(policy); }
  ~ScopedFetchPolicy() { SetFetchPolicy(saved_); }
  ScopedFetchPolicy(const ScopedFetchPolicy&) = delete;
  ScopedFetchPolicy& operator=(const ScopedFetchPolicy&) = delete;

 private:
  FetchPolicy saved_ = CurrentFetchPolicy();
};

// The defaults with time-outs and pauses short enough for tests against loopback servers: one
// second to connect and of silence, `tries` attempts 50 ms apart (doubling).
inline FetchPolicy QuickFetchPolicy(int tries = 3) {
  FetchPolicy policy;
  policy.connect_timeout = std::chrono::milliseconds(1000);
  policy.stall_timeout = std::chrono::milliseconds(1000);
  policy.tries = tries;
  policy.retry_pause = std::chrono::milliseconds(50);
  return policy;
}

}  // namespace vantrel::testing
