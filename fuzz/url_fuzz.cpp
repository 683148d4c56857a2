// Address handling over arbitrary bytes: ParseUrl, ResolveLink (both forms, which must agree),
// the task domain, and the page and picture filters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/link_extraction.h"
#include "discovery/url_filters.h"
#include "tasks/task_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line is the page's address, the rest the link found on it.
  const std::size_t cut = input.find('\n');
  const std::string address = input.substr(0, cut);
  const std::string link = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  vantrel::UrlParts parts;
  vantrel::ParseUrl(address, parts);
  (void)vantrel::TaskDomainOf(parts.host);
  for (std::string_view scheme : {"http", "https"}) {
    const std::string prefix = std::string(scheme) + "://";
    const std::string once = vantrel::ResolveLink(link, parts.host, parts.path, scheme, prefix);
    const vantrel::LinkResolver resolver(parts.host, parts.path, scheme, prefix);
    if (resolver(link) != once) abort();
    (void)vantrel::IsPageLink(once);
    (void)vantrel::IsPictureUrl(once);
  }
  (void)vantrel::IsPageLink(input);
  (void)vantrel::IsPictureUrl(input);
  return 0;
}
