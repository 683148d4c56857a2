// What a task's run lost, in the words its row, its panel line and the tray use.
#pragma once

#include <string>

#include "crawl/task_state.h"

namespace vantrel {

// What a run lost, for a cell or a line: "未保存 2，未获取 5"; empty when it lost nothing.
inline std::string LossesText(const TaskLossCounts& losses) {
  std::string text;
  if (losses.Local() != 0) text += "未保存 " + std::to_string(losses.Local());
  if (losses.Remote() != 0) {
    if (!text.empty()) text += "，";
    text += "未获取 " + std::to_string(losses.Remote());
  }
  return text;
}

// The same in full: each kind of loss with its count.
inline std::string LossesDetail(const TaskLossCounts& losses) {
  std::string text;
  auto add = [&text](std::int64_t count, const char* label, const char* unit) {
    if (count == 0) return;
    if (!text.empty()) text += "，";
    text += label + std::to_string(count) + unit;
  };
  add(losses.failed_saves, "图片未保存 ", " 张");
  add(losses.failed_records, "记录未写入 ", " 条");
  add(losses.unfetched_pages, "页面未获取 ", " 个");
  add(losses.unfetched_pictures, "图片未获取 ", " 张");
  return text;
}

}  // namespace vantrel
