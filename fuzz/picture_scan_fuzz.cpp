// The picture pass's cut over arbitrary page bytes: every address handed out lies inside the
// text and is one the picture filter accepts.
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
  vantrel::ScanPictureSources(view, [&](std::string_view link) {
    if (!link.empty() &&
        (link.data() < view.data() || link.data() + link.size() > view.data() + view.size()))
      abort();
    if (!vantrel::IsPictureUrl(link)) abort();
    return true;
  });
  return 0;
}
