#include "net/picture_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "net/connection_cache.h"
#include "net/curl_options.h"
#include "net/page_fetcher.h"
#include "net/transfer_rules.h"

namespace vantrel {

namespace {

constexpr long kMaxRedirects = 10;

struct BodySink {
  CURL* curl = nullptr;
  PictureBodySink* body = nullptr;
  bool status_checked = false;
  bool not_ok_status = false;
  bool too_large = false;
  bool write_failed = false;
};

// Only a 200 answer is read; any other status stops the transfer before its body is taken in.
// Each block goes to the sink as it arrives, up to the size limit.
std::size_t OnPictureBody(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (!sink.status_checked) {
    sink.status_checked = true;
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      sink.not_ok_status = true;
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t declared = -1;
    if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0)
      sink.body->SetDeclaredSize(declared);
  }
  if (sink.body->size() + static_cast<std::int64_t>(length) > kMaxPictureBytes) {
    sink.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!sink.body->Append(bytes, length)) {
    sink.write_failed = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

struct ProgressWatch {
  const std::function<bool()>* stopped = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  PictureTimeLimits limits;
  bool too_slow = false;
  bool stopped_seen = false;
};

// A stopped task does not wait for a long picture to finish, and a slow server does not keep a
// download going past its time limits: the transfer ends at its next progress report (libcurl
// reports at least once a second while it waits).
int AbortWhenStoppedOrSlow(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<ProgressWatch*>(user);
  if ((*watch.stopped)()) {
    watch.stopped_seen = true;
    return 1;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - watch.start);
  if ((watch.limits.total.count() > 0 && elapsed > watch.limits.total) ||
      (elapsed > watch.limits.grace &&
       received < watch.limits.min_bytes_per_second * elapsed.count() / 1000)) {
    watch.too_slow = true;
    return 1;
  }
  return 0;
}

// A picture request handle the task keeps between pictures: its open connection serves the next
// picture from the same server. Every use starts from a reset, so no option carries over.
struct CurlHandle : ConnectionCache::Handle {
  CURL* curl = curl_easy_init();
  // Holds the open connections between pictures.
  CURLM* multi = curl_multi_init();
  ~CurlHandle() override {
    // The connections go first, while the easy handle that used them still exists.
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// Takes the task's free picture handle (or a new one) and gives it back when the download ends.
class CachedPictureHandle {
 public:
  explicit CachedPictureHandle(ConnectionCache& cache) : cache_(cache) {
    std::unique_ptr<ConnectionCache::Handle> kept = cache_.Take(ConnectionCache::kPicture);
    if (kept) {
      handle_.reset(static_cast<CurlHandle*>(kept.release()));
      if (handle_->curl != nullptr) curl_easy_reset(handle_->curl);
    } else {
      handle_ = std::make_unique<CurlHandle>();
    }
  }
  ~CachedPictureHandle() {
    if (handle_->curl != nullptr) cache_.Give(ConnectionCache::kPicture, std::move(handle_));
  }
  CachedPictureHandle(const CachedPictureHandle&) = delete;
  CachedPictureHandle& operator=(const CachedPictureHandle&) = delete;
  CURL* curl() const { return handle_->curl; }
  CURLM* multi() const { return handle_->multi; }

 private:
  ConnectionCache& cache_;
  std::unique_ptr<CurlHandle> handle_;
};

}  // namespace

namespace {

// One attempt on `curl` (freshly reset); `report` gets its outcome.
PictureFetchResult Attempt(CURLM* multi, CURL* curl, const std::string& proxy, const std::string& address,
                           PictureBodySink& body, const PictureTimeLimits& limits, const FetchPolicy& policy,
                           const std::function<bool()>& stopped, FetchReport& report) {
  report = {};
  report.failure = FetchFailure::kOther;
  BodySink sink;
  sink.curl = curl;
  sink.body = &body;
  ProgressWatch watch;
  watch.stopped = &stopped;
  watch.limits = limits;
  const std::string agent = policy.user_agent.empty() ? DefaultUserAgent() : policy.user_agent;
  TransferOptions options;
  options.proxy = proxy;
  options.user_agent = agent.c_str();  // libcurl copies it
  options.connect_timeout_ms = static_cast<long>(policy.connect_timeout.count());
  options.max_redirects = kMaxRedirects;
  if (!ApplyTransferOptions(curl, address, options)) return PictureFetchResult::kFailed;
  // Nothing received for the stall time ends the transfer (libcurl counts in whole seconds).
  const long stall_seconds = std::max<long>(1, static_cast<long>((policy.stall_timeout.count() + 999) / 1000));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger writes for big pictures
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPictureBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnPictureBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenStoppedOrSlow);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = PerformOn(multi, curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const bool through_proxy = !proxy.empty();
  if (watch.stopped_seen || stopped()) {
    report.failure = FetchFailure::kStopped;
    return PictureFetchResult::kStopped;
  }
  if (sink.too_large) {
    report.failure = FetchFailure::kTooLarge;
    report.http_status = status;
    return PictureFetchResult::kTooLarge;
  }
  if (sink.write_failed) {
    report.failure = FetchFailure::kNone;
    report.http_status = status;
    return PictureFetchResult::kSinkRefused;
  }
  if (watch.too_slow) {
    report = ClassifyTransfer(curl, CURLE_OPERATION_TIMEDOUT, status != 0, through_proxy);
    return PictureFetchResult::kFailed;
  }
  if (sink.not_ok_status || (result == CURLE_OK && status != 200)) {
    report = ClassifyTransfer(curl, CURLE_OK, true, through_proxy);
    if (report.failure == FetchFailure::kNone) report.failure = FetchFailure::kHttpStatus;
    return PictureFetchResult::kNotOk;
  }
  report = ClassifyTransfer(curl, result, status != 0, through_proxy);
  if (result != CURLE_OK) return PictureFetchResult::kFailed;
  return PictureFetchResult::kOk;
}

}  // namespace

PictureFetchResult FetchPicture(const std::string& proxy, const std::string& address, ConnectionCache& cache,
                                PictureBodySink& body, const PictureTimeLimits& limits,
                                const std::function<bool()>& stopped, FetchReport* report) {
  FetchReport ignored;
  FetchReport& out = report != nullptr ? *report : ignored;
  out = {};
  out.failure = FetchFailure::kOther;
  if (!EnsureCurlInitialised()) return PictureFetchResult::kFailed;
  // A host given up for the run costs its other pictures no lookup, robots.txt read or attempt.
  if (HostGivenUp(cache, address, out)) return PictureFetchResult::kFailed;
  const FetchPolicy policy = CurrentFetchPolicy();
  if (!RobotsAllow(cache, proxy, address, policy, stopped, &out.robots)) {
    // A host that gave no answer for its robots.txt is asked nothing more: the picture is lost to it.
    if (out.robots.no_answer != FetchFailure::kNone) {
      out.failure = out.robots.no_answer;
      return PictureFetchResult::kFailed;
    }
    out.failure = FetchFailure::kRobots;
    return PictureFetchResult::kDisallowed;
  }
  CachedPictureHandle handle(cache);
  CURL* curl = handle.curl();
  if (curl == nullptr) return PictureFetchResult::kFailed;
  for (int attempt = 1;; ++attempt) {
    if (!WaitForTurn(&cache, address, policy, stopped)) {
      out.failure = FetchFailure::kStopped;
      return PictureFetchResult::kStopped;
    }
    if (attempt > 1) curl_easy_reset(curl);
    const PictureFetchResult result =
        Attempt(handle.multi(), curl, proxy, address, body, limits, policy, stopped, out);
    out.attempts = attempt;
    NoteHostOutcome(cache, curl, address, proxy, out);
    if (result != PictureFetchResult::kNotOk && result != PictureFetchResult::kFailed) return result;
    std::chrono::milliseconds pause{0};
    if (!ShouldTryAgain(out, curl, attempt, policy, pause)) return result;
    // Other transfers of the task may have given the host up meanwhile.
    if (cache.GivenUp(HostKey(address)) != FetchFailure::kNone) return result;
    if (body.size() > 0 && !body.Restart()) return result;
    if (!PauseUnlessStopped(pause, stopped)) {
      out = {};
      out.failure = FetchFailure::kStopped;
      return PictureFetchResult::kStopped;
    }
  }
}

}  // namespace vantrel
