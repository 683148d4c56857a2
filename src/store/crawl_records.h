// Every statement a running task makes: the pages and pictures it has seen (t_Url, t_Picture, by
// this program's instance), the keyword vocabulary it sorts by, and the block markers. A task
// records through one object of this class, on the thread that records (see DbSession for what
// the session allows). The pages and pictures it knows to be recorded are remembered, so a link
// found on many pages costs one look-up; the rows of a running task are only ever taken away by
// the task itself (a picture it forgets) or with the task.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/block_marker.h"
#include "store/db_session.h"

namespace vantrel {

class CrawlRecords {
 public:
  explicit CrawlRecords(DbSession& db) : db_(db) {}

  // --- pages (t_Url) ---
  // Whether the task of `root_url` has the page already; raises DbError when it cannot tell.
  bool PageKnown(const std::string& root_url, const std::string& url);
  // Adds the page's row; false when the statement failed. The row is seen by every later look-up
  // at once and committed with the writes after it, as AddPicture's; a lost commit shows in the
  // session's failed writes.
  bool AddPage(const std::string& url, const std::string& root_url, const std::string& parent_url,
               std::int32_t depth);

  // --- pictures (t_Picture) ---
  // Whether the task of `root_url` has the picture already; raises DbError when it cannot tell.
  bool PictureKnown(const std::string& root_url, const std::string& picture_url);
  // Adds the picture's row. Nobody waits for its outcome, so it may be committed with the next
  // writes; a loss shows in the session's failed writes.
  void AddPicture(const std::string& picture_url, const std::string& root_url, const std::string& parent_url);
  // Takes the picture's row back (its server did not give it), committed like AddPicture.
  void ForgetPicture(const std::string& root_url, const std::string& picture_url);

  // --- keywords (t_PicKeyWord, t_PicKeyWordDetail) ---
  // The sub keywords of every main keyword of the language (`english` 0 or 1), main keyword by
  // main keyword in the database's order; as many as could be read when reading fails.
  std::vector<std::string> SubKeywordsOfLanguage(std::int32_t english);
  // The sub keywords of the main keyword `category` of the language, as the database holds them
  // now (empty when there is no such main keyword); raises DbError.
  std::vector<std::string> SubKeywordsOf(const std::string& category, std::int32_t english);
  // The main keyword that owns the sub keyword (empty: none); raises DbError.
  std::string MainKeywordOf(const std::string& sub_keyword);

  // --- block markers (t_Block) ---
  // Every marker as the table holds it now; raises DbError.
  std::vector<BlockMarker> BlockMarkers() { return ReadBlockMarkers(db_); }

  // Writes lost so far, and the reason of the last one.
  std::int64_t FailedWrites() const { return db_.FailedWrites(); }
  std::string LastWriteError() const { return db_.LastWriteError(); }

 private:
  // Remembers `key` as recorded, up to a bound past which look-ups go to the database.
  static void Remember(std::unordered_set<std::string>& known, std::string key);
  static std::string Key(const std::string& root_url, const std::string& url) { return root_url + '\n' + url; }

  DbSession& db_;
  std::unordered_set<std::string> known_pages_;
  std::unordered_set<std::string> known_pictures_;
};

}  // namespace vantrel
