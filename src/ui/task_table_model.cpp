#include "ui/task_table_model.h"

#include <algorithm>

#include "app/status_text.h"
#include "text/gbk.h"

namespace vantrel::ui {

namespace {

struct ColumnSpec {
  const char* header;
  Qt::Alignment alignment;
};
const ColumnSpec kColumns[kTaskColumnCount] = {
    {"任务编号", Qt::AlignCenter},
    {"任务URL", Qt::AlignLeft | Qt::AlignVCenter},
    {"任务标题", Qt::AlignLeft | Qt::AlignVCenter},
    {"任务状态", Qt::AlignCenter},
    {"获取图片数", Qt::AlignCenter},
    {"隐藏对象指针", Qt::AlignCenter},
    {"隐藏图片保存位置", Qt::AlignCenter},
};

QString Q(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

bool SameIds(const std::vector<TaskEntry>& a, const std::vector<TaskEntry>& b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (a[i].id != b[i].id) return false;
  return true;
}

}  // namespace

TaskTableModel::TaskTableModel(const TaskList& tasks, QObject* parent) : QAbstractTableModel(parent), tasks_(tasks) {}

QString TaskTableModel::ColumnHeader(int column) {
  if (column < 0 || column >= kTaskColumnCount) return {};
  return QString::fromUtf8(kColumns[column].header);
}

Qt::Alignment TaskTableModel::ColumnAlignment(int column) {
  if (column < 0 || column >= kTaskColumnCount) return Qt::AlignLeft | Qt::AlignVCenter;
  return kColumns[column].alignment;
}

void TaskTableModel::Refresh() {
  const std::uint64_t sequence = tasks_.Sequence();
  if (sequence == sequence_) return;
  sequence_ = sequence;
  std::vector<TaskEntry> fresh = tasks_.Entries();
  const std::size_t old_size = entries_.size();
  const std::size_t new_size = fresh.size();

  if (new_size >= old_size && SameIds(entries_, fresh, old_size)) {
    // The same tasks, perhaps more at the end.
    if (new_size > old_size) {
      beginInsertRows({}, static_cast<int>(old_size), static_cast<int>(new_size) - 1);
      entries_.insert(entries_.end(), fresh.begin() + static_cast<std::ptrdiff_t>(old_size), fresh.end());
      endInsertRows();
    }
    entries_ = std::move(fresh);
    if (old_size > 0) Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(old_size) - 1, kTaskColumnCount - 1));
    return;
  }
  if (new_size + 1 == old_size) {
    // One task gone: the rows after it move up and take new numbers.
    std::size_t gone = 0;
    while (gone < new_size && entries_[gone].id == fresh[gone].id) ++gone;
    std::vector<TaskEntry> without = entries_;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(gone));
    if (SameIds(without, fresh, new_size)) {
      beginRemoveRows({}, static_cast<int>(gone), static_cast<int>(gone));
      entries_ = std::move(without);
      endRemoveRows();
      entries_ = std::move(fresh);
      if (new_size > 0) Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(new_size) - 1, kTaskColumnCount - 1));
      return;
    }
  }
  beginResetModel();
  entries_ = std::move(fresh);
  endResetModel();
}

TaskId TaskTableModel::IdAt(int row) const {
  const TaskEntry* entry = EntryAt(row);
  return entry == nullptr ? 0 : entry->id;
}

const TaskEntry* TaskTableModel::EntryAt(int row) const {
  if (row < 0 || row >= static_cast<int>(entries_.size())) return nullptr;
  return &entries_[static_cast<std::size_t>(row)];
}

int TaskTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int TaskTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kTaskColumnCount; }

QString TaskTableModel::CellText(const TaskEntry& entry, int row, int column) const {
  switch (column) {
    case kColNumber:
      return QString::number(row + 1);
    case kColUrl:
      return Q(entry.url);
    case kColTitle:
      return Q(entry.title);
    case kColStatus:
      return Q(StatusText(entry.status));
    case kColPictures:
      return entry.pictures ? QString::number(*entry.pictures) : QString();
    case kColTaskId:
      return QString::number(entry.id);
    case kColSaveFolder:
      return Q(entry.save_folder);
    default:
      return {};
  }
}

QVariant TaskTableModel::data(const QModelIndex& index, int role) const {
  const TaskEntry* entry = EntryAt(index.row());
  if (entry == nullptr || index.column() < 0 || index.column() >= kTaskColumnCount) return {};
  if (role == Qt::DisplayRole) return CellText(*entry, index.row(), index.column());
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(index.column()));
  return {};
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  if (role == Qt::DisplayRole) return ColumnHeader(section);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(section));
  return {};
}

Qt::ItemFlags TaskTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

}  // namespace vantrel::ui
