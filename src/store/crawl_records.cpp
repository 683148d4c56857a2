/*
 * Answers whether a task has met a page or picture from an in-memory set first and, on a miss,
 * from the database, whose positive answer then goes into the set. Table rows are told apart by
 * instance, root address and address, while the sets key on the two addresses alone. The keyword
 * look-ups keep nothing in memory: they join t_PicKeyWord and t_PicKeyWordDetail by hand, one
 * query per step, through KeyWordID.
 */
#include "store/crawl_records.h"

#include "store/instance_registry.h"

namespace vantrel {

namespace {

// About 40 MB of addresses at most per task and kind.
constexpr std::size_t kMostRemembered = 1 << 18;

}  // namespace

// A full set drops nothing and takes nothing more: at 262144 keys (1 << 18) a new one is left out
// and costs a query each time it is asked for. That is only slower, because a key missing from the
// set never counts as missing from the table.
void CrawlRecords::Remember(std::unordered_set<std::string>& known, std::string key) {
  if (known.size() < kMostRemembered) known.insert(std::move(key));
}

bool CrawlRecords::PageKnown(const std::string& root_url, const std::string& url) {
  std::string key = Key(root_url, url);
  if (known_pages_.count(key) != 0) return true;
  const bool known = !db_.QueryIntColumn("SELECT ID FROM t_Url WHERE InstanceId = ? AND RootUrl = ? AND Url = ?",
                                         {CurrentInstanceId(), root_url, url}, "ID")
                          .empty();
  // Only a hit is kept; a remembered miss would go stale as soon as AddPage inserts the row.
  if (known) Remember(known_pages_, std::move(key));
  return known;
}

bool CrawlRecords::AddPage(const std::string& url, const std::string& root_url, const std::string& parent_url,
                           std::int32_t depth) {
  const bool added =
      db_.ExecuteLater("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth, InstanceId) VALUES (?, ?, ?, ?, ?)",
                       {url, root_url, parent_url, depth, CurrentInstanceId()});
  // After a failed insert the key stays out, so the next PageKnown asks the table again.
  if (added) Remember(known_pages_, Key(root_url, url));
  return added;
}

bool CrawlRecords::PictureKnown(const std::string& root_url, const std::string& picture_url) {
  std::string key = Key(root_url, picture_url);
  if (known_pictures_.count(key) != 0) return true;
  const bool known =
      !db_.QueryIntColumn("select ID from t_Picture where InstanceId = ? and RootUrl = ? and Picture = ?",
                          {CurrentInstanceId(), root_url, picture_url}, "ID")
           .empty();
  if (known) Remember(known_pictures_, std::move(key));
  return known;
}

void CrawlRecords::AddPicture(const std::string& picture_url, const std::string& root_url,
                              const std::string& parent_url) {
  db_.ExecuteLater("insert into t_Picture (Picture, RootUrl, ParentUrl, InstanceId) values (?, ?, ?, ?)",
                   {picture_url, root_url, parent_url, CurrentInstanceId()});
  Remember(known_pictures_, Key(root_url, picture_url));
}

void CrawlRecords::ForgetPicture(const std::string& root_url, const std::string& picture_url) {
  db_.ExecuteLater("delete from t_Picture where InstanceId = ? and RootUrl = ? and Picture = ?",
                   {CurrentInstanceId(), root_url, picture_url});
  // The key has to go with the row, or PictureKnown would go on answering true from the set.
  known_pictures_.erase(Key(root_url, picture_url));
}

std::vector<std::string> CrawlRecords::SubKeywordsOfLanguage(std::int32_t english) {
  std::vector<std::string> keywords;
  try {
    // The IDs are complete in their own vector before the first inner query replaces the session's
    // current result set.
    for (const std::int32_t id :
         db_.QueryIntColumn("SELECT * FROM t_PicKeyWord where IsEnglish = ?", {english}, "ID")) {
      for (std::string& sub :
           db_.QueryTextColumn("SELECT * FROM t_PicKeyWordDetail where KeyWordID = ?", {id}, "KeyWordDetail"))
        keywords.push_back(std::move(sub));
    }
  } catch (const DbError&) {
    // A list cut short still sorts by what it holds.
  }
  return keywords;
}

std::vector<std::string> CrawlRecords::SubKeywordsOf(const std::string& category, std::int32_t english) {
  const std::vector<std::int32_t> ids =
      db_.QueryIntColumn("select ID from t_PicKeyWord where KeyWord = ? and IsEnglish = ?", {category, english}, "ID");
  // If several rows match, only the first ID is used.
  if (ids.empty()) return {};
  return db_.QueryTextColumn("select KeyWordDetail from t_PicKeyWordDetail where KeyWordID = ?", {ids.front()},
                             "KeyWordDetail");
}

std::string CrawlRecords::MainKeywordOf(const std::string& sub_keyword) {
  const std::vector<std::int32_t> owners = db_.QueryIntColumn(
      "select KeyWordID from t_PicKeyWordDetail where KeyWordDetail = ?", {sub_keyword}, "KeyWordID");
  if (owners.empty()) return {};
  const std::vector<std::string> names =
      db_.QueryTextColumn("select KeyWord from t_PicKeyWord where ID = ?", {owners.front()}, "KeyWord");
  // An owner ID without a row in t_PicKeyWord gives the same empty string as a sub keyword that
  // nobody owns.
  return names.empty() ? std::string() : names.front();
}

}  // namespace vantrel
