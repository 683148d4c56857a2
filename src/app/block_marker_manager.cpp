/*
 * Lists, adds and deletes rows of t_Block, each a host with a head and a tail marker, and reports
 * results through messages_. Open connects db_ from the configuration and has to succeed before
 * the other database calls can work. One mutex guards the session and the read counter. The Limit
 * functions touch neither and only shorten input text.
 */
#include "app/block_marker_manager.h"

#include "base/front_end.h"
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kConnectFailed[] = "连接数据库失败！";
constexpr char kEnterHost[] = "请输入域名！";
constexpr char kMarkersEmpty[] = "头尾标记不能为空！";
constexpr char kExists[] = "此记录已经存在！";
constexpr char kAdded[] = "添加成功！";
constexpr char kAddFailed[] = "添加失败！";
constexpr char kDeleted[] = "删除成功！";
constexpr char kDeleteFailed[] = "删除失败！";
constexpr char kHostTooLong[] = "域名过长！";
constexpr char kHeadTooLong[] = "头标记过长！";
constexpr char kTailTooLong[] = "尾标记过长！";

}  // namespace

bool BlockMarkerManager::Open() {
  std::lock_guard lock(mutex_);
  if (db_.ConnectFromConfig()) return true;
  messages_.ShowMessage(kConnectFailed);
  return false;
}

std::vector<BlockMarker> BlockMarkerManager::Fill(std::uint64_t* sequence) {
  std::lock_guard lock(mutex_);
  // Numbered under the lock, so a higher number means a later read; a caller holding two lists can
  // tell which is newer.
  if (sequence != nullptr) *sequence = ++reads_;
  std::vector<BlockMarker> rows;
  try {
    auto set = db_.OpenRecordset("SELECT * FROM t_Block");
    if (set->RecordCount() == 0) return rows;
    set->MoveFirst();
    while (!set->IsEof()) {
      rows.push_back({set->GetText("HostName"), set->GetText("StartBlock"), set->GetText("EndBlock")});
      set->MoveNext();
    }
  } catch (const DbError&) {
    // The list shows what could be read.
  }
  return rows;
}

// The three texts are cleared only after a successful insert; every failure returns false and
// leaves them as entered.
bool BlockMarkerManager::Add(std::string& host, std::string& head, std::string& tail,
                             const std::function<void()>& stored) {
  if (host.empty()) {
    messages_.ShowMessage(kEnterHost);
    return false;
  }
  if (head.empty() || tail.empty()) {
    messages_.ShowMessage(kMarkersEmpty);
    return false;
  }
  bool inserted = false;
  {
    // One lock spans the look-up and the insert, so two Add calls on this object cannot both find
    // the row absent and store it twice.
    std::lock_guard lock(mutex_);
    DbParams params{host, head, tail};
    if (!db_.QueryIntColumn("SELECT ID FROM t_Block WHERE HostName = ? AND StartBlock = ? AND EndBlock = ?",
                            params, "ID")
             .empty()) {
      messages_.ShowMessage(kExists);
      return false;
    }
    inserted = db_.Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?, ?, ?)", params);
  }
  if (!inserted) {
    messages_.ShowMessage(kAddFailed);
    return false;
  }
  // Runs after the lock is released and before the message, so the callback can call Fill without
  // this call still holding mutex_.
  if (stored) stored();
  host.clear();
  head.clear();
  tail.clear();
  messages_.ShowMessage(kAdded);
  return true;
}

bool BlockMarkerManager::Delete(const BlockMarker& row, const std::function<void()>& stored) {
  bool ok;
  {
    std::lock_guard lock(mutex_);
    // Rows are matched by their three texts, not by ID, so identical duplicates go together.
    ok = db_.Execute("DELETE FROM t_Block WHERE HostName = ? AND StartBlock = ? AND EndBlock = ?",
                     {row.host, row.head, row.tail});
  }
  if (ok && stored) stored();
  messages_.ShowMessage(ok ? kDeleted : kDeleteFailed);
  return ok;
}

// Returns true only when it cut something: with a limit of 10, width 10 passes untouched, while
// width 12 brings the message and a cut to at most 10.
bool BlockMarkerManager::Limit(std::string& text, std::size_t limit, const std::string& message) {
  if (TextWidth(text) <= limit) return false;
  messages_.ShowMessage(message);
  text = CutToWidth(text, limit);  // never leave half a character behind
  return true;
}

bool BlockMarkerManager::LimitHost(std::string& text) { return Limit(text, kMarkerHostLimit, kHostTooLong); }
bool BlockMarkerManager::LimitHead(std::string& text) { return Limit(text, kMarkerHeadLimit, kHeadTooLong); }
bool BlockMarkerManager::LimitTail(std::string& text) { return Limit(text, kMarkerTailLimit, kTailTooLong); }

}  // namespace vantrel
