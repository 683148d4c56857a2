// How the crawler behaves towards web servers: its time-outs, how often and how patiently a
// failed request is tried again, the user agent it names itself by, whether it reads robots.txt,
// how long it waits between two requests to one host, and what a task does once its proxies have
// failed. One policy holds for the whole process; a front end sets it once before any task runs
// (the window keeps the defaults, vantrel-crawl takes its options), tests shorten it.
//
// Also here: why a request failed (FetchReport), which the page fetch and the picture download
// hand back so the crawl can count and log its losses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vantrel {

struct FetchPolicy {
  // Connecting (TCP and TLS) may take this long.
  std::chrono::milliseconds connect_timeout{15000};
  // A transfer that receives nothing for this long has failed.
  std::chrono::milliseconds stall_timeout{30000};
  // The longest one page request may take, redirects included (a server that drips a byte now
  // and then cannot hold a page). Pictures have no such limit beyond the stall and their rate.
  std::chrono::milliseconds page_time_limit{120000};
  // Attempts per request (1: never tried again).
  int tries = 3;
  // The pause before the second attempt; it doubles for each further one. A Retry-After the
  // server sends takes its place when it is no longer than kLongestRetryAfter.
  std::chrono::milliseconds retry_pause{1000};
  // Empty: DefaultUserAgent().
  std::string user_agent;
  // Read robots.txt once per host and keep out of what it disallows.
  bool robots = true;
  // Least time between two requests of a task to one host (0: none); with random_wait, each
  // pause is drawn between half and one and a half times it.
  std::chrono::milliseconds wait{0};
  bool random_wait = false;
  // When the task's proxy (or every proxy of its pool) has failed: go on without a proxy instead
  // of stopping the task.
  bool proxy_fallback_direct = false;
  // Transfers a task keeps in flight at once: this many page fetches and as many picture
  // downloads (1: one after another).
  int connections = 5;

  // The defaults with every time-out scaled from one figure: the stall limit is `seconds`,
  // connecting may take half of it (at least one second), a whole page four times it.
  static FetchPolicy WithTimeout(int seconds);
};

// The most transfers of each kind a task keeps in flight (FetchPolicy::connections).
inline constexpr int kMaxConnections = 16;

// A Retry-After longer than this is not waited for: the request fails with its status.
inline constexpr std::chrono::seconds kLongestRetryAfter{60};

// "vantrel-picture/<version>".
const std::string& DefaultUserAgent();

// The policy of every later request. Thread-safe.
void SetFetchPolicy(const FetchPolicy& policy);
FetchPolicy CurrentFetchPolicy();
// The user agent requests send: the policy's, or the default.
std::string CurrentUserAgent();

// Why a page or a picture could not be fetched.
enum class FetchFailure {
  kNone,          // fetched (a page with another status than 200 is kHttpStatus)
  kHttpStatus,    // the server answered with `http_status`
  kNoSuchHost,    // the name did not resolve
  kConnect,       // the connection was refused or could not be made
  kTimeout,       // nothing arrived for the stall time, or a time limit ran out
  kReset,         // the connection broke off (reset, closed without an answer)
  kCutShort,      // the body ended before its declared length
  kTooLarge,      // the body passed the size limit
  kTls,           // the TLS handshake or the certificate failed
  kRedirects,     // too many redirects
  kUnsupported,   // an address (or a redirect to one) of a scheme other than http and https
  kBrokenAnswer,  // the answer broke the protocol (a malformed head, length or encoding)
  kRobots,        // robots.txt disallows the address; nothing was asked for
  kProxy,         // the proxy refused or failed the request (its own 407, a failed tunnel)
  kStopped,       // the task stopped meanwhile
  kNotAPage,      // a page was asked for and the answer is something else (a fetch with pages_only)
  kOther,         // anything else the transfer reported
};

// Why robots.txt kept an address out.
struct RobotsExclusion {
  std::string robots_url;    // the host's robots.txt
  std::string rule;          // the deciding rule as written ("Disallow: /private/"), or, for a
                             // file that could not be read, why ("HTTP 503", "time-out")
  bool unreachable = false;  // the file could not be read: nothing is taken from the host
  // The host gave no answer at all (no connection, a time-out): the address is then not kept
  // out by a rule but lost to a host that is not there, and reported with this failure.
  FetchFailure no_answer = FetchFailure::kNone;
};

// What the last request for one address came to, after all its attempts.
struct FetchReport {
  FetchFailure failure = FetchFailure::kNone;
  long http_status = 0;       // the final status the server answered with; 0: none
  bool proxy_failed = false;  // the proxy, not the site, is to blame: another proxy may do better
  int attempts = 0;           // requests made (0: none, as for kRobots)
  RobotsExclusion robots;     // kRobots: why

  bool failed() const { return failure != FetchFailure::kNone; }
  // The address could not be had from its server: a loss to count and show. robots.txt keeping
  // the crawler out and a stop are not.
  bool lost() const {
    return failure != FetchFailure::kNone && failure != FetchFailure::kRobots &&
           failure != FetchFailure::kStopped && failure != FetchFailure::kNotAPage;
  }
  // The short English reason scripts read (the JSON's keys): "HTTP 404", "time-out", ...
  std::string Reason() const;
};

// The reason of a failed fetch or download as the user reads it in panel lines, the log file and
// messages: the Chinese text of an English reason (Reason(), or a picture's own such as "not a
// picture") in full-width brackets, "（HTTP 404）", "（超时）". A reason it does not know is
// shown as it stands.
std::string ShownReason(const std::string& reason);

// Waits `how_long` in short steps; false (early) once `stopped` answers true.
bool PauseUnlessStopped(std::chrono::milliseconds how_long, const std::function<bool()>& stopped);

}  // namespace vantrel
