// Reads one value from an INI file by section and key, as the configuration files are read:
// section and key names match without regard to ASCII case, blanks around names and values are
// trimmed, a value wrapped in matching quotes loses them, lines starting with ';' or '#' are
// comments. A missing file, section or key gives the default. Values are read whole, whatever
// their length.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value);

}  // namespace vantrel
