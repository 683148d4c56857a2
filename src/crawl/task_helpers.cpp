#include "crawl/task_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/run_log.h"
#include "crawl/crawl_task.h"
#include "app/task_host.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kRecordFailed, "写入数据库失败：")

// Lines longer than this do not reach the log panel.
constexpr std::size_t kPanelLineBytes = 150;

}  // namespace

std::string ToSafeFileName(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '<': case '>': case '|': case '\'': case ' ':
        result += '_';
        break;
      default:
        // A control byte in a name reaches every terminal that lists the folder.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) result += c;
        break;
    }
  }
  return result;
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
  return ::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

void FindTaskRow(CrawlTask& task) {
  if (task.stopped.load()) return;
  if (task.host == nullptr) {
    task.list_row.store(-1);
    return;
  }
  task.list_row.store(task.host->task_list.IndexOf(task.task_id));
}

void ShowMessageAsync(CrawlTask& task, const std::string& text) {
  if (task.host != nullptr) task.host->ShowMessageAsync(text);
}

void ReportLostWrites(CrawlTask& task) {
  const std::int64_t lost = task.db.FailedWrites();
  const std::int64_t reported = task.failed_records.load();
  if (lost <= reported) return;
  task.failed_records.store(lost);
  const std::string reason = task.db.LastWriteError();
  const std::string line = kRecordFailed() + reason;
  AppendLogFile(line);
  AppendLogPanel(task, CutBytesWhole(line, kPanelLineBytes));
  // A task whose session never connected has said so already ("连接数据库失败！").
  if (reported == 0 && task.db.isConnected) ShowMessageAsync(task, reason);
}

}  // namespace vantrel
