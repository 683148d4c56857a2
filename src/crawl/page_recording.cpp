#include "crawl/page_recording.h"

#include <exception>
#include <optional>
#include <string>

#include "crawl/crawl_task.h"
#include "crawl/picture_saving.h"
#include "crawl/task_helpers.h"
#include "crawl/task_keywords.h"
#include "log/run_log.h"

namespace vantrel {

namespace {

constexpr char kSearchUrl[] = "当前搜索网址：";
constexpr char kSearchDepth[] = "当前搜索深度：";
constexpr char kEnterLoop1[] = "进入获取子网址循环1...";
constexpr char kLeaveLoop1[] = "结束获取子网址循环1";
constexpr char kEnterLoop2[] = "进入获取子网址循环2...";
constexpr char kLeaveLoop2[] = "结束获取子网址循环2";
constexpr char kEnterLoop3[] = "进入获取子网址循环3...";
constexpr char kLeaveLoop3[] = "结束获取子网址循环3";
constexpr char kEnterLoop6[] = "进入获取子网址循环6...";
constexpr char kLeaveLoop6[] = "结束获取子网址循环6";
constexpr char kEnterPictureLoop[] = "进入获取图片网址循环...";
constexpr char kLeavePictureLoop[] = "结束获取图片网址循环";
constexpr char kLookingForPictures[] = "正在获取图片地址...";
constexpr char kFoundUrl[] = "当前获取到的网址：";
constexpr char kFoundPicture[] = "当前获取到的图片网址：";

// The console lines around each link pass; the two scheme passes share one pair.
struct PassLines {
  const char* enter;
  const char* leave;
};
constexpr PassLines kPassLines[kLinkPassCount] = {
    {kEnterLoop1, kLeaveLoop1}, {kEnterLoop2, kLeaveLoop2}, {kEnterLoop3, kLeaveLoop3},
    {kEnterLoop6, nullptr},     {nullptr, kLeaveLoop6}};

// One page's recording: the task, the page's entry and its keyword answers.
class PageRecorder {
 public:
  PageRecorder(CrawlTask& task, const PageEntry& entry) : task_(task), entry_(entry), keywords_(task) {
    child_ = entry;
    child_.parent_url = entry.url;
    child_.depth = entry.depth + 1;
    child_.served_from.clear();
  }

  void Record(const PageFindings& findings) {
    AppendLogFile(kSearchUrl + entry_.root_url + " : " + entry_.url);
    AppendLogFile(kSearchDepth + std::to_string(entry_.depth));
    for (std::size_t pass = 0; pass < kLinkPassCount; ++pass) {
      if (kPassLines[pass].enter != nullptr) task_.Log().Console(kPassLines[pass].enter);
      RecordLinks(findings.title, findings.passes[pass]);
      if (kPassLines[pass].leave != nullptr) task_.Log().Console(kPassLines[pass].leave);
    }
    RecordLinks(findings.title, findings.frames);
    ConsoleAndTrace(task_, kEnterPictureLoop);
    RecordPicturePass(findings);
    ConsoleAndTrace(task_, kLeavePictureLoop);
  }

 private:
  void RecordLinks(const std::string& title, const std::vector<FoundLink>& links) {
    for (const FoundLink& link : links) {
      if (task_.Stopped()) return;
      if (link.picture) {
        // A picture linked from the page (the full-size picture behind a thumbnail) is a
        // picture of the page when the keyword filter takes the page's title.
        if (keywords_.Wants(title)) Picture(title, link.url);
      } else {
        AppendLogFile(kFoundUrl + link.url);
        ConsoleStep(task_, link.url);
        RecordSubUrl(task_, link.url, child_);
      }
    }
  }

  void RecordPicturePass(const PageFindings& findings) {
    ConsoleAndTrace(task_, kLookingForPictures);
    if (!keywords_.Wants(findings.title)) return;
    for (const PictureScan& scan : findings.scans) {
      ConsoleAndTrace(task_, kLookingForPictures);
      if (!keywords_.Wants(scan.title)) continue;
      if (!FoundPictures(scan.title, scan.pictures)) return;
    }
    // The style sheets the page links, each read once per task.
    for (const std::string& url : findings.style_sheets) {
      if (task_.Stopped()) return;
      StyleSheet(url, findings.title, true);
    }
  }

  // The pictures of a style sheet are pictures of the page that linked it; the sheets it
  // imports are read the same way, one level deep.
  void StyleSheet(const std::string& url, const std::string& title, bool follow_imports) {
    std::string text;
    if (!task_.FetchStyleSheet(url, text)) return;
    const StyleSheetFindings sheet = AnalyseStyleSheet(text, url, follow_imports);
    if (!FoundPictures(title, sheet.pictures)) return;
    for (const std::string& imported : sheet.imports) {
      if (task_.Stopped()) return;
      StyleSheet(imported, title, false);
    }
  }

  // False once the task is stopped.
  bool FoundPictures(const std::string& title, const std::vector<std::string>& pictures) {
    for (const std::string& url : pictures) {
      if (task_.Stopped()) return false;
      ConsoleStep(task_, url);
      AppendLogFile(kFoundPicture + url);
      Picture(title, url);
    }
    return !task_.Stopped();
  }

  void Picture(const std::string& title, const std::string& url) {
    if (std::optional<RecordedPicture> picture = RecordPicture(task_, keywords_, title, url, entry_))
      task_.DownloadLater(std::move(*picture));
  }

  CrawlTask& task_;
  const PageEntry& entry_;
  PageEntry child_;  // what a page link of this page is queued as
  PageKeywords keywords_;
};

}  // namespace

void RecordFindings(CrawlTask& task, const PageFindings& findings, const PageEntry& entry) {
  if (!findings.analysed) return;
  if (task.EndTimeReached()) return;
  if (task.Stopped()) return;
  PageRecorder(task, entry).Record(findings);
}

std::shared_ptr<const MarkerSnapshot> ReadMarkers(CrawlTask& task) {
  auto snapshot = std::make_shared<MarkerSnapshot>();
  if (!task.Options().use_block_markers) return snapshot;
  try {
    snapshot->markers = task.Records().BlockMarkers();
  } catch (const std::exception&) {
    snapshot->readable = false;  // markers that cannot be read enclose nothing
  }
  return snapshot;
}

void CollectUrls(CrawlTask& task, std::string_view source, const PageEntry& entry) {
  const std::shared_ptr<const MarkerSnapshot> markers = ReadMarkers(task);
  RecordFindings(task, AnalysePage(source, entry, task.Options(), markers->markers, markers->readable), entry);
}

}  // namespace vantrel
