/*
 * Holds the process-wide fetch settings behind one mutex and turns a fetch's outcome into text.
 * Callers get copies of the settings, so a fetch already working from its copy is untouched by a
 * later SetFetchPolicy. Reason() yields the English phrase, which ShownReason then looks up word
 * for word to get the Chinese text, so the two must change together. The pause helper shares none
 * of this state.
 */
#include "net/fetch_policy.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace vantrel {

namespace {

std::mutex policy_mutex;
// Call this only with policy_mutex held, and don't let the reference outlive the lock.
FetchPolicy& Policy() {
  static FetchPolicy policy;
  return policy;
}

constexpr std::chrono::milliseconds kStopCheckInterval{20};

// Every failure reason in its two forms, the English word kept for scripts and the text shown.
struct ReasonText {
  const char* english;
  const char* shown;
};
// Matching is exact and case-sensitive; a phrase without a row here reaches the user in English.
constexpr ReasonText kReasonTexts[] = {
    {"fetched", "已获取"},
    {"no such host", "找不到主机"},
    {"could not connect", "无法连接"},
    {"time-out", "超时"},
    {"connection reset", "连接被重置"},
    {"cut short", "内容不完整"},
    {"too large", "内容过大"},
    {"TLS failure", "TLS 加密连接失败"},
    {"too many redirects", "重定向次数过多"},
    {"unsupported address", "不支持的网址"},
    {"broken answer", "服务器应答有误"},
    {"disallowed by robots.txt", "robots.txt 禁止访问"},
    {"proxy failure", "代理服务器失败"},
    {"stopped", "已停止"},
    {"not a page", "不是网页"},
    {"transfer failure", "传输失败"},
    {"transfer failed", "传输失败"},
    {"not a picture", "不是图片"},
    {"no address", "没有地址"},
};
constexpr char kHttpPrefix[] = "HTTP ";
constexpr char kReasonOpen[] = "（";
constexpr char kReasonClose[] = "）";
constexpr char kReasonJoin[] = "，";

// The Chinese text of one English reason; "HTTP 404" reads the same in both.
std::string ChineseReason(const std::string& reason) {
  if (reason.rfind(kHttpPrefix, 0) == 0) return reason;
  for (const ReasonText& text : kReasonTexts)
    if (reason == text.english) return text.shown;
  // "proxy failure (HTTP 407)": the proxy's own answer follows its reason.
  const std::size_t open = reason.find(" (");
  // For "proxy failure (HTTP 407)", open is 13 and the size 24, so the inner part is 8 characters
  // from index 15, "HTTP 407"; both halves are translated separately and joined. An empty reason
  // never reaches back(), since find has already failed.
  if (open != std::string::npos && reason.back() == ')')
    return ChineseReason(reason.substr(0, open)) + kReasonJoin +
           ChineseReason(reason.substr(open + 2, reason.size() - open - 3));
  return reason;
}

}  // namespace

FetchPolicy FetchPolicy::WithTimeout(int seconds) {
  FetchPolicy policy;
  // Widened before multiplying so a large int cannot overflow; zero and negative seconds count as
  // 1.
  const std::int64_t ms = std::int64_t{std::max(seconds, 1)} * 1000;
  policy.stall_timeout = std::chrono::milliseconds(ms);
  // 30 seconds gives 15000 ms here, while 1 second would give 500 and is raised to 1000.
  policy.connect_timeout = std::chrono::milliseconds(std::max<std::int64_t>(ms / 2, 1000));
  policy.page_time_limit = std::chrono::milliseconds(ms * 4);
  return policy;
}

const std::string& DefaultUserAgent() {
  static const std::string agent = std::string("vantrel-picture/") + VANTREL_VERSION;
  return agent;
}

void SetFetchPolicy(const FetchPolicy& policy) {
  std::lock_guard lock(policy_mutex);
  Policy() = policy;
}

FetchPolicy CurrentFetchPolicy() {
  std::lock_guard lock(policy_mutex);
  return Policy();
}

// Reads Policy() directly because CurrentFetchPolicy() would lock the same non-recursive mutex
// again.
std::string CurrentUserAgent() {
  std::lock_guard lock(policy_mutex);
  return Policy().user_agent.empty() ? DefaultUserAgent() : Policy().user_agent;
}

std::string FetchReport::Reason() const {
  switch (failure) {
    case FetchFailure::kNone:
      return "fetched";
    case FetchFailure::kHttpStatus:
      return "HTTP " + std::to_string(http_status);
    case FetchFailure::kNoSuchHost:
      return "no such host";
    case FetchFailure::kConnect:
      return "could not connect";
    case FetchFailure::kTimeout:
      return "time-out";
    case FetchFailure::kReset:
      return "connection reset";
    case FetchFailure::kCutShort:
      return "cut short";
    case FetchFailure::kTooLarge:
      return "too large";
    case FetchFailure::kTls:
      return "TLS failure";
    case FetchFailure::kRedirects:
      return "too many redirects";
    case FetchFailure::kUnsupported:
      return "unsupported address";
    case FetchFailure::kBrokenAnswer:
      return "broken answer";
    case FetchFailure::kRobots:
      return "disallowed by robots.txt";
    case FetchFailure::kProxy:
      // A status of 0 means the proxy gave none, so no bracketed part is added.
      return http_status != 0 ? "proxy failure (HTTP " + std::to_string(http_status) + ")" : "proxy failure";
    case FetchFailure::kStopped:
      return "stopped";
    case FetchFailure::kNotAPage:
      return "not a page";
    case FetchFailure::kOther:
      break;
  }
  return "transfer failure";
}

std::string ShownReason(const std::string& reason) {
  return kReasonOpen + ChineseReason(reason) + kReasonClose;
}

bool PauseUnlessStopped(std::chrono::milliseconds how_long, const std::function<bool()>& stopped) {
  const auto until = std::chrono::steady_clock::now() + how_long;
  while (true) {
    // Asked before the time is checked, so even a zero pause notices a stop, as does the end of
    // the last sleep. An empty function means the wait cannot be interrupted.
    if (stopped && stopped()) return false;
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    // Sleeping no longer than what is left keeps the last step short: 50 ms becomes roughly 20, 20
    // and 10.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStopCheckInterval));
  }
}

}  // namespace vantrel
