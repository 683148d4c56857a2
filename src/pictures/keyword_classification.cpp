#include "pictures/keyword_classification.h"

#include <cstdint>
#include <exception>
#include <vector>

#include "log/run_log.h"
#include "store/db_session.h"
#include "text/encoding.h"

namespace vantrel {

constexpr char kMainKeywordFailed[] = "获取主关键字出现异常！";

namespace {

bool IsWholeLanguage(const std::string& category) {
  return category == kCategoryAll || category == kCategoryAllEnglish;
}

// IDs of the main keyword named by the task's category in the task's language.
std::vector<std::int32_t> CategoryIds(PictureOwner& task, const char* select) {
  return task.Db().QueryIntColumn(select, {task.Keywords().category, task.Keywords().english}, "ID");
}

std::vector<std::string> SubKeywordsOf(PictureOwner& task, const char* select, std::int32_t main_id) {
  return task.Db().QueryTextColumn(select, {main_id}, "KeyWordDetail");
}

}  // namespace

void LoadKeywordList(PictureOwner& task) {
  KeywordScope& scope = task.Keywords();
  try {
    if (IsWholeLanguage(scope.category)) {
      const auto ids =
          task.Db().QueryIntColumn("SELECT * FROM t_PicKeyWord where IsEnglish = ?", {scope.english}, "ID");
      for (std::int32_t id : ids) {
        for (const auto& sub : SubKeywordsOf(task, "SELECT * FROM t_PicKeyWordDetail where KeyWordID = ?", id)) {
          task.WaitWhilePaused();
          task.Log().Trace(sub);
          scope.keywords.push_back(sub);
        }
      }
      return;
    }
    const auto ids = CategoryIds(task, "SELECT * FROM t_PicKeyWord where KeyWord = ? and IsEnglish = ?");
    if (ids.empty()) return;
    for (auto& sub : SubKeywordsOf(task, "SELECT * FROM t_PicKeyWordDetail where KeyWordID = ?", ids.front()))
      scope.keywords.push_back(std::move(sub));
  } catch (const std::exception&) {
    // A list cut short still classifies by what it holds; the task goes on.
  }
}

bool KeywordFilter(PictureOwner& task, const std::string& title) {
  const std::string& category = task.Keywords().category;
  if (category.empty() || IsWholeLanguage(category)) return true;
  // Read afresh at every call, so a keyword added while the task runs takes effect at once.
  try {
    const auto ids = CategoryIds(task, "select ID from t_PicKeyWord where KeyWord = ? and IsEnglish = ?");
    if (ids.empty()) return false;
    for (const auto& sub :
         SubKeywordsOf(task, "select KeyWordDetail from t_PicKeyWordDetail where KeyWordID = ?", ids.front()))
      if (Contains(title, sub)) return true;
  } catch (const std::exception&) {
  }
  return false;
}

std::optional<std::string> MatchKeyword(PictureOwner& task, const std::string& title) {
  // List order decides, not the position in the title: the list is fixed before the first page.
  for (const auto& sub : task.Keywords().keywords)
    if (Contains(title, sub)) return sub;
  return std::nullopt;
}

std::string MainKeywordOf(PictureOwner& task, const std::string& sub_keyword) {
  if (task.Stopped()) return {};
  try {
    const auto owners = task.Db().QueryIntColumn(
        "select KeyWordID from t_PicKeyWordDetail where KeyWordDetail = ?", {sub_keyword}, "KeyWordID");
    if (owners.empty()) return {};
    const auto names =
        task.Db().QueryTextColumn("select KeyWord from t_PicKeyWord where ID = ?", {owners.front()}, "KeyWord");
    return names.empty() ? std::string() : names.front();
  } catch (const std::exception&) {
    task.Log().Console(kMainKeywordFailed);
    return {};
  }
}

}  // namespace vantrel
