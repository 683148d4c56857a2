/*
 * Cuts addresses and hosts by plain text search, checking neither scheme nor host and leaving
 * letter case as it is.
 */
#include "text/page_entry.h"

#include <string_view>

#include "text/encoding.h"

namespace vantrel {

void ParseUrl(const std::string& address, UrlParts& parts) {
  parts.port = 80;
  if (address.empty()) return;
  std::size_t slashes = address.find("//");
  if (slashes == std::string::npos) return;
  std::string_view rest = std::string_view(address).substr(slashes + 2);
  if (rest.empty()) return;
  std::size_t slash = rest.find("/");
  if (slash == std::string::npos) {
    parts.host = std::string(rest);
    return;
  }
  parts.host = std::string(rest.substr(0, slash));
  parts.path = std::string(rest.substr(slash));
}

std::string TaskDomainOf(const std::string& host) {
  std::size_t www = host.find("www.");
  if (www == std::string::npos) return host;
  return host.substr(www + 4);
}

}  // namespace vantrel
