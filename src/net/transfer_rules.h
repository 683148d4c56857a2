// The rules the page fetch and the picture download share: how a libcurl outcome becomes a
// FetchFailure, which failures are worth another attempt and how long to pause before it, and
// the per-host pause between requests. Private to the net folder.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string>

#include "net/fetch_policy.h"

namespace vantrel {

class ConnectionCache;

// The failure libcurl's `result` stands for. `answered` is whether a response head had come in;
// `through_proxy` whether the request went through a proxy (a connection that never carried an
// answer is then the proxy's failure, as is the proxy's own 407 or a tunnel it refused).
FetchReport ClassifyTransfer(CURL* curl, CURLcode result, bool answered, bool through_proxy);

// Whether `report` (after `attempt` attempts of `policy.tries`) deserves another attempt, and if
// so, the pause before it in `pause`: the server's Retry-After when it sent one (a longer one
// than kLongestRetryAfter means no), or the policy's pause doubled per attempt made.
bool ShouldTryAgain(const FetchReport& report, CURL* curl, int attempt, const FetchPolicy& policy,
                    std::chrono::milliseconds& pause);

// Holds the request back until the policy's wait since the task's last request to the host of
// `address` has passed, and notes the request. False when `stopped` answered true meanwhile.
bool WaitForTurn(ConnectionCache* cache, const std::string& address, const FetchPolicy& policy,
                 const std::function<bool()>& stopped);

// Whether the host's robots.txt lets the task fetch `address`. The file is read once per host
// and task (through `proxy`, with the policy's user agent) and kept in `cache`. A host without
// one (a 4xx answer) allows everything; a host whose file could not be read (a 5xx answer, no
// answer) allows nothing more in this run. True without a look when the policy does not honour
// robots.txt, when the proxy failed the read, or when the task stopped meanwhile. When false,
// `exclusion` (when given) learns why.
bool RobotsAllow(ConnectionCache& cache, const std::string& proxy, const std::string& address,
                 const FetchPolicy& policy, const std::function<bool()>& stopped,
                 RobotsExclusion* exclusion = nullptr);

// "scheme://host:port" of an address (lower case), the key of per-host state.
std::string HostKey(const std::string& address);

}  // namespace vantrel
