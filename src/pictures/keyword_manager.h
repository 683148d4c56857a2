// The keyword vocabulary editor behind the keyword manager window and the headless front end's
// "keywords" commands: main keywords (English or not) in t_PicKeyWord, their sub keywords in
// t_PicKeyWordDetail. It keeps the window's state (language, lists, chosen main keyword) so both
// front ends apply the same checks and show the same messages. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/db_session.h"
#include "text/file_names.h"

namespace vantrel {

class MessageSink;

inline constexpr std::size_t kKeywordByteLimit = 40;

// Whether a main keyword can name its category folder: CanNameFolder (text/file_names.h).

class KeywordManager {
 public:
  explicit KeywordManager(MessageSink& messages) : messages_(messages) {}

  // Connects the manager's own session and fills the main list (non-English). False, with
  // "连接数据库失败！" shown, when the database cannot be reached; the manager stays usable and
  // every later action fails or finds nothing.
  bool Open();

  // The lists as the window shows them, in database order.
  const std::vector<std::string>& MainList() const { return main_list_; }
  const std::vector<std::string>& SubList() const { return sub_list_; }
  bool English() const { return english_; }
  int SelectedMain() const { return selected_main_; }
  const std::string& ChosenText() const { return chosen_text_; }
  std::int32_t ChosenId() const { return chosen_id_; }

  // Switches the language of the main list (clears the main selection).
  void SetEnglish(bool english);
  // Selects item `index` of the main list (-1: none) and fills the sub list for it.
  void SelectMain(int index);
  // Selects the main keyword with this text in the current list; false when it is not there.
  bool SelectMainByText(const std::string& text);

  // Each returns true when the database changed; the edit text is emptied on success.
  bool AddMainKeyword(std::string& edit);
  bool DeleteMainKeyword();
  bool AddSubKeyword(std::string& edit);
  bool DeleteSubKeyword(int sub_index);

  // The typing limit of both edits: over 40 bytes shows the message and cuts to 40 bytes
  // without splitting a double-byte character. True when the text was cut.
  bool LimitMainEdit(std::string& text);
  bool LimitSubEdit(std::string& text);

  // Sub keywords of a main keyword's ID (for listing).
  std::vector<std::string> SubKeywordsOf(std::int32_t id);

 private:
  void FillMainList();
  void FillSubList(std::int32_t id);
  bool IsEnglishText(const std::string& text) const;
  bool LimitEdit(std::string& text, const std::string& message);

  MessageSink& messages_;
  DbSession db_;
  bool english_ = false;
  std::vector<std::string> main_list_;
  std::vector<std::string> sub_list_;
  int selected_main_ = -1;
  std::string chosen_text_;
  std::int32_t chosen_id_ = 0;
};

}  // namespace vantrel
