// The small decisions every link and picture pass relies on: which addresses are pages worth
// visiting, which are pictures (text/link_kinds.h), and how long a recorded address may be;
// whether an address lies on the task's site is IsSameSite (text/web_address.h).
#pragma once

#include <cstddef>
#include <string>

#include "text/link_kinds.h"

namespace vantrel {

// Longest sub-page address that is recorded (the width of t_Url.Url).
inline constexpr std::size_t kMaxSubUrlBytes = 100;

}  // namespace vantrel
