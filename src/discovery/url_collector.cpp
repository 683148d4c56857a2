/*
 * Takes one fetched page through its entry checks, then runs the link passes and finally the
 * picture pass over the same unchanged source. Each pass receives the task itself, so results
 * travel through it and nothing is gathered here. Console messages bracket the stages, so the last
 * one printed shows how far a page got.
 */
#include "discovery/url_collector.h"

#include "discovery/link_extraction.h"
#include "discovery/picture_extraction.h"
#include "log/run_log.h"
#include "text/encoding.h"
#include "text/web_address.h"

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

}  // namespace

void CollectUrls(DiscoveryOwner& task, const std::string& source, const PageEntry& entry,
                 const UrlParts& parts) {
  // These checks come before the first log entry, so a skipped page leaves no trace. The end time
  // and the stop flag are not asked again here between passes.
  if (source.empty()) return;
  if (task.EndTimeReached()) return;
  if (task.Stopped()) return;

  if (!IsSameSite(HostOf(entry.root_url), HostOf(entry.url))) return;

  AppendLogFile(kSearchUrl + entry.root_url + " : " + entry.url);
  // The number must become a string first: added to the char array directly, it would only offset
  // a pointer.
  AppendLogFile(kSearchDepth + std::to_string(entry.depth));
  task.Log().Console(kEnterLoop1);
  // The passes run on the deepest pages too: their page links go nowhere, but an <a href> to a
  // picture (the full-size picture behind a thumbnail) is a picture of the page like any other.
  ExtractLinks(task, LinkPass::kHrefEquals, source, entry, parts);
  task.Log().Console(kLeaveLoop1);
  task.Log().Console(kEnterLoop2);
  ExtractLinks(task, LinkPass::kHrefColon, source, entry, parts);
  task.Log().Console(kLeaveLoop2);
  task.Log().Console(kEnterLoop3);
  ExtractLinks(task, LinkPass::kWindowLocation, source, entry, parts);
  task.Log().Console(kLeaveLoop3);
  task.Log().Console(kEnterLoop6);
  // Both schemes share one pair of messages, so the console does not tell them apart.
  ExtractLinks(task, LinkPass::kHttp, source, entry, parts);
  ExtractLinks(task, LinkPass::kHttps, source, entry, parts);
  task.Log().Console(kLeaveLoop6);
  ConsoleAndTrace(task, kEnterPictureLoop);
  ExtractPagePictures(task, source, entry, parts);
  ConsoleAndTrace(task, kLeavePictureLoop);
}

}  // namespace vantrel
