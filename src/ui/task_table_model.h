// The task list as the window's list view shows it: one row per task in the order they were
// added, eleven columns (number: the task id, address, title, status, pictures, two hidden ones:
// the task's id and the save folder, and the progress: pages, bytes saved, rate, losses). It keeps
// a copy of the host's task list and takes the new
// state on Refresh; the GUI thread owns it and calls every member.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
  // What a task has done so far, after the hidden columns.
  kColPages = 7,  // pages visited / queued
  kColBytes = 8,  // bytes of the pictures saved
  kColRate = 9,   // bytes saved a second, over the last seconds
  kColLosses = 10,  // what was lost: pictures not saved here, pages and pictures not fetched
  kTaskColumnCount = 11,
};

// A task's figures as its progress columns show them; a figure left out is not known right now
// (its lock was busy) and keeps what was shown before.
struct TaskFigures {
  std::int32_t pages_visited = 0;
  std::optional<int> pages_queued;
  std::optional<std::int64_t> bytes_saved;
  TaskLossCounts losses;
};

class TaskTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TaskTableModel(const TaskList& tasks, QObject* parent = nullptr);

  // Takes what changed in the task list since the last refresh. Rows added at the end and a
  // single row removed are passed on as such, so the view keeps its selection where it can.
  void Refresh();

  // Takes the progress figures of every task from `figures` (nothing for a task that has none
  // yet) and works out the rates; `now_ms` is a steady clock in milliseconds.
  void RefreshProgress(const std::function<std::optional<TaskFigures>(TaskId)>& figures, std::int64_t now_ms);

  // Rows after the tasks for start addresses whose pages are being checked ("正在检查").
  void AddChecking(const QString& address);
  void RemoveChecking(const QString& address);
  int CheckingCount() const { return static_cast<int>(checking_.size()); }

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
  QString ProgressText(TaskId id, int column) const;
  TaskLossCounts LossesOf(const TaskEntry& entry) const;

  struct Shown {
    TaskFigures figures;
    bool known = false;
    std::int64_t rate_from_bytes = 0;  // bytes and time where the current rate was measured from
    std::int64_t rate_from_ms = 0;
    std::optional<std::int64_t> rate;  // bytes a second
  };

  const TaskList& tasks_;
  std::vector<TaskEntry> entries_;
  std::map<TaskId, Shown> progress_;
  std::vector<QString> checking_;
  std::uint64_t sequence_ = UINT64_MAX;
};

}  // namespace vantrel::ui
