// Fetching one web page as UTF-8 text, and reading its title. This is the only way the crawler
// reads pages: task start, the scheduler, the task thread and every page-fetch thread call it,
// from many threads at once; calls share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/fetch_policy.h"
#include "text/web_address.h"

namespace vantrel {

class ConnectionCache;

// A page whose body is larger than this (declared, or as it streams in) is refused.
inline constexpr std::int64_t kMaxPageBytes = 20971520;

// Fetches `address` (http or https) and appends its body to `source`, which the caller passes
// empty. `proxy` is a host:port text used as it stands; empty means the environment's proxy
// settings (http_proxy, https_proxy, no_proxy, ...).
//   false, source emptied:      the page could not be reached or read
//   false, source as passed:    the body is larger than kMaxPageBytes (checked from the declared
//                               length before the body is read, and while it streams)
//   true,  source as passed:    any HTTP status other than 200
//   true,  source = the body:   status 200; decoded to UTF-8 (DecodePage: byte order mark, the
//                               Content-Type's charset, a <meta> declaration, valid UTF-8, else
//                               GB18030), then CR, LF and NUL removed (lines joined directly)
// Time-outs and attempts follow the process's FetchPolicy: connecting may take connect_timeout,
// the fetch fails once nothing has arrived for stall_timeout, or once an attempt has taken
// page_time_limit in all (a server that drips a byte now and then cannot hold the thread). A
// failed connection, a time-out, a reset, a body cut short and the statuses 408, 429 and 5xx are
// tried again, up to `tries` attempts, after a pause (the server's Retry-After up to
// kLongestRetryAfter, else retry_pause doubled per attempt); the last attempt's result counts.
// When `served_from` is given and a page answered with status 200 after one or more redirects,
// it gets the address the page was finally served from (as requested: percent-encoded); it is
// left as passed otherwise.
bool FetchPageSource(const std::string& proxy, const std::string& address, std::string& source,
                     std::string* served_from = nullptr);

// The same fetch, on a handle taken from `cache` and put back afterwards: a task's pages go over
// the connection its last page left open. What the fetch sends and returns does not change.
bool FetchPageSource(const std::string& proxy, const std::string& address, std::string& source,
                     ConnectionCache& cache, std::string* served_from = nullptr);

// What a fetch of a task needs beyond its address.
struct FetchContext {
  // The task's kept connections and per-host state; with one, the fetch keeps the policy's wait
  // since the task's last request to the host and (with obey_robots) the host's robots.txt.
  ConnectionCache* cache = nullptr;
  // Asked while the fetch runs, at least every 50 ms: true ends it at once (FetchFailure::kStopped,
  // the result of a page that could not be reached).
  std::function<bool()> stopped;
  bool obey_robots = true;
  // Only a page is read: when the answer with status 200 declares a Content-Type other than
  // text/html or application/xhtml+xml, or declares none and its first bytes (after blanks) do
  // not open markup, the transfer ends there (the body is not read past the headers, or past its
  // first piece) and the fetch reports kNotAPage (true, source as passed).
  bool pages_only = false;
};

// The fetch above with its context; `report` (when given) learns why the page was not fetched:
// kNone for a 200 page, kHttpStatus for another status (still true), kNotAPage (still true, see
// pages_only), kRobots when robots.txt disallows the page (false, source as passed: nothing was
// asked for), any other failure with false.
bool FetchPageSource(const std::string& proxy, const std::string& address, std::string& source,
                     const FetchContext& context, std::string* served_from, FetchReport* report);

// FetchPageSource on `cache` with pages_only, robots.txt not consulted; `not_a_page` says whether
// the answer was no page.
bool FetchPageOnly(const std::string& proxy, const std::string& address, std::string& source,
                   ConnectionCache& cache, std::string* served_from, bool& not_a_page);

// The longest one request attempt may take by default.
inline constexpr std::chrono::milliseconds kPageFetchTimeLimit{120000};

// Replaces the time limit of every later attempt (zero or less restores kPageFetchTimeLimit); lets
// tests show the limit without waiting minutes. The same as setting the policy's page_time_limit.
void SetPageFetchTimeLimit(std::chrono::milliseconds limit);

// The text of the page's first <title> element (the tag in any letter case), character references
// decoded and blanks collapsed (CleanTitle); empty when there is none or it is not closed.
std::string GetPageTitle(std::string_view source);

// Keeps the login of an address typed with one ("http://alice:pw@host/") for its site (scheme,
// host and port): every later request to that site, page or picture, sends it, and no request to
// another site does. The login lives in this process's memory only; nothing writes it anywhere.
void RememberLogin(const AddressLogin& login);

// Takes the logins of the process's requests from a netrc file ("machine host login user
// password pw"): `file`, or the user's ~/.netrc when `file` is empty. A request to a site with a
// login of its own (RememberLogin) sends that one. The file is read by libcurl at each request,
// so the passwords never pass through a command line or this program's memory.
void UseNetrc(const std::string& file);

// The environment variable that names a PEM file of certificate authorities to verify HTTPS
// servers with, in place of the system's store. Only tests set it (for an authority of their
// own); it is read once, at the first request of the process.
inline constexpr const char* kTrustedCertificatesVariable = "VANTREL_CA_FILE";
// That file, or nullptr when the variable is unset or empty.
const char* TrustedCertificatesFile();

// Initialises libcurl once for the process (thread-safe); every code path that makes a curl
// handle calls this first. Returns false when libcurl could not be initialised.
bool EnsureCurlInitialised();

}  // namespace vantrel
