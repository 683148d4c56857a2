// Keyword classification: the task's category filters pages by their titles, and the first sub
// keyword of the task's keyword list that a page title contains names the folder of its pictures
// (its main keyword). Matching is byte-exact containment of UTF-8 text, case-sensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Whether the category names the whole language ("全部" / "All Selected") or nothing: every
// title passes the filter then.
bool TakesEveryTitle(const std::string& category);

// Whether `title` contains one of `sub_keywords`.
bool ContainsAnyKeyword(std::string_view title, const std::vector<std::string>& sub_keywords);

// The first of `keywords` (list order decides, not the position in the title) that the title
// contains.
std::optional<std::string> MatchKeyword(const std::vector<std::string>& keywords, std::string_view title);

}  // namespace vantrel
