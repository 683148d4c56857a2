// The five link passes and the quoted-value cut over arbitrary page bytes: every link handed out
// must lie inside the page, and completing it against an address must not fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/link_extraction.h"
#include "discovery/url_filters.h"

namespace {

void CheckInside(std::string_view page, std::string_view link) {
  if (link.empty()) return;
  if (link.data() < page.data() || link.data() + link.size() > page.data() + page.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string_view view(page);
  const vantrel::LinkResolver resolve("http://www.example.com/a/b/page.html");
  for (vantrel::LinkPass pass : vantrel::kLinkPasses) {
    int count = 0;
    vantrel::ScanLinks(pass, view, [&](std::string_view link) {
      CheckInside(view, link);
      const std::string full = resolve(link);
      (void)vantrel::IsPageLink(full);
      (void)vantrel::IsPictureUrl(full);
      return ++count < 100000;
    });
  }
  vantrel::ScanQuotedValues(view, "src=", [&](std::string_view link) {
    CheckInside(view, link);
    return true;
  });
  return 0;
}
