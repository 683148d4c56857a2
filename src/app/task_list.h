// The task list: one typed entry per task in the order the tasks were added, under its own lock,
// with a change sequence a front end watches to repaint. Entries are found by the id the list
// gives each task when it is added. Any thread: the window's thread reads and deletes, task
// threads write their status and picture count.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crawl/task_state.h"

namespace vantrel {

// One task as its row shows it. Texts are UTF-8.
struct TaskEntry {
  TaskId id = 0;
  std::string url;    // the start address
  std::string title;  // the start page's title
  TaskStatus status = TaskStatus::kWaiting;
  std::optional<std::int32_t> pictures;  // pictures saved; none until the run begins
  std::string save_folder;
  TaskLossCounts losses;  // what its runs lost, as of the end of its last run
  std::string end_note;   // why a run that failed failed (UTF-8, for the user); empty otherwise
};

class TaskList {
 public:
  // Appends the entry with a new id (its own id is ignored) and returns that id.
  TaskId Add(TaskEntry entry) {
    std::lock_guard lock(mutex_);
    entry.id = next_id_++;
    entries_.push_back(std::move(entry));
    ++sequence_;
    return entries_.back().id;
  }
  std::optional<TaskEntry> Find(TaskId id) const {
    std::lock_guard lock(mutex_);
    const TaskEntry* entry = Locate(id);
    if (entry == nullptr) return std::nullopt;
    return *entry;
  }
  // The id of the entry with this start address (addresses are unique in the list); 0 for none.
  TaskId FindByUrl(const std::string& url) const {
    std::lock_guard lock(mutex_);
    for (const TaskEntry& entry : entries_)
      if (entry.url == url) return entry.id;
    return 0;
  }
  // The entry's place in the list (its row), or -1.
  int IndexOf(TaskId id) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].id == id) return static_cast<int>(i);
    return -1;
  }
  // The setters return false when the entry is gone (it may have been deleted meanwhile).
  bool SetStatus(TaskId id, TaskStatus status) {
    return Change(id, [status](TaskEntry& entry) { entry.status = status; });
  }
  // The end of a run: its status with what it lost, in one change.
  // A status left out keeps the one shown.
  bool SetEnd(TaskId id, std::optional<TaskStatus> status, const TaskLossCounts& losses, const std::string& note) {
    return Change(id, [&](TaskEntry& entry) {
      if (status) entry.status = *status;
      entry.losses = losses;
      entry.end_note = note;
    });
  }
  bool SetPictures(TaskId id, std::int32_t pictures) {
    return Change(id, [pictures](TaskEntry& entry) { entry.pictures = pictures; });
  }
  bool Remove(TaskId id) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->id == id) {
        entries_.erase(it);
        ++sequence_;
        return true;
      }
    return false;
  }
  int Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
  }
  int CountStatus(TaskStatus status) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const TaskEntry& entry : entries_) n += entry.status == status ? 1 : 0;
    return n;
  }
  std::vector<TaskEntry> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Grows by one with every change.
  std::uint64_t Sequence() const {
    std::lock_guard lock(mutex_);
    return sequence_;
  }

 private:
  const TaskEntry* Locate(TaskId id) const {
    for (const TaskEntry& entry : entries_)
      if (entry.id == id) return &entry;
    return nullptr;
  }
  template <typename Edit>
  bool Change(TaskId id, Edit edit) {
    std::lock_guard lock(mutex_);
    for (TaskEntry& entry : entries_)
      if (entry.id == id) {
        edit(entry);
        ++sequence_;
        return true;
      }
    return false;
  }

  mutable std::mutex mutex_;
  std::vector<TaskEntry> entries_;
  TaskId next_id_ = 1;
  std::uint64_t sequence_ = 0;
};

}  // namespace vantrel
