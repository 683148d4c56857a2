// The small decisions every link and picture pass relies on: which addresses are pages worth
// visiting, which are pictures (text/link_kinds.h), and how long a recorded address may be;
// whether an address lies on the task's site is IsSameSite (text/web_address.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/link_kinds.h"

namespace vantrel {

// Whether a link cut out of a page is the debris of markup or script rather than an address:
// after trimming its blanks it holds "<", ">", a quotation mark or an apostrophe, or a blank
// (unless `blanks_allowed`: picture names with blanks exist on real sites).
bool IsMarkupDebris(std::string_view link, bool blanks_allowed);

// Whether the link begins "http://" or "https://" (the cuts of the passes that look for those
// schemes are addresses only then).
bool IsAbsoluteWebAddress(std::string_view link);

// Whether `cut`, a view into `source` ending at a quotation mark or apostrophe, is one piece of a
// script's string concatenation ('mai'+'lto:'+...): "+" follows its closing mark.
bool IsConcatenatedPiece(std::string_view source, std::string_view cut);

}  // namespace vantrel
