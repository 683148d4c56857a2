// The small decisions every link and picture pass relies on: which addresses are pages worth
// visiting, which are pictures (text/link_kinds.h), and which sub-page addresses lie on the
// task's site. Texts are GBK; lengths are bytes; every test is exact and case-sensitive.
#pragma once

#include <cstddef>
#include <string>

#include "text/link_kinds.h"

namespace vantrel {

// The site key of a task: its site domain from the first "." on (the dot included), or the
// whole domain when it has no ".". A sub-URL is on the site when the key occurs in it after its
// first byte.
std::string SiteKeyOf(const std::string& site_domain);

}  // namespace vantrel
