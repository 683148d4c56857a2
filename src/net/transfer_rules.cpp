#include "net/transfer_rules.h"

#include <algorithm>
#include <memory>
#include <random>

#include "net/connection_cache.h"
#include "net/curl_options.h"
#include "net/page_fetcher.h"
#include "net/robots_rules.h"
#include "text/web_address.h"

namespace vantrel {

namespace {

// A robots.txt past this size is read no further (the rules so far count).
constexpr std::size_t kMaxRobotsBytes = 512 * 1024;

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() {
    if (url != nullptr) curl_url_cleanup(url);
  }
  std::string Part(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (url == nullptr || curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string result(text);
    curl_free(text);
    return result;
  }
};

bool ParseRequestUrl(const std::string& address, UrlHandle& handle) {
  if (handle.url == nullptr) return false;
  const std::string request = RequestForm(address);
  return curl_url_set(handle.url, CURLUPART_URL, request.c_str(), 0) == CURLUE_OK;
}

bool IsRetryableStatus(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

struct RobotsBody {
  std::string text;
  bool full = false;
  const std::function<bool()>* stopped = nullptr;
};

// A file past the limit is read no further: its rules so far count.
std::size_t OnRobotsBody(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<RobotsBody*>(user);
  const std::size_t length = size * count;
  const std::size_t room = kMaxRobotsBytes - std::min(kMaxRobotsBytes, body.text.size());
  body.text.append(bytes, std::min(room, length));
  if (length <= room) return length;
  body.full = true;
  return 0;
}

int RobotsProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& body = *static_cast<RobotsBody*>(user);
  return *body.stopped && (*body.stopped)() ? 1 : 0;
}

// What reading a host's robots.txt came to, as RFC 9309 reads it: a 2xx answer gives its rules;
// a 4xx answer (or too many redirects) means there are none; a 5xx answer or none at all (no
// connection, a time-out) means the host cannot say what it allows, so nothing is taken from it.
struct RobotsAnswer {
  enum Kind { kRules, kNone, kUnreachable, kNotRead } kind = kNone;
  std::string text;    // kRules
  std::string reason;  // kUnreachable: "HTTP 503", "time-out", ...
  FetchFailure no_answer = FetchFailure::kNone;  // kUnreachable without any answer: how it failed
};

// Reads the host's robots.txt. kNotRead when the proxy failed (the site behind it was not asked,
// and the fetch that follows meets the proxy's failure itself) or the task stopped.
RobotsAnswer ReadRobotsText(const std::string& proxy, const std::string& robots_url, const FetchPolicy& policy,
                            const std::function<bool()>& stopped) {
  RobotsAnswer answer;
  if (!EnsureCurlInitialised()) return answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return answer;
  const std::string agent = policy.user_agent.empty() ? DefaultUserAgent() : policy.user_agent;
  TransferOptions options;
  options.proxy = proxy;
  options.user_agent = agent.c_str();
  options.connect_timeout_ms = static_cast<long>(policy.connect_timeout.count());
  options.max_redirects = 5;
  RobotsBody body;
  body.stopped = &stopped;
  const long stall_seconds = std::max<long>(1, static_cast<long>((policy.stall_timeout.count() + 999) / 1000));
  if (!ApplyTransferOptions(curl.get(), robots_url, options) ||
      curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &OnRobotsBody) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &RobotsProgress) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &body) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stall_seconds) != CURLE_OK ||
      // A small file: a server that cannot send it within the stall time does not answer.
      curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::min(policy.stall_timeout, policy.page_time_limit).count())) != CURLE_OK)
    return answer;
  const CURLcode result = curl_easy_perform(curl.get());
  if (stopped && stopped()) {
    answer.kind = RobotsAnswer::kNotRead;
    return answer;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  const CURLcode outcome = body.full ? CURLE_OK : result;  // a file past the limit came as far as needed
  const FetchReport report = ClassifyTransfer(curl.get(), outcome, status != 0, !proxy.empty());
  if (report.proxy_failed) {
    answer.kind = RobotsAnswer::kNotRead;
  } else if (status == 0 && outcome != CURLE_OK) {
    // No answer at all. Too many redirects, or one to another scheme, is a file that cannot be
    // had: none.
    if (report.failure != FetchFailure::kRedirects && report.failure != FetchFailure::kUnsupported) {
      answer.kind = RobotsAnswer::kUnreachable;
      answer.reason = report.Reason();
      answer.no_answer = report.failure;
    }
  } else if (status >= 200 && status <= 299) {
    // A body cut short still gives the rules that came.
    answer.kind = RobotsAnswer::kRules;
    answer.text = std::move(body.text);
  } else if (status >= 500) {
    answer.kind = RobotsAnswer::kUnreachable;
    answer.reason = "HTTP " + std::to_string(status);
  }
  return answer;
}

}  // namespace

FetchReport ClassifyTransfer(CURL* curl, CURLcode result, bool answered, bool through_proxy) {
  FetchReport report;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  report.http_status = status;
  long connect_code = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  switch (result) {
    case CURLE_OK:
      report.failure = status == 200 ? FetchFailure::kNone : FetchFailure::kHttpStatus;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      report.failure = FetchFailure::kNoSuchHost;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      report.failure = FetchFailure::kProxy;
      break;
    case CURLE_COULDNT_CONNECT:
      report.failure = FetchFailure::kConnect;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      report.failure = FetchFailure::kTimeout;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      report.failure = FetchFailure::kReset;
      break;
    case CURLE_PARTIAL_FILE:
      report.failure = FetchFailure::kCutShort;
      break;
    case CURLE_FILESIZE_EXCEEDED:
      report.failure = FetchFailure::kTooLarge;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      report.failure = FetchFailure::kRedirects;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:  // a redirect to a scheme other than http and https
      report.failure = FetchFailure::kUnsupported;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      report.failure = FetchFailure::kBrokenAnswer;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      report.failure = FetchFailure::kTls;
      break;
    default:
      // A status other than 200 is the answer; a 200 whose transfer then failed was a broken one.
      report.failure = status != 0 && status != 200 ? FetchFailure::kHttpStatus
                       : answered                   ? FetchFailure::kBrokenAnswer
                                                    : FetchFailure::kOther;
      break;
  }
  if (through_proxy) {
    // An HTTP status the site sent through the proxy is the site's answer. The proxy is to blame
    // for its own 407, a tunnel it would not open, and a connection to it that never carried an
    // answer (refused, timed out, dropped).
    if (status == 407 || (connect_code != 0 && (connect_code < 200 || connect_code > 299))) {
      report.failure = FetchFailure::kProxy;
      report.http_status = status == 407 ? 407 : connect_code;
    }
    if (report.failure == FetchFailure::kProxy) {
      report.proxy_failed = true;
    } else if (!answered && (report.failure == FetchFailure::kConnect || report.failure == FetchFailure::kTimeout ||
                             report.failure == FetchFailure::kReset)) {
      report.proxy_failed = true;
    }
  }
  return report;
}

bool ShouldTryAgain(const FetchReport& report, CURL* curl, int attempt, const FetchPolicy& policy,
                    std::chrono::milliseconds& pause) {
  if (attempt >= policy.tries) return false;
  switch (report.failure) {
    case FetchFailure::kConnect:
    case FetchFailure::kTimeout:
    case FetchFailure::kReset:
    case FetchFailure::kCutShort:
      break;
    case FetchFailure::kHttpStatus:
      if (!IsRetryableStatus(report.http_status)) return false;
      break;
    case FetchFailure::kProxy:
      // A proxy that wants credentials will want them next time too.
      if (report.http_status == 407) return false;
      break;
    default:
      return false;
  }
  pause = policy.retry_pause * (1 << std::min(attempt - 1, 10));
  curl_off_t retry_after = 0;
  if (report.failure == FetchFailure::kHttpStatus && curl != nullptr &&
      curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0) {
    if (retry_after > kLongestRetryAfter.count()) return false;
    pause = std::chrono::seconds(retry_after);
  }
  return true;
}

namespace {

// The host key of a parsed address (see HostKey).
std::string HostKeyOf(const UrlHandle& handle) {
  std::string key = handle.Part(CURLUPART_SCHEME);
  key += "://";
  key += handle.Part(CURLUPART_HOST);
  key += ':';
  key += handle.Part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

}  // namespace

std::string HostKey(const std::string& address) {
  UrlHandle handle;
  if (!ParseRequestUrl(address, handle)) return {};
  return HostKeyOf(handle);
}

bool WaitForTurn(ConnectionCache* cache, const std::string& address, const FetchPolicy& policy,
                 const std::function<bool()>& stopped) {
  if (stopped && stopped()) return false;
  if (cache == nullptr || policy.wait.count() <= 0) return true;
  const std::string host = HostKey(address);
  std::chrono::milliseconds wait = policy.wait;
  if (policy.random_wait) {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_real_distribution<double> factor(0.5, 1.5);
    wait = std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(wait.count()) * factor(generator)));
  }
  // The first request to a host goes at once; the booking keeps the wait between any two.
  const auto due = cache->BookRequest(host, wait);
  const auto now = std::chrono::steady_clock::now();
  return due <= now ||
         PauseUnlessStopped(std::chrono::duration_cast<std::chrono::milliseconds>(due - now), stopped);
}

bool RobotsAllow(ConnectionCache& cache, const std::string& proxy, const std::string& address,
                 const FetchPolicy& policy, const std::function<bool()>& stopped, RobotsExclusion* exclusion) {
  if (!policy.robots) return true;
  UrlHandle handle;
  if (!ParseRequestUrl(address, handle)) return true;  // the request itself will fail
  // One parse of the address serves the host and the path: this runs before every request.
  const std::string host = HostKeyOf(handle);
  // Made only for a read and for an address kept out, not for every request.
  const auto robots_address = [&handle] {
    std::string robots_url = handle.Part(CURLUPART_SCHEME);
    robots_url += "://";
    robots_url += handle.Part(CURLUPART_HOST);
    const std::string port = handle.Part(CURLUPART_PORT);
    if (!port.empty()) {
      robots_url += ':';
      robots_url += port;
    }
    robots_url += "/robots.txt";
    return robots_url;
  };
  std::shared_ptr<const RobotsRules> rules = cache.Robots(host);
  if (!rules) {
    std::lock_guard read_lock(cache.RobotsReadLock());
    rules = cache.Robots(host);  // another thread of the task may have read it meanwhile
    if (!rules) {
      const std::string robots_url = robots_address();
      if (!WaitForTurn(&cache, robots_url, policy, stopped)) return true;
      const RobotsAnswer answer = ReadRobotsText(proxy, robots_url, policy, stopped);
      // A read cut short by a stop or by the proxy is not kept: the rules were not seen.
      if (answer.kind == RobotsAnswer::kNotRead) return true;
      if (answer.kind == RobotsAnswer::kUnreachable) {
        cache.SetRobots(host, RobotsRules::Unreachable(answer.reason, answer.no_answer));
      } else {
        const std::string agent = policy.user_agent.empty() ? DefaultUserAgent() : policy.user_agent;
        cache.SetRobots(host, RobotsRules::Parse(answer.text, RobotsToken(agent)));
      }
      rules = cache.Robots(host);
      if (!rules) return true;
    }
  }
  if (rules->AllowsEverything()) return true;
  std::string path = handle.Part(CURLUPART_PATH);
  const std::string query = handle.Part(CURLUPART_QUERY);
  if (!query.empty()) {
    path += '?';
    path += query;
  }
  std::string rule;
  if (rules->Allows(path, &rule)) return true;
  if (exclusion != nullptr) {
    exclusion->robots_url = robots_address();
    exclusion->unreachable = rules->unreachable();
    exclusion->rule = exclusion->unreachable ? rules->unreachable_reason() : std::move(rule);
    exclusion->no_answer = rules->no_answer();
  }
  return false;
}

}  // namespace vantrel
