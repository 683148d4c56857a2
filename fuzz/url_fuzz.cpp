// Address handling over arbitrary bytes: ParseUrl, ResolveLink (both forms, which must agree, and
// a completed address completes to itself), reference decoding, the request form, the task
// domain, and the page and picture filters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/link_extraction.h"
#include "discovery/url_filters.h"
#include "crawl/task_records.h"
#include "text/web_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line is the page's address, the rest the link found on it.
  const std::size_t cut = input.find('\n');
  const std::string address = input.substr(0, cut);
  const std::string link = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  vantrel::UrlParts parts;
  vantrel::ParseUrl(address, parts);
  (void)vantrel::TaskDomainOf(parts.host);
  const std::string once = vantrel::ResolveLink(link, address);
  const vantrel::LinkResolver resolver(address);
  if (resolver(link) != once) abort();
  if (!once.empty() && vantrel::ResolveLink(once, address) != once) abort();
  (void)vantrel::IsPageLink(once);
  (void)vantrel::IsPictureUrl(once);
  (void)vantrel::IsModernPictureUrl(once);
  (void)vantrel::RequestForm(once);
  (void)vantrel::DecodeCharacterReferences(link);
  (void)vantrel::IsPageLink(input);
  (void)vantrel::IsPictureUrl(input);
  return 0;
}
