// One page of a crawl as the passes hand it on (the page, the page it was found on, its depth,
// its site) and an address split into host and path. Plain records shared by discovery, the
// picture store and the running task.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// One page to visit. An empty url marks an off-site placeholder that is never fetched.
struct PageEntry {
  std::string parent_url;
  std::string url;
  std::int32_t depth = 1;
  std::string site_domain;
  std::string root_url;
  // Where the page was served from when redirects led away from `url` (the address as the last
  // request asked for it); empty otherwise. Links on the page are completed against it, as a
  // browser completes them. Only set while the page is analysed; the pending list keeps none.
  std::string served_from;

  // The address the page's links are completed against.
  const std::string& BaseAddress() const { return served_from.empty() ? url : served_from; }
};

struct UrlParts {
  std::string host;
  std::string path;
  std::int32_t port = 80;
  std::uint32_t fourth = 0;
};

// Splits an address into host (text between "//" and the next "/", a port kept in it) and path
// (from that "/" on). Fills `parts`, which the caller made fresh; the port is always 80.
void ParseUrl(const std::string& address, UrlParts& parts);

// The task domain of a host: the text after its first "www.", or the host itself.
std::string TaskDomainOf(const std::string& host);

}  // namespace vantrel
