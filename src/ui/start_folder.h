// The desktop program's start options. Its first step is to pick the folder it works in, by the
// rules of app/data_folder.h; the menu launcher starts it with --user-data.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::ui {

struct StartOptions {
  bool help = false;
  bool version = false;
  std::string change_dir;  // -C
  bool user_data = false;  // --user-data
};

// Reads the program's own options from the command line; everything else (Qt's -platform,
// -style, ...) is left to Qt. On a refused option returns nothing and sets `error`.
std::optional<StartOptions> ParseStartOptions(const std::vector<std::string>& args, std::string& error);

// The --help text.
const char* StartUsageText();

// Changes to the folder the options choose (without an option and without an SQL_Config.ini in
// the current folder, to the user's data folder, said on standard error). Returns false with a
// reason in `error`. `in_user_data` (when given) tells whether it is the user's data folder.
bool EnterStartFolder(const StartOptions& options, std::string& error, bool* in_user_data = nullptr);

}  // namespace vantrel::ui
