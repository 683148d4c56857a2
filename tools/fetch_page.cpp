// fetch_page URL [PROXY]: fetches one page as the crawler does and prints the result and the
// size of the page text, e.g. to measure the memory a large page costs:
//   /usr/bin/time -v build/tools/fetch_page http://127.0.0.1:8000/page.html
#include <cstdio>
#include <string>

#include "net/page_fetcher.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s URL [PROXY]\n", argv[0]);
    return 2;
  }
  std::string source;
  const bool ok = vantrel::FetchPageSource(argc == 3 ? argv[2] : "", argv[1], source);
  std::printf("%s %zu\n", ok ? "true" : "false", source.size());
  return ok ? 0 : 1;
}
