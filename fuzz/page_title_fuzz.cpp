// GetPageTitle over arbitrary page bytes: the title is always a piece of the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/page_fetcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string title = vantrel::GetPageTitle(page);
  if (title.size() > page.size()) abort();
  if (!title.empty() && page.find(title) == std::string::npos) abort();
  return 0;
}
