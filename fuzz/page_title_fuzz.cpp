// GetPageTitle over arbitrary page text: a title is never longer than the page, has its blanks
// collapsed (none doubled, none at either end, no line breaks or tabs), and is UTF-8 whenever the
// page is (as every fetched page is).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/page_fetcher.h"
#include "text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string title = vantrel::GetPageTitle(page);
  if (title.size() > page.size()) abort();
  if (!title.empty() && (title.front() == ' ' || title.back() == ' ')) abort();
  if (title.find("  ") != std::string::npos || title.find_first_of("\t\r\n\f") != std::string::npos) abort();
  if (vantrel::IsUtf8(page) && !vantrel::IsUtf8(title)) abort();
  return 0;
}
