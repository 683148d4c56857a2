// A running task's keywords: its keyword list, loaded once before the run, the keyword filter on
// page titles and the category (main keyword) of a page's pictures, both as the database holds
// the vocabulary at the time. On the thread that records (it uses the task's session).
#pragma once

#include <string>
#include <unordered_map>

namespace vantrel {

class CrawlTask;

// Fills the task's keyword list from the database once, at task initialisation: the sub
// keywords of every main keyword of the task's language for "全部" / "All Selected" (each also
// written to the log file), otherwise those of the category's main keyword. Stops silently on
// an error, keeping what it has.
void LoadKeywordList(CrawlTask& task);

// Whether pictures of a page with this title are taken: always for a whole-language or empty
// category; otherwise when the title contains a sub keyword of the category as the database
// holds it now (a keyword added while the task runs counts from the next page on).
bool KeywordFilter(CrawlTask& task, const std::string& title);

// The main keyword that owns the sub keyword, or an empty text (none, a stopped task, or a
// database error, which the console names).
std::string MainKeywordOf(CrawlTask& task, const std::string& sub_keyword);

// The category of pictures on a page titled `title`: the main keyword of the first sub keyword
// of the task's list that the title contains, else "其他".
std::string CategoryOf(CrawlTask& task, const std::string& title);

// The keyword answers while one page is recorded: the filter and the category of each title the
// page shows (its own, or a block's), each looked up once per page.
class PageKeywords {
 public:
  explicit PageKeywords(CrawlTask& task) : task_(task) {}
  bool Wants(const std::string& title);
  const std::string& CategoryOf(const std::string& title);

 private:
  CrawlTask& task_;
  std::unordered_map<std::string, bool> wanted_;
  std::unordered_map<std::string, std::string> categories_;
};

}  // namespace vantrel
