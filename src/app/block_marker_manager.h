// The block marker editor behind the block marker manager window and the headless front end's
// "markers" commands: rows of t_Block (host, head marker, tail marker). One lock keeps the list
// fill (which the window runs off its own thread) from using the session while an add or a
// delete does, and keeps two fills from interleaving. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "store/block_marker.h"
#include "store/db_session.h"

namespace vantrel {

class MessageSink;

inline constexpr std::size_t kMarkerHostLimit = 40;
inline constexpr std::size_t kMarkerHeadLimit = 180;
inline constexpr std::size_t kMarkerTailLimit = 40;

class BlockMarkerManager {
 public:
  explicit BlockMarkerManager(MessageSink& messages) : messages_(messages) {}

  // Connects the manager's own session; "连接数据库失败！" when that fails (still usable).
  bool Open();
  // Every row of t_Block in database order; empty when the table cannot be read. Safe to call
  // from any thread. `sequence` receives the number of this read (1, 2, ...): reads are made one
  // at a time, so a read with a higher number saw the table as it was later.
  std::vector<BlockMarker> Fill(std::uint64_t* sequence = nullptr);
  // Adds a row; the three edits are emptied on success. Shows the window's messages. `stored`
  // runs once the row is in, before the edits are emptied and the message shown.
  bool Add(std::string& host, std::string& head, std::string& tail,
           const std::function<void()>& stored = {});
  // Deletes every row equal to `row`; `stored` runs after a successful delete, before the message.
  bool Delete(const BlockMarker& row, const std::function<void()>& stored = {});

  // Typing limits: over the limit shows the field's message and cuts to the limit (bytes).
  bool LimitHost(std::string& text);
  bool LimitHead(std::string& text);
  bool LimitTail(std::string& text);

 private:
  bool Limit(std::string& text, std::size_t limit, const std::string& message);

  MessageSink& messages_;
  std::mutex mutex_;  // guards db_ and reads_
  DbSession db_;
  std::uint64_t reads_ = 0;
};

}  // namespace vantrel
