#include "net/picture_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "net/connection_cache.h"
#include "net/curl_options.h"
#include "net/page_fetcher.h"

namespace vantrel {

namespace {

constexpr const char* kPictureUserAgent = "Session";
constexpr long kPictureTimeoutMs = 1000;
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
};

// A stopped task does not wait for a long picture to finish, and a slow server does not keep a
// download going past its time limits: the transfer ends at its next progress report (libcurl
// reports at least once a second while it waits).
int AbortWhenStoppedOrSlow(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<ProgressWatch*>(user);
  if ((*watch.stopped)()) return 1;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - watch.start);
  if (elapsed > watch.limits.total ||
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
  ~CurlHandle() override {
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

 private:
  ConnectionCache& cache_;
  std::unique_ptr<CurlHandle> handle_;
};

// The words for a transfer that ended with libcurl's `code`.
std::string TransferFailureReason(CURLcode code, const char* error) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "time-out";
    case CURLE_SEND_ERROR:
      return "reset";
    case CURLE_GOT_NOTHING:
      return "no answer";
    case CURLE_RECV_ERROR:
      // The same code for a connection the server reset and for an answer libcurl could not read.
      return std::string(error).find("reset") != std::string::npos ? "reset" : "broken answer";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return "broken answer";
    case CURLE_PARTIAL_FILE:
      return "cut short";
    case CURLE_FILESIZE_EXCEEDED:
      return "too large";
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "no connection";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "unsupported address";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS failure";
    default:
      return std::string("transfer error ") + std::to_string(static_cast<int>(code));
  }
}

}  // namespace

PictureFetchResult FetchPicture(const std::string& proxy, const std::string& address, ConnectionCache& cache,
                                PictureBodySink& body, const PictureTimeLimits& limits,
                                const std::function<bool()>& stopped, PictureFetchDetail* detail) {
  PictureFetchDetail ignored;
  PictureFetchDetail& said = detail != nullptr ? *detail : ignored;
  said = PictureFetchDetail{};
  if (!EnsureCurlInitialised()) {
    said.reason = "no transfer";
    return PictureFetchResult::kFailed;
  }
  CachedPictureHandle handle(cache);
  CURL* curl = handle.curl();
  if (curl == nullptr) {
    said.reason = "no transfer";
    return PictureFetchResult::kFailed;
  }
  BodySink sink;
  sink.curl = curl;
  sink.body = &body;
  ProgressWatch watch;
  watch.stopped = &stopped;
  watch.limits = limits;
  TransferOptions options;
  options.proxy = proxy;
  options.user_agent = kPictureUserAgent;
  options.connect_timeout_ms = kPictureTimeoutMs;
  options.max_redirects = kMaxRedirects;
  if (!ApplyTransferOptions(curl, address, options)) {
    said.reason = "unsupported address";
    return PictureFetchResult::kFailed;
  }
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger writes for big pictures
  // Nothing received for a second ends the transfer, as a receive time-out would.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPictureBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnPictureBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenStoppedOrSlow);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

  const CURLcode result = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // the buffer goes with this call
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  said.http_status = status;
  if (stopped()) return PictureFetchResult::kStopped;
  if (sink.too_large) {
    said.reason = "too large";
    return PictureFetchResult::kTooLarge;
  }
  if (sink.write_failed) return PictureFetchResult::kSinkRefused;
  if (sink.not_ok_status || (result == CURLE_OK && status != 200)) {
    said.reason = "HTTP " + std::to_string(status);
    return PictureFetchResult::kNotOk;
  }
  if (result != CURLE_OK) {
    said.reason = watch.too_slow ? std::string("time-out") : TransferFailureReason(result, error);
    return PictureFetchResult::kFailed;
  }
  return PictureFetchResult::kOk;
}

}  // namespace vantrel
