// The task list: rows of seven GBK text columns under their own lock, with a change sequence a
// front end watches to repaint. Rows are found by column 1, the start address.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "crawl/task_records.h"

namespace vantrel {

using TaskRow = std::array<std::string, kTaskColumnCount>;

class TaskList {
 public:
  int RowCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
  }
  // Inserts a row at `index` (clamped to the end); returns its index.
  int InsertRow(int index, const TaskRow& row) {
    std::lock_guard lock(mutex_);
    if (index < 0 || index > static_cast<int>(rows_.size())) index = static_cast<int>(rows_.size());
    rows_.insert(rows_.begin() + index, row);
    ++sequence_;
    return index;
  }
  // Empty text for a row or column that does not exist.
  std::string GetCell(int row, int column) const {
    std::lock_guard lock(mutex_);
    if (!Valid(row, column)) return {};
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }
  // False when the row does not exist (it may have been deleted meanwhile).
  bool SetCell(int row, int column, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!Valid(row, column)) return false;
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
    ++sequence_;
    return true;
  }
  bool DeleteRow(int row) {
    std::lock_guard lock(mutex_);
    if (!Valid(row, 0)) return false;
    rows_.erase(rows_.begin() + row);
    ++sequence_;
    return true;
  }
  // Index of the first row whose column 1 equals `url`, or -1.
  int FindRowByUrl(const std::string& url) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i][kColUrl] == url) return static_cast<int>(i);
    return -1;
  }
  // Sets a column of the row whose column 1 equals `url`; false when there is none.
  bool SetCellByUrl(const std::string& url, int column, const std::string& text) {
    std::lock_guard lock(mutex_);
    for (auto& row : rows_)
      if (row[kColUrl] == url) {
        row[static_cast<std::size_t>(column)] = text;
        ++sequence_;
        return true;
      }
    return false;
  }
  int CountStatus(const std::string& status) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& row : rows_) n += row[kColStatus] == status ? 1 : 0;
    return n;
  }
  std::vector<TaskRow> Rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }
  // Renumbers column 0 as 1, 2, 3 ...
  void Renumber() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i][kColNumber] = std::to_string(i + 1);
    ++sequence_;
  }
  // Grows by one with every change.
  std::uint64_t Sequence() const {
    std::lock_guard lock(mutex_);
    return sequence_;
  }

 private:
  bool Valid(int row, int column) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) && column >= 0 && column < kTaskColumnCount;
  }
  mutable std::mutex mutex_;
  std::vector<TaskRow> rows_;
  std::uint64_t sequence_ = 0;
};

}  // namespace vantrel
