/*
 * Makes folders by path, opens them by descriptor, turns errno values into reasons for the user
 * and writes whole buffers. Making a folder accepts an existing link to one, while opening a name
 * below a parent descriptor refuses a link, so a path that passes the first can still fail the
 * second. No state is kept between calls, and an opened descriptor is the caller's to close.
 */
#include "base/folders.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr char kNoPermission[] = "没有权限";
constexpr char kNoSpace[] = "磁盘空间不足";
constexpr char kReadOnly[] = "只读文件系统";
constexpr char kFileInTheWay[] = "路径中有同名的文件，不是文件夹";
constexpr char kNameTooLong[] = "名称过长";
constexpr char kTooManyLinks[] = "符号链接过多";
constexpr char kUnfitName[] = "名称不能用作文件夹";

}  // namespace

std::string FolderErrorReason(int error) {
  switch (error) {
    case EACCES: case EPERM: return kNoPermission;
    case ENOSPC: case EDQUOT: return kNoSpace;
    case EROFS: return kReadOnly;
    case ENOTDIR: case EEXIST: return kFileInTheWay;
    case ENAMETOOLONG: return kNameTooLong;
    case ELOOP: return kTooManyLinks;
    case EINVAL: return kUnfitName;
    default: return std::generic_category().message(error);
  }
}

bool MakeFolderWithParents(const std::string& path, std::string& reason) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(path, error);
  if (!error && fs::is_directory(path, error)) return true;
  // create_directories says nothing when a file stands where the folder goes.
  if (!error) error = std::make_error_code(std::errc::not_a_directory);
  // The not_a_directory set above has the value ENOTDIR, so a plain file at the path gives
  // kFileInTheWay.
  reason = FolderErrorReason(error.value());
  return false;
}

std::string FolderNotMadeMessage(const std::string& folder, const std::string& reason) {
  return std::string(kFolderNotMade) + folder + "（" + reason + "）";
}

int OpenFolderNoFollow(int parent_fd, const std::string& name) {
  // O_PATH with O_NOFOLLOW would open a link itself; the type check below refuses it too.
  const int fd = ::openat(parent_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool IsLinkAt(int parent_fd, const std::string& name) {
  struct stat info;
  // A failed lookup, such as a missing name, also gives false.
  return ::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

std::size_t WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop too, since repeating such a call could spin forever.
    if (n <= 0) break;
    // With 10 bytes and a first write of 4, the next call starts at offset 4 with 6 left.
    written += static_cast<std::size_t>(n);
  }
  return written;
}

}  // namespace vantrel
