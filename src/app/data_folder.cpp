/*
 * Finds the per-user data folder, fills it with starting files and makes it the working folder.
 * EnterUserDataFolder runs the chain: UserDataFolder picks the path, PrepareDataFolder creates
 * what is missing, and chdir comes last, so a failed preparation leaves the working folder
 * unchanged. Failures come back as an empty text or false, with the reason in `error`.
 */
#include "app/data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/default_config.h"
#include "base/folders.h"

namespace vantrel {

namespace {

constexpr char kConfigFile[] = "SQL_Config.ini";
constexpr char kProxyFile[] = "ProxyServer.txt";

// HOME wins when it is an absolute path; otherwise the password database entry of the real user id
// is used. A relative value from either is passed over, since it would change meaning with the
// working folder.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// mkdir -p, each new folder with `mode`.
bool MakeFolders(const std::string& folder, mode_t mode, std::string& error) {
  // Each prefix that ends before a slash or at the end is made in turn: "/a/b" gives "/a", then
  // "/a/b". Starting at 1 skips the empty prefix before the leading slash.
  for (std::size_t end = 1; end <= folder.size(); ++end) {
    if (end != folder.size() && folder[end] != '/') continue;
    const std::string part = folder.substr(0, end);
    if (::mkdir(part.c_str(), mode) == 0 || errno == EEXIST) continue;
    error = "cannot make the folder " + part + ": " + std::strerror(errno);
    return false;
  }
  // EEXIST above is also reported for a plain file, so the final path is checked to be a folder;
  // stat follows links, so a link to a folder passes.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "cannot make the folder " + folder + ": not a folder";
    return false;
  }
  return true;
}

// Writes `bytes` as `folder/name` unless something of that name is there already (a link there
// is not followed).
bool WriteIfMissing(const std::string& folder, const char* name, std::string_view bytes, mode_t mode,
                    std::string& error) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::size_t written = WriteAll(fd, bytes.data(), bytes.size());
  // Saved before close, which may overwrite errno; a short write then still reports its own cause.
  const int saved_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (written != bytes.size() || !closed) {
    error = "cannot write " + path + ": " + std::strerror(written != bytes.size() ? saved_errno : errno);
    ::unlink(path.c_str());  // half a file would be taken for the user's own next time
    return false;
  }
  return true;
}

}  // namespace

std::string UserDataFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/vantrel-picture";
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/.local/share/vantrel-picture";
}

bool PrepareDataFolder(const std::string& folder, std::string& error) {
  if (folder.empty()) {
    error = "no data folder: neither XDG_DATA_HOME nor a home folder is known";
    return false;
  }
  // The configuration may come to hold a database password: it is the user's alone.
  return MakeFolders(folder, 0700, error) &&
         WriteIfMissing(folder, kConfigFile, std::string_view(kDefaultConfigText), 0600, error) &&
         WriteIfMissing(folder, kProxyFile, std::string_view(), 0644, error);
}

bool WorkingFolderHasConfig() {
  struct stat info {};
  // lstat looks at the name itself, so a dangling link counts as present; so does any failure
  // other than ENOENT, such as a denied search.
  return ::lstat(kConfigFile, &info) == 0 || errno != ENOENT;
}

std::string EnterUserDataFolder(std::string& error) {
  const std::string folder = UserDataFolder();
  if (!PrepareDataFolder(folder, error)) return {};
  if (::chdir(folder.c_str()) != 0) {
    error = "cannot change to " + folder + ": " + std::strerror(errno);
    return {};
  }
  return folder;
}

}  // namespace vantrel
