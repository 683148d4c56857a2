// The block marker editor behind the block marker manager window and the headless front end's
// "markers" commands: rows of t_Block (host, head marker, tail marker). One lock keeps the list
// fill (which the window runs off its own thread) from using the session while an add or a
// delete does, and keeps two fills from interleaving. Texts are GBK.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "store/db_session.h"

namespace vantrel {

class MessageSink;

inline constexpr std::size_t kMarkerHostLimit = 40;
inline constexpr std::size_t kMarkerHeadLimit = 180;
inline constexpr std::size_t kMarkerTailLimit = 40;

struct MarkerRow {
  std::string host;
  std::string head;
  std::string tail;
};

class BlockMarkerManager {
 public:
  explicit BlockMarkerManager(MessageSink& messages) : messages_(messages) {}

  // Connects the manager's own session; "连接数据库失败！" when that fails (still usable).
  bool Open();
  // Every row of t_Block in database order; empty when the table cannot be read.
  std::vector<MarkerRow> Fill();
  // Adds a row; the three edits are emptied on success. Shows the window's messages.
  bool Add(std::string& host, std::string& head, std::string& tail);
  // Deletes every row equal to `row`.
  bool Delete(const MarkerRow& row);

  // Typing limits: over the limit shows the field's message and cuts to the limit (bytes).
  bool LimitHost(std::string& text);
  bool LimitHead(std::string& text);
  bool LimitTail(std::string& text);

 private:
  bool Limit(std::string& text, std::size_t limit, const std::string& message);

  MessageSink& messages_;
  std::mutex mutex_;
  DbSession db_;
};

}  // namespace vantrel
