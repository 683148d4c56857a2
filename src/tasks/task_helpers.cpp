/*
 * Makes text fit for file names and links a task to its host's list, its message boxes and the
 * logs. A task without a host gets row -1 and its messages are dropped.
 */
#include "tasks/task_helpers.h"

#include "log/run_log.h"
#include "tasks/crawl_task.h"
#include "tasks/task_host.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kRecordFailed, "写入数据库失败：")

// Lines longer than this do not reach the log panel.
constexpr std::size_t kPanelLineBytes = 150;

}  // namespace

std::string ToSafeFileName(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '<': case '>': case '|': case '\'': case ' ':
        c = '_';
        break;
      default:
        break;
    }
  }
  return result;
}

void FindTaskRow(CrawlTask& task) {
  if (task.stopped.load()) return;
  if (task.host == nullptr) {
    task.list_row.store(-1);
    return;
  }
  task.list_row.store(task.host->task_list.FindRowByUrl(task.root_url));
}

void ShowMessageAsync(CrawlTask& task, const std::string& text) {
  if (task.host != nullptr) task.host->ShowMessageAsync(text);
}

void ReportLostWrites(CrawlTask& task) {
  const std::int64_t lost = task.db.FailedWrites();
  // FailedWrites is compared as a running total with the figure stored at the last report. With 3
  // reported and 3 lost nothing happens; with 5 lost, 5 is stored and one line covers the two new
  // losses.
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
