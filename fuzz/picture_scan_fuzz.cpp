// The picture pass's cut over arbitrary page bytes, with and without modern pictures: every
// address handed out lies inside the text (or its decoded form) and is one the filter accepts.
// With modern pictures, the pictures a page declares (og:image, data-lazy-src, the largest
// data-srcset candidate, ...) are taken whatever their address looks like, so they only have to
// be free of markup, and a data-srcset candidate may be a copy.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/picture_extraction.h"
#include "discovery/url_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string_view view(page);
  std::string lower = page;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  const bool lists = lower.find("srcset") != std::string::npos;
  for (const bool modern : {false, true}) {
    vantrel::ScanPictureLinks(view, modern, [&](std::string_view link) {
      // A link is a view of the page, or of its decoded form where it held a character reference.
      const bool inside = link.empty() || (link.data() >= view.data() &&
                                           link.data() + link.size() <= view.data() + view.size());
      if (!inside && view.find('&') == std::string_view::npos && !(modern && lists)) abort();
      const bool accepted = modern ? vantrel::IsModernPictureUrl(link) || !vantrel::IsMarkupDebris(link, true)
                                   : vantrel::IsPictureUrl(link);
      if (!accepted) abort();
      return true;
    });
  }
  return 0;
}
