// The texts (GBK) the front ends show for a task's status: the window's list and the headless
// program's lines and final table.
#pragma once

#include <string>

#include "crawl/task_state.h"
#include "text/gbk.h"

namespace vantrel {

VANTREL_GBK_TEXT(kStatusWaiting, "正在等待")
VANTREL_GBK_TEXT(kStatusRunning, "正在获取")
VANTREL_GBK_TEXT(kStatusPaused, "暂停获取")
VANTREL_GBK_TEXT(kStatusStopped, "停止获取")
VANTREL_GBK_TEXT(kStatusFinished, "获取完成")

inline const std::string& StatusText(TaskStatus status) {
  switch (status) {
    case TaskStatus::kWaiting:
      return kStatusWaiting();
    case TaskStatus::kRunning:
      return kStatusRunning();
    case TaskStatus::kPaused:
      return kStatusPaused();
    case TaskStatus::kStopped:
      return kStatusStopped();
    case TaskStatus::kFinished:
      break;
  }
  return kStatusFinished();
}

}  // namespace vantrel
