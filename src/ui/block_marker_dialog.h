// The block marker manager window: the rows of t_Block (domain, head marker, tail marker), one
// added from the three edits, one deleted through the list's popup menu. The list is read off the
// GUI thread; the BlockMarkerManager's lock keeps a read from meeting an add or a delete on the
// window's session, and only a read newer than the one on screen replaces the rows, so two reads
// in quick succession never mix their rows or bring an older table back.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/block_marker_manager.h"
#include "base/front_end.h"
#include "ui/gui_sinks.h"

class QLineEdit;
class QMenu;
class QTableWidget;

namespace vantrel {
class TaskHost;
}

namespace vantrel::ui {

class BlockMarkerDialog : public QDialog {
  Q_OBJECT

 public:
  // Connects the dialog's own session and starts reading the list; when the database cannot be
  // reached the dialog still opens, with an empty list.
  explicit BlockMarkerDialog(TaskHost& host, QWidget* parent = nullptr);
  ~BlockMarkerDialog() override;  // waits for the reads still running

  void OnAdd();              // the add button, or Enter in one of the three edits
  void OnDeleteMarker();     // the list menu's delete command
  // The popup menu at a global position, when a row is selected; false when nothing is shown.
  bool ShowPopupMenu(const QPoint& global);

  // For tests: waits until every read started so far has reached the list.
  void WaitForFills();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:

  struct InHand {
    std::string host, head, tail;
  };

  void StartFill();
  void ShowRows(std::uint64_t sequence, const std::vector<BlockMarker>& rows);
  void SyncEdits();
  void OnEditChanged(QLineEdit* edit);

  SyncingMessageSink sink_;
  BlockMarkerManager manager_;
  std::vector<std::thread> fills_;  // started and joined on the GUI thread
  std::uint64_t shown_sequence_ = 0;
  bool limiting_ = false;
  InHand* in_hand_ = nullptr;

  QLineEdit* host_edit_ = nullptr;
  QLineEdit* head_edit_ = nullptr;
  QLineEdit* tail_edit_ = nullptr;
  QTableWidget* list_ = nullptr;
  QMenu* menu_ = nullptr;
};

}  // namespace vantrel::ui
