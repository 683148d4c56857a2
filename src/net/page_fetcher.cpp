#include "net/page_fetcher.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "net/connection_cache.h"
#include "net/curl_options.h"
#include "net/transfer_rules.h"
#include "text/encoding.h"
#include "text/link_kinds.h"
#include "text/web_address.h"

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 20;
// How often the transfer loop wakes up to look at the idle time and the stop flag when nothing
// happens.
constexpr int kPollIntervalMs = 50;

// Appends the decoded page to `source` without its CR, LF and NUL bytes: lines are joined
// directly, as the scanners expect.
void AppendWithoutLineBreaks(std::string& source, std::string_view text) {
  source.reserve(source.size() + text.size());
  std::size_t run = 0;
  for (std::size_t i = text.find_first_of(std::string_view("\r\n\0", 3)); i != std::string_view::npos;
       i = text.find_first_of(std::string_view("\r\n\0", 3), i + 1)) {
    source.append(text.data() + run, i - run);
    run = i + 1;
  }
  source.append(text.data() + run, text.size() - run);
}

// Everything one request attempt learns through the callbacks.
struct Transfer {
  explicit Transfer(std::string& source) : source(source) {}

  std::string& source;  // the body's bytes as they came, after what the caller passed
  std::size_t passed_size = source.size();  // the source as the caller passed it
  std::int64_t body_bytes = 0;

  // Per header block (a redirect, a 1xx and the final response each send one).
  long block_status = 0;
  std::string block_content_type;  // the whole header value, charset and all
  bool block_has_location = false;
  std::int64_t block_length = -1;  // declared Content-Length, -1 when none

  // Only a page is read when check_type is set: the final answer's type is looked at, or, when it
  // declares none, its first bytes.
  bool check_type = false;
  bool block_has_type = false;
  bool block_is_page = false;
  bool sniff = false;
  bool not_a_page = false;

  long final_status = 0;
  bool answered = false;   // a response head has begun
  bool connected = false;  // a request is under way on an established connection
  Clock::time_point last_activity = Clock::now();
  bool too_large = false;
  bool stopped_not_ok = false;  // final status was not 200: the body is not wanted
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

// A declared length as a number; lengths past the gate (or too long to parse) saturate.
std::int64_t ParseContentLength(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return -1;
  std::int64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    length = length * 10 + (c - '0');
    if (length > kMaxPageBytes) return kMaxPageBytes + 1;
  }
  return length;
}

int OnPrerequest(void* data, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(data);
  t->connected = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t OnHeader(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* t = static_cast<Transfer*>(data);
  const std::size_t bytes = size * count;
  t->last_activity = Clock::now();
  std::string_view line(buffer, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (StartsWithNoCase(line, "http/")) {  // a status line opens a new block
    t->answered = true;
    t->block_status = 0;
    t->block_content_type.clear();
    t->block_has_location = false;
    t->block_length = -1;
    t->block_has_type = false;
    t->block_is_page = false;
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      long status = 0;
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
      t->block_status = status;
    }
    return bytes;
  }
  if (StartsWithNoCase(line, "location:")) {
    t->block_has_location = true;
  } else if (StartsWithNoCase(line, "content-length:")) {
    t->block_length = ParseContentLength(line.substr(15));
  } else if (StartsWithNoCase(line, "content-type:")) {
    std::string_view type = line.substr(13);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    t->block_content_type = std::string(type);
    type = type.substr(0, type.find_first_of("; \t"));
    t->block_has_type = !type.empty();
    t->block_is_page = type.size() == 9 ? StartsWithNoCase(type, "text/html")
                                        : type.size() == 21 && StartsWithNoCase(type, "application/xhtml+xml");
  } else if (line.empty()) {  // end of the block
    const long status = t->block_status;
    if (status >= 100 && status < 200) return bytes;  // interim response, more follows
    if (status >= 300 && status < 400 && status != 304 && t->block_has_location) {
      // The redirect is followed on what may be a new connection, whose connecting has its own
      // time-out: the idle clock restarts once the next request is under way.
      t->connected = false;
      return bytes;
    }
    t->final_status = status;
    // The size gate comes first and holds for every status, before any of the body is read.
    if (t->block_length > kMaxPageBytes) {
      t->too_large = true;
      return 0;
    }
    if (status != 200) {
      t->stopped_not_ok = true;
      return 0;
    }
    if (t->check_type) {
      if (t->block_has_type && !t->block_is_page) {
        t->not_a_page = true;
        return 0;  // ends the transfer: not a byte of the body is read
      }
      t->sniff = !t->block_has_type;
    }
    if (t->block_length > 0)
      t->source.reserve(t->passed_size + static_cast<std::size_t>(t->block_length));
  }
  return bytes;
}

std::size_t OnBody(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* t = static_cast<Transfer*>(data);
  const std::size_t bytes = size * count;
  t->last_activity = Clock::now();
  // A body without a declared length is held to the same limit as it streams in, so an endless
  // body cannot exhaust memory.
  t->body_bytes += static_cast<std::int64_t>(bytes);
  if (t->body_bytes > kMaxPageBytes) {
    t->too_large = true;
    return 0;
  }
  if (t->sniff) {
    // An answer without a type is a page when its first byte after blanks (and a UTF-8 byte
    // order mark) opens markup.
    std::string_view data(buffer, bytes);
    if (t->source.size() == t->passed_size && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    const std::size_t first = data.find_first_not_of(" \t\r\n\f");
    if (first != std::string_view::npos) {
      t->sniff = false;
      if (data[first] != '<') {
        t->not_a_page = true;
        return 0;
      }
    }
  }
  t->source.append(buffer, bytes);
  return bytes;
}

enum class Outcome { kOk, kNotOk, kNotAPage, kTooLarge, kStopped, kFailed };

// One easy handle driven by its own multi handle, so the transfer loop can watch the idle time.
// Both handles may live across fetches: libcurl keeps the connections in the multi handle, and
// curl_easy_reset leaves them alone, so a caller that keeps a PageFetcher per thread gets
// keep-alive without any change to what a fetch does.
class PageFetcher : public ConnectionCache::Handle {
 public:
  PageFetcher() {
    if (!EnsureCurlInitialised()) return;
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
  }
  ~PageFetcher() override {
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
  }
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  bool Fetch(const std::string& proxy, const std::string& address, std::string& source,
             std::string* served_from, const FetchContext& context, FetchReport& report) {
    report = {};
    if (!easy_ || !multi_) {
      report.failure = FetchFailure::kOther;
      source.clear();
      return false;
    }
    if (context.cache != nullptr && HostGivenUp(*context.cache, address, report)) {
      source.clear();
      return false;
    }
    const FetchPolicy policy = CurrentFetchPolicy();
    if (context.cache != nullptr && context.obey_robots &&
        !RobotsAllow(*context.cache, proxy, address, policy, context.stopped, &report.robots)) {
      // A host that gave no answer for its robots.txt is asked nothing more: the page is lost to it.
      report.failure = report.robots.no_answer != FetchFailure::kNone ? report.robots.no_answer : FetchFailure::kRobots;
      return false;
    }
    const std::size_t passed_size = source.size();
    for (int attempt = 1;; ++attempt) {
      if (!WaitForTurn(context.cache, address, policy, context.stopped)) {
        report.failure = FetchFailure::kStopped;
        source.clear();
        return false;
      }
      Transfer transfer(source);
      transfer.check_type = context.pages_only;
      const Outcome outcome = Attempt(proxy, address, transfer, policy, context, report);
      report.attempts = attempt;
      if (context.cache != nullptr) NoteHostOutcome(*context.cache, easy_, address, proxy, report);
      switch (outcome) {
        case Outcome::kNotAPage:
          source.resize(passed_size);
          report.failure = FetchFailure::kNotAPage;
          return true;
        case Outcome::kOk:
          {
            // The page is decoded once, here: everything after the fetch reads UTF-8.
            const DecodedPage page =
                DecodePage(std::string_view(source).substr(passed_size), transfer.block_content_type);
            source.resize(passed_size);
            AppendWithoutLineBreaks(source, page.text);
          }
          if (served_from != nullptr) ReadServedFrom(*served_from);
          return true;
        case Outcome::kTooLarge:
          source.resize(passed_size);
          return false;
        case Outcome::kStopped:
          source.clear();
          return false;
        case Outcome::kNotOk:
        case Outcome::kFailed:
          break;
      }
      source.resize(passed_size);
      std::chrono::milliseconds pause{0};
      const bool given_up =
          context.cache != nullptr && context.cache->GivenUp(HostKey(address)) != FetchFailure::kNone;
      if (!given_up && ShouldTryAgain(report, easy_, attempt, policy, pause)) {
        if (PauseUnlessStopped(pause, context.stopped)) continue;
        report.failure = FetchFailure::kStopped;
        report.proxy_failed = false;
        source.clear();
        return false;
      }
      if (outcome == Outcome::kNotOk && report.failure == FetchFailure::kHttpStatus) return true;
      source.clear();
      return false;
    }
  }

 private:
  // The last request's address, when the answer came after redirects.
  void ReadServedFrom(std::string& served_from) {
    long redirects = 0;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
      served_from = SplitLogin(effective).address;  // a login a redirect named is recorded nowhere
  }

  bool Configure(const std::string& proxy, const std::string& address, Transfer& t, const FetchPolicy& policy) {
    curl_easy_reset(easy_);
    TransferOptions options;
    options.proxy = proxy;
    const std::string agent = policy.user_agent.empty() ? DefaultUserAgent() : policy.user_agent;
    options.user_agent = agent.c_str();  // libcurl copies it
    options.connect_timeout_ms = static_cast<long>(policy.connect_timeout.count());
    options.max_redirects = kMaxRedirects;
    return ApplyTransferOptions(easy_, address, options) &&
           // The tunnel's own response is the proxy's business, not the page's.
           curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, OnPrerequest) == CURLE_OK &&
           curl_easy_setopt(easy_, CURLOPT_PREREQDATA, &t) == CURLE_OK;
  }

  Outcome Attempt(const std::string& proxy, const std::string& address, Transfer& t, const FetchPolicy& policy,
                  const FetchContext& context, FetchReport& report) {
    report = {};
    report.failure = FetchFailure::kOther;
    if (!Configure(proxy, address, t, policy)) return Outcome::kFailed;
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Outcome::kFailed;

    bool timed_out = false;
    bool stopped = false;
    bool loop_failed = false;
    int running = 1;
    const Clock::time_point deadline = Clock::now() + policy.page_time_limit;
    while (true) {
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        loop_failed = true;
        break;
      }
      if (running == 0) break;
      if (context.stopped && context.stopped()) {
        stopped = true;
        break;
      }
      const Clock::time_point now = Clock::now();
      if ((t.connected && now - t.last_activity > policy.stall_timeout) || now > deadline) {
        timed_out = true;
        break;
      }
      if (WaitForTransfers(multi_, kPollIntervalMs) != CURLM_OK) {
        loop_failed = true;
        break;
      }
    }

    CURLcode result = CURLE_OK;
    bool finished = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        result = msg->data.result;
        finished = true;
      }
    }
    curl_multi_remove_handle(multi_, easy_);

    const bool through_proxy = !proxy.empty();
    if (stopped) {
      report.failure = FetchFailure::kStopped;
      return Outcome::kStopped;
    }
    if (t.too_large) {
      report.failure = FetchFailure::kTooLarge;
      report.http_status = t.final_status;
      return Outcome::kTooLarge;
    }
    if (t.stopped_not_ok) {
      // The transfer was ended on purpose after the head: the status is the answer.
      report = ClassifyTransfer(easy_, CURLE_OK, true, through_proxy);
      if (report.failure == FetchFailure::kNone) report.failure = FetchFailure::kHttpStatus;
      return Outcome::kNotOk;
    }
    if (t.not_a_page) return Outcome::kNotAPage;  // ended on purpose at the head or first bytes
    if (timed_out) {
      report = ClassifyTransfer(easy_, CURLE_OPERATION_TIMEDOUT, t.answered, through_proxy);
      return Outcome::kFailed;
    }
    if (loop_failed || !finished) return Outcome::kFailed;
    report = ClassifyTransfer(easy_, result, t.answered, through_proxy);
    if (result != CURLE_OK) return Outcome::kFailed;
    return report.failure == FetchFailure::kNone ? Outcome::kOk : Outcome::kNotOk;
  }

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
};

}  // namespace

bool EnsureCurlInitialised() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

void SetPageFetchTimeLimit(std::chrono::milliseconds limit) {
  FetchPolicy policy = CurrentFetchPolicy();
  policy.page_time_limit = limit.count() > 0 ? limit : kPageFetchTimeLimit;
  SetFetchPolicy(policy);
}

const char* TrustedCertificatesFile() {
  static const char* const file = [] {
    const char* value = std::getenv(kTrustedCertificatesVariable);
    return value != nullptr && *value != '\0' ? value : nullptr;
  }();
  return file;
}

bool FetchPageSource(const std::string& proxy, const std::string& address, std::string& source,
                     std::string* served_from) {
  return FetchPageSource(proxy, address, source, FetchContext{}, served_from, nullptr);
}

bool FetchPageSource(const std::string& proxy, const std::string& address, std::string& source,
                     ConnectionCache& cache, std::string* served_from) {
  FetchContext context;
  context.cache = &cache;
  context.obey_robots = false;
  return FetchPageSource(proxy, address, source, context, served_from, nullptr);
}

bool FetchPageSource(const std::string& proxy, const std::string& address, std::string& source,
                     const FetchContext& context, std::string* served_from, FetchReport* report) {
  FetchReport ignored;
  FetchReport& out = report != nullptr ? *report : ignored;
  if (context.cache == nullptr) {
    PageFetcher fetcher;
    return fetcher.Fetch(proxy, address, source, served_from, context, out);
  }
  ConnectionCache& cache = *context.cache;
  std::unique_ptr<ConnectionCache::Handle> handle = cache.Take(ConnectionCache::kPage);
  if (!handle) handle = std::make_unique<PageFetcher>();
  const bool result =
      static_cast<PageFetcher&>(*handle).Fetch(proxy, address, source, served_from, context, out);
  cache.Give(ConnectionCache::kPage, std::move(handle));
  return result;
}

bool FetchPageOnly(const std::string& proxy, const std::string& address, std::string& source,
                   ConnectionCache& cache, std::string* served_from, bool& not_a_page) {
  FetchContext context;
  context.cache = &cache;
  context.obey_robots = false;
  context.pages_only = true;
  FetchReport report;
  const bool result = FetchPageSource(proxy, address, source, context, served_from, &report);
  not_a_page = report.failure == FetchFailure::kNotAPage;
  return result;
}

std::string GetPageTitle(std::string_view source) {
  // The first <title> element, its tag in any letter case and with attributes or not.
  for (std::size_t open = FindAsciiNoCase(source, "<title"); open != std::string_view::npos;
       open = FindAsciiNoCase(source, "<title", open + 6)) {
    const std::size_t after = open + 6;
    if (after < source.size() && source[after] != '>' && source[after] != ' ' && source[after] != '\t' &&
        source[after] != '/')
      continue;  // "<titles>" or the like
    const std::size_t start = source.find('>', after);
    if (start == std::string_view::npos) return {};
    const std::size_t close = FindAsciiNoCase(source, "</title", start + 1);
    if (close == std::string_view::npos) return {};
    return CleanTitle(source.substr(start + 1, close - start - 1));
  }
  return {};
}

}  // namespace vantrel
