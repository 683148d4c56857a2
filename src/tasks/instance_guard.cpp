#include "tasks/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantrel {

std::string InstanceLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/Vantrel-Picture.lock";
  return "/tmp/Vantrel-Picture-" + std::to_string(::getuid()) + ".lock";
}

InstanceGuard::~InstanceGuard() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor gives the flock back
}

InstanceGuard::Result InstanceGuard::Acquire() {
  if (fd_ >= 0) return Result::kAcquired;
  // O_NOFOLLOW: in the shared /tmp a planted symbolic link must not lead us to open (and
  // create) somebody else's file.
  int fd = ::open(InstanceLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::kUnavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Result::kTaken : Result::kUnavailable;
  }
  fd_ = fd;
  return Result::kAcquired;
}

}  // namespace vantrel
