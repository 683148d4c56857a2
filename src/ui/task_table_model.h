// The task list as the window's list view shows it: one row per task in the order they were
// added, seven columns (number, address, title, status, pictures, and two hidden ones: the
// task's id and the save folder). It keeps a copy of the host's task list and takes the new
// state on Refresh; the GUI thread owns it and calls every member.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <vector>

#include "app/task_list.h"

namespace vantrel::ui {

enum TaskColumn : int {
  kColNumber = 0,
  kColUrl = 1,
  kColTitle = 2,
  kColStatus = 3,
  kColPictures = 4,
  kColTaskId = 5,
  kColSaveFolder = 6,
  kTaskColumnCount = 7,
};

class TaskTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TaskTableModel(const TaskList& tasks, QObject* parent = nullptr);

  // Takes what changed in the task list since the last refresh. Rows added at the end and a
  // single row removed are passed on as such, so the view keeps its selection where it can.
  void Refresh();

  // The task shown in `row`; 0 when there is none.
  TaskId IdAt(int row) const;
  // The entry shown in `row`, as of the last refresh; nullptr when there is none.
  const TaskEntry* EntryAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The column's heading and the alignment of its header and cells.
  static QString ColumnHeader(int column);
  static Qt::Alignment ColumnAlignment(int column);

 private:
  QString CellText(const TaskEntry& entry, int row, int column) const;

  const TaskList& tasks_;
  std::vector<TaskEntry> entries_;
  std::uint64_t sequence_ = UINT64_MAX;
};

}  // namespace vantrel::ui
