// The keyword manager window: main keywords (English or not) on the left, the sub keywords of the
// chosen main keyword on the right. Every change goes to the database at once through the
// KeywordManager, which also holds the checks and messages the headless front end shares.
#pragma once

#include <QDialog>

#include <string>

#include "base/front_end.h"
#include "ui/gui_sinks.h"
#include "pictures/keyword_manager.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace vantrel {
class TaskHost;
}

namespace vantrel::ui {

class KeywordManagerDialog : public QDialog {
  Q_OBJECT

 public:
  // Connects the dialog's own session and fills the main list at once; when the database cannot
  // be reached the dialog still opens, with empty lists.
  explicit KeywordManagerDialog(TaskHost& host, QWidget* parent = nullptr);
  ~KeywordManagerDialog() override;

  void OnAddMain();     // the add button, or Enter in the main keyword edit
  void OnDeleteMain();  // the delete button beside the main keywords
  void OnAddSub();      // the add button, or Enter in the sub keyword edit
  void OnDeleteSub();   // the delete button beside the sub keywords

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:

  void SyncWidgets();
  // A success report goes to the status line instead of a box that would take the next keys.
  bool NoteSuccess(const std::string& text);
  void OnMainSelectionChanged();
  void OnEditChanged(QLineEdit* edit, bool main);

  TaskHost& host_;
  SyncingMessageSink sink_;
  KeywordManager manager_;
  bool limiting_ = false;                   // the limit's own change passes silently
  QLineEdit* edit_in_hand_ = nullptr;       // the edit an add is working on
  const std::string* text_in_hand_ = nullptr;

  QLineEdit* main_edit_ = nullptr;
  QLineEdit* sub_edit_ = nullptr;
  QCheckBox* english_box_ = nullptr;
  QListWidget* main_list_ = nullptr;
  QListWidget* sub_list_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace vantrel::ui
