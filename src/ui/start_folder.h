// Where the desktop program works. SQL_Config.ini, ProxyServer.txt, the SQLite database and
// log.log are all read and written in the working directory, so the program's first step is to
// pick that folder:
//   (nothing)    the folder it was started in, as when run from a terminal;
//   -C DIR       DIR, which must exist;
//   --user-data  the user's data folder, $XDG_DATA_HOME/vantrel-picture (by default
//                ~/.local/share/vantrel-picture), made on first use with the default
//                SQL_Config.ini (the embedded SQLite database) and an empty ProxyServer.txt.
//                The menu launcher starts the program this way.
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

// $XDG_DATA_HOME/vantrel-picture, or ~/.local/share/vantrel-picture when it is unset.
std::string UserDataFolder();

// Makes `folder` (with its parents) and whichever of the two files it lacks; files already
// there are left as they are. Returns false with a reason in `error`.
bool PrepareDataFolder(const std::string& folder, std::string& error);

// Changes to the folder the options choose. Returns false with a reason in `error`.
bool EnterStartFolder(const StartOptions& options, std::string& error);

}  // namespace vantrel::ui
