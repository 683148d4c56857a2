// One running program per logon: a lock file named after "Vantrel-Picture" in the user's runtime
// directory ($XDG_RUNTIME_DIR), or /tmp/Vantrel-Picture-<uid>.lock where there is none, held with
// flock for as long as the guard lives. The desktop program and the headless crawl share it.
#pragma once

#include <string>

namespace vantrel {

class InstanceGuard {
 public:
  enum class Result {
    kAcquired,     // this process now holds the lock
    kTaken,        // another instance holds it
    kUnavailable,  // the lock file could not be opened; the caller runs unguarded
  };

  InstanceGuard() = default;
  ~InstanceGuard();  // gives the lock back
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  Result Acquire();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The lock file's path for this user and logon.
std::string InstanceLockPath();

}  // namespace vantrel
