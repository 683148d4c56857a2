/*
 * Shows the task list as table rows by keeping a copy of it and telling the view which rows
 * changed. Refresh compares task ids to choose between an insert, a removal and a full reset,
 * while RefreshProgress keeps live figures by task id in a separate map. data joins both with the
 * addresses being checked, whose rows come after the tasks. Rows are counted as entries_ followed
 * by checking_, so a change to the size of either has to sit between the matching begin and end
 * calls.
 */
#include "ui/task_table_model.h"

#include <algorithm>

#include <QColor>

#include "app/status_text.h"
#include "text/encoding.h"

namespace vantrel::ui {

namespace {

struct ColumnSpec {
  const char* header;
  Qt::Alignment alignment;
};
// Indexed directly by TaskColumn, so the order here has to match that enum.
const ColumnSpec kColumns[kTaskColumnCount] = {
    {"任务编号", Qt::AlignCenter},
    {"任务URL", Qt::AlignLeft | Qt::AlignVCenter},
    {"任务标题", Qt::AlignLeft | Qt::AlignVCenter},
    {"任务状态", Qt::AlignCenter},
    {"获取图片数", Qt::AlignCenter},
    {"隐藏对象指针", Qt::AlignCenter},
    {"隐藏图片保存位置", Qt::AlignCenter},
    {"已访问/排队页面", Qt::AlignRight | Qt::AlignVCenter},
    {"已保存", Qt::AlignRight | Qt::AlignVCenter},
    {"速率", Qt::AlignRight | Qt::AlignVCenter},
    {"失败", Qt::AlignRight | Qt::AlignVCenter},
};

const QString kChecking = QStringLiteral("正在检查");
// The rate is measured over at least this long, so it does not jump with each picture.
constexpr std::int64_t kRateWindowMs = 2000;

// Steps up a unit at each power of 1024: 1536 gives "1.5 KB", and gigabytes get two decimals.
QString Bytes(std::int64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(value / 1024.0, 0, 'f', 1);
  if (bytes < 1024LL * 1024 * 1024) return QStringLiteral("%1 MB").arg(value / (1024.0 * 1024.0), 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(value / (1024.0 * 1024.0 * 1024.0), 0, 'f', 2);
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Compares ids only, so a task whose title or status changed still counts as the same row. `count`
// must not exceed either size.
bool SameIds(const std::vector<TaskEntry>& a, const std::vector<TaskEntry>& b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (a[i].id != b[i].id) return false;
  return true;
}

}  // namespace

// Only a reference to the list is held, so the list has to outlive the model; no tasks show until
// the first Refresh.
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
  // The number is read before the entries: a change landing between the two calls leaves the older
  // number stored, so the next Refresh copies again instead of missing it.
  const std::uint64_t sequence = tasks_.Sequence();
  if (sequence == sequence_) return;
  sequence_ = sequence;
  std::vector<TaskEntry> fresh = tasks_.Entries();
  const std::size_t old_size = entries_.size();
  const std::size_t new_size = fresh.size();

  if (new_size >= old_size && SameIds(entries_, fresh, old_size)) {
    // The same tasks, perhaps more at the end.
    if (new_size > old_size) {
      // These rows go in ahead of the ones being checked. The last row is inclusive: growing from
      // 3 tasks to 5 announces rows 3 to 4.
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
    // Ids 1, 2, 3 becoming 1, 3 stop the search at index 1, and erasing that entry leaves 1, 3, a
    // match. Becoming 1, 4 also leaves 1, 3, which differs, so that case falls through to the
    // reset.
    std::vector<TaskEntry> without = entries_;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(gone));
    if (SameIds(without, fresh, new_size)) {
      beginRemoveRows({}, static_cast<int>(gone), static_cast<int>(gone));
      // The shortened old copy goes in first, so the announced removal is the only difference
      // while the view handles it; the new contents follow with their own dataChanged.
      entries_ = std::move(without);
      endRemoveRows();
      entries_ = std::move(fresh);
      if (new_size > 0) Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(new_size) - 1, kTaskColumnCount - 1));
      return;
    }
  }
  // Reached for a reorder, several removals, or a removal mixed with additions. A reset makes the
  // view drop its selection, so it comes last.
  beginResetModel();
  entries_ = std::move(fresh);
  endResetModel();
}

void TaskTableModel::RefreshProgress(const std::function<std::optional<TaskFigures>(TaskId)>& figures,
                                     std::int64_t now_ms) {
  // Built afresh from the current rows, so figures of deleted tasks fall away when it replaces
  // progress_.
  std::map<TaskId, Shown> kept;
  for (std::size_t row = 0; row < entries_.size(); ++row) {
    const TaskId id = entries_[row].id;
    Shown shown = progress_.count(id) != 0 ? progress_[id] : Shown{};
    const Shown before = shown;
    if (std::optional<TaskFigures> now = figures(id)) {
      shown.figures.pages_visited = now->pages_visited;
      // A missing figure leaves the last one standing, so a known count does not turn back into
      // "?".
      if (now->pages_queued) shown.figures.pages_queued = now->pages_queued;
      shown.figures.losses = now->losses;
      if (now->bytes_saved) {
        shown.figures.bytes_saved = now->bytes_saved;
        // When a task's first figures include its byte total, they only set the starting point;
        // the rate stays empty until a whole window has passed.
        if (!shown.known) {
          shown.rate_from_bytes = *now->bytes_saved;
          shown.rate_from_ms = now_ms;
        } else if (now_ms - shown.rate_from_ms >= kRateWindowMs) {
          // Average since the starting point, which then moves up: from 1000000 bytes at 10000 ms
          // to 1500000 at 12500 ms is 500000 * 1000 / 2500 = 200000 bytes a second, shown as
          // "195.3 KB/s". Inside the window the previous rate stays, and the window test also
          // keeps the divisor above zero.
          shown.rate = (*now->bytes_saved - shown.rate_from_bytes) * 1000 / (now_ms - shown.rate_from_ms);
          shown.rate_from_bytes = *now->bytes_saved;
          shown.rate_from_ms = now_ms;
        }
      }
      shown.known = true;
    }
    // A task that is no longer running saves nothing more.
    if (entries_[row].status != TaskStatus::kRunning && shown.rate) shown.rate.reset();
    const bool changed = shown.known != before.known || shown.figures.pages_visited != before.figures.pages_visited ||
                         shown.figures.pages_queued != before.figures.pages_queued ||
                         shown.figures.bytes_saved != before.figures.bytes_saved || shown.rate != before.rate ||
                         shown.figures.losses != before.figures.losses;
    kept[id] = shown;
    if (changed) Q_EMIT dataChanged(index(static_cast<int>(row), kColPages), index(static_cast<int>(row), kColLosses));
  }
  progress_ = std::move(kept);
}

QString TaskTableModel::ProgressText(TaskId id, int column) const {
  const auto found = progress_.find(id);
  if (found == progress_.end() || !found->second.known) return {};
  const Shown& shown = found->second;
  switch (column) {
    case kColPages:
      return QStringLiteral("%1 / %2")
          .arg(shown.figures.pages_visited)
          .arg(shown.figures.pages_queued ? QString::number(*shown.figures.pages_queued) : QStringLiteral("?"));
    case kColBytes:
      return shown.figures.bytes_saved ? Bytes(*shown.figures.bytes_saved) : QString();
    case kColRate:
      return shown.rate ? Bytes(*shown.rate) + QStringLiteral("/s") : QString();
    default:
      return {};
  }
}

void TaskTableModel::AddChecking(const QString& address) {
  // An address already listed gets no second row, so one RemoveChecking clears it however often it
  // was added.
  if (std::find(checking_.begin(), checking_.end(), address) != checking_.end()) return;
  const int row = static_cast<int>(entries_.size() + checking_.size());
  beginInsertRows({}, row, row);
  checking_.push_back(address);
  endInsertRows();
}

void TaskTableModel::RemoveChecking(const QString& address) {
  const auto found = std::find(checking_.begin(), checking_.end(), address);
  if (found == checking_.end()) return;
  // With 5 tasks, the second address is at row 5 + 1 = 6. Worked out before the erase, which
  // invalidates `found`.
  const int row = static_cast<int>(entries_.size()) + static_cast<int>(found - checking_.begin());
  beginRemoveRows({}, row, row);
  checking_.erase(found);
  endRemoveRows();
}

TaskId TaskTableModel::IdAt(int row) const {
  const TaskEntry* entry = EntryAt(row);
  return entry == nullptr ? 0 : entry->id;
}

// The pointer goes into entries_ and holds only until a Refresh replaces the copy. Rows being
// checked give nullptr, which is how data tells them from tasks.
const TaskEntry* TaskTableModel::EntryAt(int row) const {
  if (row < 0 || row >= static_cast<int>(entries_.size())) return nullptr;
  return &entries_[static_cast<std::size_t>(row)];
}

int TaskTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size() + checking_.size());
}

int TaskTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kTaskColumnCount; }

QString TaskTableModel::CellText(const TaskEntry& entry, int /*row*/, int column) const {
  switch (column) {
    case kColNumber:
      // The task's id, as the log lines, the filter and the tray name it: it stays the same
      // when tasks before it are deleted.
      return QString::number(entry.id);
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
    case kColLosses:
      return Q(LossesText(LossesOf(entry)));
    default:
      return ProgressText(entry.id, column);
  }
}

TaskLossCounts TaskTableModel::LossesOf(const TaskEntry& entry) const {
  // An ended run's losses are in its entry; a running one's are read live.
  if (IsEndStatus(entry.status) || entry.losses.Any()) return entry.losses;
  const auto found = progress_.find(entry.id);
  return found == progress_.end() ? TaskLossCounts{} : found->second.figures.losses;
}

QVariant TaskTableModel::data(const QModelIndex& index, int role) const {
  if (index.column() < 0 || index.column() >= kTaskColumnCount) return {};
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(index.column()));
  const TaskEntry* shown = EntryAt(index.row());
  if (role == Qt::ForegroundRole && shown != nullptr &&
      (index.column() == kColStatus || index.column() == kColLosses)) {
    // A run that lost something stands out from the ones that kept everything.
    if (shown->status == TaskStatus::kFailed) return QColor(0xb0, 0x00, 0x20);
    if (shown->status == TaskStatus::kPartial) return QColor(0xa0, 0x50, 0x00);
    return {};
  }
  if (role == Qt::ToolTipRole && shown != nullptr && index.column() == kColLosses) {
    // The tip names each kind of loss, and for a failed run why it failed.
    QString tip = Q(LossesDetail(LossesOf(*shown)));
    if (!shown->end_note.empty()) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + Q(shown->end_note);
    return tip.isEmpty() ? QVariant() : QVariant(tip);
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  QString text;
  if (const TaskEntry* entry = EntryAt(index.row())) {
    text = CellText(*entry, index.row(), index.column());
  } else {
    // Past the tasks, the row counts on into checking_: with 5 tasks, row 6 is its index 1. Only
    // the address and status cells have text there.
    const int checking = index.row() - static_cast<int>(entries_.size());
    if (checking < 0 || checking >= static_cast<int>(checking_.size())) return {};
    if (index.column() == kColUrl) text = checking_[static_cast<std::size_t>(checking)];
    if (index.column() == kColStatus) text = kChecking;
  }
  // The tip shows a cell's whole text where the column is too narrow for it.
  if (role == Qt::ToolTipRole) return text.isEmpty() ? QVariant() : QVariant(text);
  return text;
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  if (role == Qt::DisplayRole) return ColumnHeader(section);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(section));
  return {};
}

Qt::ItemFlags TaskTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Without the editable flag the cells are read-only. Rows being checked can be selected too, and
  // IdAt gives 0 for them.
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

}  // namespace vantrel::ui
