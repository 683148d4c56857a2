// Keyword classification: the task's category filters pages by their titles, and the first sub
// keyword of the task's keyword list that a page title contains names the folder of its pictures
// (its main keyword). Matching is byte-exact containment of UTF-8 text, case-sensitive.
#pragma once

#include <optional>
#include <string>

#include "pictures/picture_owner.h"

namespace vantrel {

// Fills the task's keyword list from the database once, at task initialisation: the sub
// keywords of every main keyword of the task's language for "全部" / "All Selected" (each also
// written to the log panel), otherwise those of the category's main keyword. Stops silently on
// an error, keeping what it has.
void LoadKeywordList(PictureOwner& task);

// Whether pictures of a page with this title go to the picture store: always for a whole-
// language or empty category; otherwise when the title contains a sub keyword of the category
// as the database holds it now.
bool KeywordFilter(PictureOwner& task, const std::string& title);

// The first sub keyword of the task's keyword list that the title contains.
std::optional<std::string> MatchKeyword(PictureOwner& task, const std::string& title);

// The main keyword that owns the sub keyword, or an empty text (none, a stopped task, or a
// database error).
std::string MainKeywordOf(PictureOwner& task, const std::string& sub_keyword);

}  // namespace vantrel
