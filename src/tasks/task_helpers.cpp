#include "tasks/task_helpers.h"

#include "tasks/crawl_task.h"
#include "tasks/task_host.h"

namespace vantrel {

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

}  // namespace vantrel
