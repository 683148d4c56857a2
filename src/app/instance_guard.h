// One running program per user: a lock file named after "Vantrel-Picture", held with flock for as
// long as the guard lives. The desktop program and the headless crawl share it. The file lies in
// a folder only the user can write: $XDG_RUNTIME_DIR when it is the user's own (mode 0700),
// otherwise a folder "Vantrel-Picture-<uid>" of mode 0700 that the program makes in $TMPDIR (or
// /tmp). Another user can then neither take the lock nor swap the file.
#pragma once

#include <string>

namespace vantrel {

class InstanceGuard {
 public:
  enum class Result {
    kAcquired,     // this process now holds the lock
    kTaken,        // another instance holds it
    kUnavailable,  // the lock cannot be taken safely; Problem() says why, and the caller refuses to run
  };

  InstanceGuard() = default;
  ~InstanceGuard();  // gives the lock back
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  Result Acquire();
  bool Held() const { return fd_ >= 0; }
  // After kUnavailable: the message for the user (GBK), naming the path and the reason.
  const std::string& Problem() const { return problem_; }

 private:
  int fd_ = -1;
  std::string problem_;
};

// The lock file's path for this user (its folder is checked when the lock is taken).
std::string InstanceLockPath();

}  // namespace vantrel
