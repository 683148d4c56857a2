#include "app/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/folders.h"
#include "store/instance_registry.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kLockUnavailable[] = "无法取得程序运行锁，程序不能运行：";
constexpr char kAlreadyRunning[] = "程序已经运行！";

constexpr char kFolderLockName[] = "Vantrel-Picture.lock";

namespace fs = std::filesystem;

bool IsEmbedded(const ConnectionParts& parts) {
  if (parts.provider.size() != 6) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    if (std::tolower(static_cast<unsigned char>(parts.provider[i])) != "sqlite"[i]) return false;
  }
  return true;
}

fs::path WorkingFolder() {
  std::error_code ec;
  return fs::current_path(ec);
}

// The database file as an absolute path, its folder's links resolved, so that two spellings of
// one file (relative, absolute, through a linked folder) name one lock. The file's own name is
// kept: the lock lies beside whatever the configuration names.
fs::path DatabaseFile(const ConnectionParts& parts) {
  fs::path file = fs::path(std::string(parts.database));
  if (file.is_relative()) file = WorkingFolder() / file;
  file = file.lexically_normal();
  std::error_code ec;
  fs::path folder = fs::canonical(file.parent_path(), ec);
  return ec ? file : folder / file.filename();
}

// What the holder wrote into the lock file: its process id and working folder, one a line.
std::string ReadHolder(int fd, std::string& folder) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof(buffer), static_cast<off_t>(text.size()))) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  const std::size_t line = text.find('\n');
  if (line == std::string::npos) return {};
  folder = text.substr(line + 1);
  if (!folder.empty() && folder.back() == '\n') folder.pop_back();
  return text.substr(0, line);
}

}  // namespace

std::string InstanceLockPath(const ConnectionParts& parts) {
  // Without a file name the database cannot open; the folder's lock stands in meanwhile.
  if (IsEmbedded(parts) && !parts.database.empty()) return DatabaseFile(parts).string() + ".lock";
  return (WorkingFolder() / kFolderLockName).string();
}

InstanceGuard::InstanceGuard() = default;

InstanceGuard::~InstanceGuard() {
  registration_.reset();
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor gives the flock back
}

InstanceGuard::Result InstanceGuard::Acquire() { return Acquire(ConnectionPartsFromConfig()); }

InstanceGuard::Result InstanceGuard::Acquire(const ConnectionParts& parts) {
  if (fd_ >= 0) return Result::kAcquired;
  problem_.clear();
  lock_path_ = InstanceLockPath(parts);
  database_ = IsEmbedded(parts) && !parts.database.empty() ? DatabaseFile(parts).string() : std::string();
  auto refuse = [&](const std::string& reason) {
    problem_ = kLockUnavailable + std::string(lock_path_ + " " + reason);
    return Result::kUnavailable;
  };

  // Not through a link: whoever may write the database's folder must not be able to point the
  // lock at another file (and have this program write into it).
  const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return refuse(errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse("is not a plain file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      ::close(fd);
      return refuse(std::strerror(error));
    }
    std::string holder_folder;
    const std::string holder_pid = ReadHolder(fd, holder_folder);
    ::close(fd);
    const std::string here = WorkingFolder().string();
    problem_ = kAlreadyRunning;
    if (!database_.empty() && holder_folder != here) {
      problem_ += std::string("\n数据库 " + database_ + " 正由另一个程序使用" +
                            (holder_pid.empty() ? std::string()
                                                : "（进程 " + holder_pid + "，工作文件夹 " + holder_folder + "）") +
                            "。");
    }
    return Result::kTaken;
  }
  // The holder's note for a program refused later; the lock itself is the flock.
  const std::string note = std::to_string(::getpid()) + "\n" + WorkingFolder().string() + "\n";
  if (::ftruncate(fd, 0) == 0) WriteAll(fd, note.data(), note.size());
  fd_ = fd;
  return Result::kAcquired;
}

bool InstanceGuard::Register() {
  if (registration_) return true;
  auto registration = std::make_unique<InstanceRegistration>();
  if (!registration->Register(std::string(WorkingFolder().string()))) return false;
  registration_ = std::move(registration);
  return true;
}

}  // namespace vantrel
