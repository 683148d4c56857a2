// "keywords" and "markers": the keyword and block marker editors from the command line, with the
// checks and messages of the manager windows. They take no instance guard and clear nothing, so
// they may run while a crawl runs.
#pragma once

#include "cli/crawl_options.h"

namespace vantrel::cli {

// Exit status: 0 done, 1 refused (the reason was printed on standard error).
int RunManagerCommand(const CrawlOptions& options);

}  // namespace vantrel::cli
