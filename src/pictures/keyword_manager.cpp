/*
 * Keeps an editor's lists in step with two keyword tables: a successful change is written first,
 * then the affected list is read back from the database instead of being patched in memory.
 * Selecting a main keyword looks up its ID, and the sub keyword actions work on that ID, so a
 * selection has to come before them. Checks run before anything is written, and the first to fail
 * shows its message and returns false. A main keyword counts as chosen only while selected_main_
 * is not negative and chosen_text_ is not empty.
 */
#include "pictures/keyword_manager.h"

#include "base/front_end.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kConnectFailed[] = "连接数据库失败！";
constexpr char kEnterMain[] = "请输入主关键字！";
constexpr char kNotEnglish[] = "关键字不是英文！";
constexpr char kMainExists[] = "此主关键字已经存在！";
constexpr char kAdded[] = "添加成功！";
constexpr char kAddFailed[] = "添加失败！";
constexpr char kSubAddFailed[] = "添加失败";
constexpr char kNoMainSelected[] = "未选择主关键字！";
constexpr char kChooseMain[] = "请选择主关键字！";
constexpr char kEnterSub[] = "请输入子关键字！";
constexpr char kSubExists[] = "此子关键字已经存在！";
constexpr char kNoSubSelected[] = "未选择子关键字！";
constexpr char kDeleted[] = "删除成功！";
constexpr char kDeleteFailed[] = "删除失败！";
constexpr char kMainTooLong[] = "主关键字过长！";
constexpr char kSubTooLong[] = "子关键字过长！";
constexpr char kMainNotFolderName[] = "主关键字不能用作文件夹名（不能是 . 或 ..，不能含有 /）！";

}  // namespace

bool KeywordManager::Open() {
  // Cleared before the connection attempt, so that after a failed one no main keyword counts as
  // chosen.
  chosen_text_.clear();
  if (!db_.ConnectFromConfig()) {
    messages_.ShowMessage(kConnectFailed);
    return false;
  }
  english_ = false;
  FillMainList();
  return true;
}

void KeywordManager::FillMainList() {
  main_list_ = db_.QueryTextColumn("SELECT * FROM t_PicKeyWord WHERE IsEnglish = ?",
                                   {std::int32_t{english_ ? 1 : 0}}, "KeyWord");
  // An index into the old list means nothing in the new one. chosen_text_ and chosen_id_ keep
  // their values here, so chosen_text_ alone does not prove a selection.
  selected_main_ = -1;
}

void KeywordManager::FillSubList(std::int32_t id) {
  sub_list_ = db_.QueryTextColumn("SELECT * FROM t_PicKeyWordDetail WHERE KeyWordID = ?", {id},
                                  "KeyWordDetail");
}

std::vector<std::string> KeywordManager::SubKeywordsOf(std::int32_t id) {
  return db_.QueryTextColumn("SELECT * FROM t_PicKeyWordDetail WHERE KeyWordID = ?", {id},
                             "KeyWordDetail");
}

// Accepts all of ASCII, digits and punctuation included, and an empty text too. Bytes are read as
// unsigned char because a signed char would make 0xE5 negative and let it pass.
bool KeywordManager::IsEnglishText(const std::string& text) const {
  for (unsigned char c : text)
    if (c >= 128) return false;
  return true;
}

void KeywordManager::SetEnglish(bool english) {
  english_ = english;
  FillMainList();
}

void KeywordManager::SelectMain(int index) {
  if (index < 0 || index >= static_cast<int>(main_list_.size())) {
    selected_main_ = -1;
    return;
  }
  selected_main_ = index;
  chosen_text_ = main_list_[static_cast<std::size_t>(index)];
  auto ids = db_.QueryIntColumn("SELECT * FROM t_PicKeyWord WHERE KeyWord = ?", {chosen_text_}, "ID");
  if (ids.empty()) {
    // Removed meanwhile: nothing is chosen. The ID goes too, or a delete would remove the sub
    // keywords of the main keyword chosen before.
    chosen_text_.clear();
    chosen_id_ = 0;
    sub_list_.clear();
    return;
  }
  chosen_id_ = ids.front();
  FillSubList(chosen_id_);
}

bool KeywordManager::SelectMainByText(const std::string& text) {
  for (std::size_t i = 0; i < main_list_.size(); ++i)
    if (main_list_[i] == text) {
      SelectMain(static_cast<int>(i));
      // SelectMain keeps the index even when the keyword's row is gone and only empties
      // chosen_text_, so the index alone would not prove success.
      return selected_main_ >= 0 && !chosen_text_.empty();
    }
  return false;
}

bool KeywordManager::AddMainKeyword(std::string& edit) {
  if (edit.empty()) {
    messages_.ShowMessage(kEnterMain);
    return false;
  }
  if (english_ && !IsEnglishText(edit)) {
    messages_.ShowMessage(kNotEnglish);
    return false;
  }
  // Every picture of the category would be lost: its folder could not be made.
  if (!CanNameFolder(edit)) {
    messages_.ShowMessage(kMainNotFolderName);
    return false;
  }
  // The language is left out of the condition: a word stored as non-English also blocks the same
  // word as English. SelectMain and DeleteMainKeyword find rows by text alone and rely on this.
  if (!db_.QueryIntColumn("SELECT ID FROM t_PicKeyWord WHERE KeyWord = ?", {edit}, "ID").empty()) {
    messages_.ShowMessage(kMainExists);
    return false;
  }
  if (!db_.Execute("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES (?, ?)",
                   {edit, std::int32_t{english_ ? 1 : 0}})) {
    messages_.ShowMessage(kAddFailed);
    return false;
  }
  FillMainList();
  edit.clear();
  messages_.ShowMessage(kAdded);
  return true;
}

bool KeywordManager::DeleteMainKeyword() {
  // A selection whose keyword could not be found chooses nothing: there is nothing to delete.
  if (selected_main_ < 0 || chosen_text_.empty()) {
    messages_.ShowMessage(kNoMainSelected);
    return false;
  }
  // Sub keywords go first: if the second delete fails, the main keyword is still there to be
  // deleted again. The other order could leave rows whose KeyWordID belongs to no main keyword.
  if (!db_.Execute("DELETE FROM t_PicKeyWordDetail WHERE KeyWordID = ?", {chosen_id_})) {
    messages_.ShowMessage(kDeleteFailed);
    return false;
  }
  if (!db_.Execute("DELETE FROM t_PicKeyWord WHERE KeyWord = ?", {chosen_text_})) {
    messages_.ShowMessage(kDeleteFailed);
    return false;
  }
  chosen_id_ = 0;
  FillMainList();
  sub_list_.clear();
  messages_.ShowMessage(kDeleted);
  return true;
}

bool KeywordManager::AddSubKeyword(std::string& edit) {
  if (chosen_text_.empty() || selected_main_ < 0) {
    messages_.ShowMessage(kChooseMain);
    return false;
  }
  if (edit.empty()) {
    messages_.ShowMessage(kEnterSub);
    return false;
  }
  if (english_ && !IsEnglishText(edit)) {
    messages_.ShowMessage(kNotEnglish);
    return false;
  }
  // Looks through the sub keywords of all main keywords, so one stored under ID 3 cannot be added
  // under ID 5 as well.
  if (!db_.QueryIntColumn("SELECT ID FROM t_PicKeyWordDetail WHERE KeyWordDetail = ?", {edit}, "ID")
           .empty()) {
    messages_.ShowMessage(kSubExists);
    return false;
  }
  if (!db_.Execute("INSERT INTO t_PicKeyWordDetail (KeyWordDetail, KeyWordID) VALUES (?, ?)",
                   {edit, chosen_id_})) {
    messages_.ShowMessage(kSubAddFailed);
    return false;
  }
  FillSubList(chosen_id_);
  edit.clear();
  messages_.ShowMessage(kAdded);
  return true;
}

bool KeywordManager::DeleteSubKeyword(int sub_index) {
  if (sub_index < 0 || sub_index >= static_cast<int>(sub_list_.size())) {
    messages_.ShowMessage(kNoSubSelected);
    return false;
  }
  const std::string text = sub_list_[static_cast<std::size_t>(sub_index)];
  bool ok = db_.Execute("DELETE FROM t_PicKeyWordDetail WHERE KeyWordDetail = ? AND KeyWordID = ?",
                        {text, chosen_id_});
  messages_.ShowMessage(ok ? kDeleted : kDeleteFailed);
  // Read again after a failed delete too, so the list follows the table and not the attempt.
  FillSubList(chosen_id_);
  return ok;
}

// Width 40 passes untouched. A text of 39 single bytes and one double-byte character measures 41
// and is cut to 39, since a character is not split.
bool KeywordManager::LimitEdit(std::string& text, const std::string& message) {
  if (TextWidth(text) <= kKeywordByteLimit) return false;
  messages_.ShowMessage(message);
  text = CutToWidth(text, kKeywordByteLimit);
  return true;
}

bool KeywordManager::LimitMainEdit(std::string& text) { return LimitEdit(text, kMainTooLong); }
bool KeywordManager::LimitSubEdit(std::string& text) { return LimitEdit(text, kSubTooLong); }

}  // namespace vantrel
