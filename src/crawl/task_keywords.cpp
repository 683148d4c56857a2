/*
 * Decides from a page title whether pictures are wanted and which category they get.
 * LoadKeywordList must run first, because CategoryOf matches titles against the list it fills,
 * while KeywordFilter asks the database again. A keyword added mid-run can therefore pass the
 * filter and still be sorted as "其他". PageKeywords remembers both answers by title.
 */
#include "crawl/task_keywords.h"

#include <exception>
#include <vector>

#include "crawl/crawl_task.h"
#include "pictures/keyword_classification.h"

namespace vantrel {

namespace {

constexpr char kMainKeywordFailed[] = "获取主关键字出现异常！";
constexpr char kOtherCategory[] = "其他";

}  // namespace

void LoadKeywordList(CrawlTask& task) {
  KeywordScope& scope = task.Keywords();
  if (scope.category == kCategoryAll || scope.category == kCategoryAllEnglish) {
    for (std::string& sub : task.Records().SubKeywordsOfLanguage(scope.english)) {
      task.WaitWhilePaused();
      task.Log().Trace(sub);
      scope.keywords.push_back(std::move(sub));
    }
    return;
  }
  try {
    // The assignment happens only once the query has returned, so a throw leaves the list as it
    // was.
    scope.keywords = task.Records().SubKeywordsOf(scope.category, scope.english);
  } catch (const std::exception&) {
    // Without its list the task sorts every picture as "其他"; it goes on.
  }
}

bool KeywordFilter(CrawlTask& task, const std::string& title) {
  const KeywordScope& scope = task.Keywords();
  if (TakesEveryTitle(scope.category)) return true;
  // Read afresh for every page, so a keyword added while the task runs takes effect at once.
  try {
    return ContainsAnyKeyword(title, task.Records().SubKeywordsOf(scope.category, scope.english));
  } catch (const std::exception&) {
    // A failed look-up counts as no match, and PageKeywords then keeps that answer for the title.
    return false;
  }
}

std::string MainKeywordOf(CrawlTask& task, const std::string& sub_keyword) {
  if (task.Stopped()) return {};
  try {
    return task.Records().MainKeywordOf(sub_keyword);
  } catch (const std::exception&) {
    task.Log().Console(kMainKeywordFailed);
    return {};
  }
}

std::string CategoryOf(CrawlTask& task, const std::string& title) {
  // An empty main keyword is passed on as it is; "其他" stands only for a title that matches
  // nothing.
  if (const std::optional<std::string> sub = MatchKeyword(task.Keywords().keywords, title))
    return MainKeywordOf(task, *sub);
  return kOtherCategory;
}

bool PageKeywords::Wants(const std::string& title) {
  const auto found = wanted_.find(title);
  if (found != wanted_.end()) return found->second;
  const bool wanted = KeywordFilter(task_, title);
  wanted_.emplace(title, wanted);
  return wanted;
}

const std::string& PageKeywords::CategoryOf(const std::string& title) {
  auto found = categories_.find(title);
  // The qualified name is needed because the member hides the free function. References to map
  // elements survive rehashing, so the returned one stays valid as later titles are added.
  if (found == categories_.end()) found = categories_.emplace(title, vantrel::CategoryOf(task_, title)).first;
  return found->second;
}

}  // namespace vantrel
