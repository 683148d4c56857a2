/*
 * Plain scans over the caller's values that stop at the first hit and keep no state between calls.
 */
#include "pictures/keyword_classification.h"

#include "pictures/picture_state.h"
#include "text/encoding.h"

namespace vantrel {

bool TakesEveryTitle(const std::string& category) {
  return category.empty() || category == kCategoryAll || category == kCategoryAllEnglish;
}

// An empty list gives false: having no sub keywords is not the same as taking every title.
bool ContainsAnyKeyword(std::string_view title, const std::vector<std::string>& sub_keywords) {
  for (const std::string& sub : sub_keywords)
    if (Contains(title, sub)) return true;
  return false;
}

std::optional<std::string> MatchKeyword(const std::vector<std::string>& keywords, std::string_view title) {
  for (const std::string& sub : keywords)
    if (Contains(title, sub)) return sub;
  return std::nullopt;
}

}  // namespace vantrel
