// The download of one picture over a request handle the task keeps between pictures. The body
// goes, block by block as it arrives, to a sink the caller gives (the picture store's file); only
// a 200 answer is read. Called on the thread that saves a task's pictures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vantrel {

class ConnectionCache;

// A picture body past this size is a failed download.
inline constexpr std::int64_t kMaxPictureBytes = 256LL * 1024 * 1024;

// How long a picture download may take: past `grace`, the body must keep arriving at
// `min_bytes_per_second` on average since the start (a server that drips a byte now and then
// cannot hold the thread), and no download lasts longer than `total`.
struct PictureTimeLimits {
  std::chrono::milliseconds grace{60000};
  std::int64_t min_bytes_per_second = 64 * 1024;
  std::chrono::milliseconds total{600000};
};

// Where the body of a picture goes.
class PictureBodySink {
 public:
  virtual ~PictureBodySink() = default;
  // Adds bytes to the body; false when they could not be kept (the transfer then ends).
  virtual bool Append(const char* bytes, std::size_t length) = 0;
  // The length the server declared, when it declared one.
  virtual void SetDeclaredSize(std::int64_t size) = 0;
  // Bytes taken so far.
  virtual std::int64_t size() const = 0;
};

enum class PictureFetchResult {
  kOk,           // status 200, the whole body is in the sink
  kNotOk,        // another status: nothing was read
  kTooLarge,     // the body passed kMaxPictureBytes
  kSinkRefused,  // the sink refused a block: the transfer ended there
  kStopped,      // `stopped` answered true while the transfer ran (or when it ended)
  kFailed,       // no handle, a refused option, or a transport failure (a time limit among them)
};

// Why a download did not succeed, in a few words the log can show beside the address:
// "HTTP 404", "time-out", "reset", "cut short", "too large", "no connection", ... Empty for
// kOk, kSinkRefused and kStopped, whose causes are the caller's own.
struct PictureFetchDetail {
  long http_status = 0;  // the last answer's status; 0 when none came
  std::string reason;
};

// Downloads `address` through `proxy` (empty: the environment's settings) on a picture handle of
// `cache`. `stopped` is asked at every progress report (at least once a second). `detail`, when
// given, gets the reason of a failure.
PictureFetchResult FetchPicture(const std::string& proxy, const std::string& address, ConnectionCache& cache,
                                PictureBodySink& body, const PictureTimeLimits& limits,
                                const std::function<bool()>& stopped, PictureFetchDetail* detail = nullptr);

}  // namespace vantrel
