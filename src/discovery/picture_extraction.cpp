#include "discovery/picture_extraction.h"

#include "discovery/forward_finder.h"
#include "discovery/link_extraction.h"
#include "discovery/url_filters.h"
#include "log/run_log.h"
#include "pictures/keyword_classification.h"
#include "pictures/picture_store.h"
#include "tasks/page_fetcher.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kLookingForPictures, "正在获取图片地址...")
VANTREL_GBK_TEXT(kFoundPicture, "当前获取到的图片网址：")

constexpr std::size_t npos = std::string_view::npos;

void AnnounceScan(CrawlTask& task) {
  WriteTaskConsole(task, kLookingForPictures());
  AppendLogPanel(task, kLookingForPictures());
}

// Calls `visit` with every block of `source` that `marker` encloses: the text after each head
// marker up to the next tail marker, or an empty block where no tail marker follows. The text
// between a tail marker and the next head marker is never part of a block.
template <typename Visit>
void ForEachBlock(std::string_view source, const BlockMarker& marker, Visit&& visit) {
  ForwardFinder heads(source, marker.start_block);
  ForwardFinder tails(source, marker.end_block);
  std::size_t rest = 0;  // where the text still to be searched begins
  for (std::size_t head = heads.Find(rest); head != npos; head = heads.Find(rest)) {
    rest = head + marker.start_block.size();
    std::size_t tail = tails.Find(rest);
    if (tail == npos) {
      // No region closes here; the next head marker is looked for right after this one.
      visit(std::string_view());
    } else {
      visit(source.substr(rest, tail - rest));
      rest = tail;
    }
  }
}

}  // namespace

void ScanPictureSources(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  ScanQuotedValues(text, "src=", [&](std::string_view link) {
    return IsPictureUrl(link) ? visit(link) : true;
  });
}

std::vector<BlockMarker> ReadBlockMarkers(DbSession& db) {
  std::vector<BlockMarker> markers;
  std::shared_ptr<DbRecordset> rows = db.OpenRecordset("SELECT * FROM t_Block");
  if (!rows || rows->RecordCount() <= 0) return markers;
  for (rows->MoveFirst(); !rows->IsEof(); rows->MoveNext())
    markers.push_back({rows->GetText("HostName"), rows->GetText("StartBlock"),
                       rows->GetText("EndBlock")});
  return markers;
}

namespace {

// The scan of one text whose title is already known.
void ScanText(CrawlTask& task, std::string_view text, const std::string& title,
              const CUrlEntry& entry, const UrlParts& parts) {
  AnnounceScan(task);
  if (!KeywordFilter(task, title)) return;
  if (task.stopped.load()) return;
  const LinkResolver resolve(parts.host, parts.path, "http", "http://");
  ScanQuotedValues(text, "src=", [&](std::string_view link) {
    if (!IsPictureUrl(link)) return !task.stopped.load();  // only pictures are taken
    std::string url = resolve(link);
    WriteTaskConsole(task, url);
    AppendLogPanel(task, url);
    AppendLogFile(kFoundPicture() + url);
    StorePicture(task, title, url, entry);
    return !task.stopped.load();
  });
}

}  // namespace

void ExtractPictureUrls(CrawlTask& task, std::string_view text, const CUrlEntry& entry,
                        const UrlParts& parts) {
  ScanText(task, text, GetPageTitle(std::string(text)), entry, parts);
}

void ExtractPagePictures(CrawlTask& task, const std::string& source, const CUrlEntry& entry,
                         const UrlParts& parts) {
  AnnounceScan(task);
  const std::string title = GetPageTitle(source);
  if (!KeywordFilter(task, title)) return;
  if (!task.use_block_markers) {
    ScanText(task, source, title, entry, parts);
    return;
  }

  // Block mode: a page yields pictures only through the markers of its host. All rows are read
  // before the scan, since the keyword filter and the picture store use the same session.
  std::vector<BlockMarker> markers;
  try {
    markers = ReadBlockMarkers(task.db);
  } catch (const DbError&) {
    return;  // markers that cannot be read enclose nothing
  }
  for (const BlockMarker& marker : markers) {
    if (!GbkContains(parts.host, marker.host_name)) continue;
    // An empty marker would enclose nothing definite and the search would never move on.
    if (marker.start_block.empty() || marker.end_block.empty()) continue;
    ForEachBlock(source, marker, [&](std::string_view block) {
      ExtractPictureUrls(task, block, entry, parts);
    });
  }
}

}  // namespace vantrel
