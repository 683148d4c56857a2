// The one option block every request of the crawler sets on its libcurl handle: the request
// address in its sent form, the user agent, the connect time-out, signals off, only http and
// https (also after a redirect), redirects followed up to a limit, certificates verified (against
// the test authority's file where one is named), and the task's proxy for every address.
// Private to the net folder: the only place that speaks to libcurl.
#pragma once

#include <curl/curl.h>

#include <string>

#include "net/fetch_policy.h"

namespace vantrel {

// What differs between the page fetch and the picture download.
struct TransferOptions {
  std::string proxy;  // host:port as typed; empty: the environment's proxy settings
  const char* user_agent = "";
  long connect_timeout_ms = 1000;
  long max_redirects = 10;
};

// Sets the block on `curl` (freshly reset) for `address` (readable form; the request carries its
// encoded form). False when libcurl refused an option.
bool ApplyTransferOptions(CURL* curl, const std::string& address, const TransferOptions& options);

// Waits up to `timeout_ms` for the transfers of `multi` to have something to do. Unlike
// curl_multi_poll it adds no wake-up socket of its own to each wait, which saves every request
// a system call; where libcurl has nothing to watch it still sleeps rather than spin.
CURLMcode WaitForTransfers(CURLM* multi, int timeout_ms);

// `easy` run to its end on `multi` (the handle's own, holding its kept connections), as
// curl_easy_perform would run it; without a multi handle, curl_easy_perform itself.
CURLcode PerformOn(CURLM* multi, CURL* easy);

class ConnectionCache;

// Whether the task has given up the host of `address` for the run; if so `report` says why, with
// no attempt made.
bool HostGivenUp(ConnectionCache& cache, const std::string& address, FetchReport& report);

// Notes the outcome of one attempt (`report`, on `curl`) against the host it was made to: the
// last address of the attempt, so a redirect to a dead host blames that host. Attempts through
// a proxy say nothing about the host (the proxy looked it up, or failed itself).
void NoteHostOutcome(ConnectionCache& cache, CURL* curl, const std::string& address, const std::string& proxy,
                     const FetchReport& report);

}  // namespace vantrel
