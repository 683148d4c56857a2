// The picture pass's cut over arbitrary page bytes, with and without modern pictures: every
// address handed out lies inside the text (or its decoded form) and is one the filter accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/picture_extraction.h"
#include "discovery/url_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string_view view(page);
  for (const bool modern : {false, true}) {
    vantrel::ScanPictureLinks(view, modern, [&](std::string_view link) {
      // A link is a view of the page, or of its decoded form where it held a character reference.
      const bool inside = link.empty() || (link.data() >= view.data() &&
                                           link.data() + link.size() <= view.data() + view.size());
      if (!inside && view.find('&') == std::string_view::npos) abort();
      if (!(modern ? vantrel::IsModernPictureUrl(link) : vantrel::IsPictureUrl(link))) abort();
      return true;
    });
  }
  return 0;
}
