// Control characters in text that came from the web, made harmless before the text reaches a
// terminal or a log file: an escape sequence in a page title must not retitle, recolour or clear
// the terminal of the user who reads it.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// UTF-8 text with every C0 control (except those in `keep`), DEL and every C1 control written
// as "\xHH" (the character's code); all other bytes are kept.
std::string EscapeControls(std::string_view utf8, std::string_view keep = {});

}  // namespace vantrel
