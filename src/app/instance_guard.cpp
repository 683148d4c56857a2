#include "app/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kLockUnavailable, "无法取得程序运行锁，程序不能运行：")

constexpr char kLockName[] = "Vantrel-Picture.lock";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Why `st` (from lstat) is not a folder only this user can write, or empty when it is one.
std::string PrivateFolderFault(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if ((st.st_mode & 0777) != 0700) return "is open to other users (its mode is not 0700)";
  return {};
}

bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && ::lstat(path.c_str(), &st) == 0 && PrivateFolderFault(st).empty();
}

// The folder for the lock when the runtime directory cannot serve.
std::string FallbackFolder() {
  std::string base = Env("TMPDIR");
  if (base.empty() || base[0] != '/') base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/Vantrel-Picture-" + std::to_string(::geteuid());
}

std::string LockFolder() {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (IsPrivateFolder(runtime)) return runtime;
  return FallbackFolder();
}

}  // namespace

std::string InstanceLockPath() { return LockFolder() + "/" + kLockName; }

InstanceGuard::~InstanceGuard() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor gives the flock back
}

InstanceGuard::Result InstanceGuard::Acquire() {
  if (fd_ >= 0) return Result::kAcquired;
  problem_.clear();
  const std::string folder = LockFolder();
  auto refuse = [&](const std::string& path, const std::string& reason) {
    problem_ = kLockUnavailable() + Utf8ToGbk(path + " " + reason);
    return Result::kUnavailable;
  };

  // The fallback folder is made here when missing; whatever is found in its place must be the
  // user's own private folder, or somebody else could hold or replace the lock.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return refuse(folder, std::strerror(errno));
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0 && !PrivateFolderFault(st).empty())
      return refuse(folder, PrivateFolderFault(st));
    return refuse(folder, std::strerror(errno));
  }
  struct stat st;
  if (::fstat(dir, &st) != 0 || !PrivateFolderFault(st).empty()) {
    const std::string fault = PrivateFolderFault(st);
    ::close(dir);
    return refuse(folder, fault);
  }

  const std::string path = folder + "/" + kLockName;
  const int fd = ::openat(dir, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) return refuse(path, std::strerror(open_error));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return refuse(path, "is not a file of this user");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Result::kTaken;
    return refuse(path, std::strerror(error));
  }
  fd_ = fd;
  return Result::kAcquired;
}

}  // namespace vantrel
