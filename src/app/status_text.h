// The texts the front ends show for a task's status: the window's list and the headless
// program's lines and final table.
#pragma once

#include <string>

#include "crawl/loss_text.h"
#include "crawl/task_state.h"
#include "text/encoding.h"

namespace vantrel {

// Maps each task status to the fixed Chinese text shown to the user. The texts are named
// constants, so other code can use the same wording without going through StatusText, which
// returns a fresh string on each call.
inline constexpr char kStatusWaiting[] = "正在等待";
inline constexpr char kStatusRunning[] = "正在获取";
inline constexpr char kStatusPaused[] = "暂停获取";
inline constexpr char kStatusStopped[] = "停止获取";
inline constexpr char kStatusFinished[] = "获取完成";
inline constexpr char kStatusPartial[] = "部分失败";
inline constexpr char kStatusFailed[] = "获取失败";
inline constexpr char kStatusCapacityReached[] = "容量已满";
inline constexpr char kStatusTimeUp[] = "时间已到";

inline std::string StatusText(TaskStatus status) {
  // There is no default case, so compilers that check switches over enums can point out a newly
  // added status that has no text here.
  switch (status) {
    case TaskStatus::kWaiting:
      return kStatusWaiting;
    case TaskStatus::kRunning:
      return kStatusRunning;
    case TaskStatus::kPaused:
      return kStatusPaused;
    case TaskStatus::kStopped:
      return kStatusStopped;
    case TaskStatus::kPartial:
      return kStatusPartial;
    case TaskStatus::kFailed:
      return kStatusFailed;
    case TaskStatus::kCapacityReached:
      return kStatusCapacityReached;
    case TaskStatus::kTimeUp:
      return kStatusTimeUp;
    // Leaves the switch for the final return, which also gives a value outside the listed cases
    // the finished text.
    case TaskStatus::kFinished:
      break;
  }
  return kStatusFinished;
}

}  // namespace vantrel
