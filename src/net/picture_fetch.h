// The download of one picture over a request handle the task keeps between pictures. The body
// goes, block by block as it arrives, to a sink the caller gives (the picture store's file); only
// a 200 answer is read. Called on the thread that saves a task's pictures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/fetch_policy.h"

namespace vantrel {

class ConnectionCache;

// A picture body past this size is a failed download.
inline constexpr std::int64_t kMaxPictureBytes = 256LL * 1024 * 1024;

// How long a picture download may take besides the policy's connect and stall time-outs: past
// `grace`, the body must keep arriving at `min_bytes_per_second` on average since the start (a
// server that drips a byte now and then, never silent for the stall time, cannot hold the
// thread), and, when `total` is above zero, no download lasts longer. A large picture over a
// slow but steady line has no limit beyond these.
struct PictureTimeLimits {
  std::chrono::milliseconds grace{60000};
  std::int64_t min_bytes_per_second = 2048;
  std::chrono::milliseconds total{0};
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
  // Drops what was taken, so the download can start over after a failed attempt; false when it
  // cannot (the download is then not tried again once a byte has been taken).
  virtual bool Restart() { return false; }
};

enum class PictureFetchResult {
  kOk,           // status 200, the whole body is in the sink
  kNotOk,        // another status: nothing was read
  kTooLarge,     // the body passed kMaxPictureBytes
  kSinkRefused,  // the sink refused a block: the transfer ended there
  kStopped,      // `stopped` answered true while the transfer ran (or when it ended)
  kFailed,       // no handle, a refused option, or a transport failure (a time limit among them)
  kDisallowed,   // the host's robots.txt disallows the address: nothing was asked for
};

// Downloads `address` through `proxy` (empty: the environment's settings) on a picture handle of
// `cache`. `stopped` is asked at every progress report (several times a second). Time-outs,
// attempts, the user agent, robots.txt and the wait between requests to one host follow the
// process's FetchPolicy, as for pages; another attempt is made only while the sink is empty or
// can restart. `report` (when given) learns why the download failed: the HTTP status, a time-out,
// a reset, ..., and whether the proxy is to blame.
PictureFetchResult FetchPicture(const std::string& proxy, const std::string& address, ConnectionCache& cache,
                                PictureBodySink& body, const PictureTimeLimits& limits,
                                const std::function<bool()>& stopped, FetchReport* report = nullptr);

}  // namespace vantrel
