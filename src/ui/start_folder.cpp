/*
 * Turns the command line into start options, then moves the process to its working folder.
 * ParseStartOptions only records what was asked, refusing a -C without a folder and -C together
 * with --user-data; EnterStartFolder acts on the result. Relative paths resolve against the folder
 * chosen there, so that step has to come before the working files are opened.
 */
#include "ui/start_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "app/data_folder.h"

namespace vantrel::ui {

std::optional<StartOptions> ParseStartOptions(const std::vector<std::string>& args, std::string& error) {
  StartOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "-C") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = "-C needs a folder";
        return std::nullopt;
      }
      // Takes the next argument as the folder and steps past it, so after `-C pics --version` the
      // loop goes on with `--version`. A later -C replaces an earlier one.
      options.change_dir = args[++i];
    } else if (arg == "--user-data") {
      options.user_data = true;
    }
  }
  if (options.user_data && !options.change_dir.empty()) {
    error = "-C and --user-data cannot be used together";
    return std::nullopt;
  }
  return options;
}

const char* StartUsageText() {
  return R"(usage: vantrel-picture [-C DIR | --user-data] [Qt options]
  -C DIR       work in DIR (SQL_Config.ini, ProxyServer.txt, the SQLite database and log.log are
               read and written in the working folder)
  --user-data  work in $XDG_DATA_HOME/vantrel-picture (~/.local/share/vantrel-picture), made on
               first start with the default SQL_Config.ini and an empty ProxyServer.txt
  Without either, the program works in the current folder when it holds an SQL_Config.ini, and
  in the data folder of --user-data otherwise.
  -h, --help   this text
  --version    the program's version
)";
}

bool EnterStartFolder(const StartOptions& options, std::string& error, bool* in_user_data) {
  // Cleared first, so it stays false for -C, for the current folder and on failure.
  if (in_user_data != nullptr) *in_user_data = false;
  if (!options.change_dir.empty()) {
    if (::chdir(options.change_dir.c_str()) == 0) return true;
    error = "cannot change to " + options.change_dir + ": " + std::strerror(errno);
    return false;
  }
  if (!options.user_data && WorkingFolderHasConfig()) return true;
  const std::string folder = EnterUserDataFolder(error);
  if (folder.empty()) return false;
  if (in_user_data != nullptr) *in_user_data = true;
  // Said only when the data folder is a fallback; with --user-data it was asked for.
  if (!options.user_data)
    std::fprintf(stderr, "vantrel-picture: no SQL_Config.ini in the current folder: working in %s\n", folder.c_str());
  return true;
}

}  // namespace vantrel::ui
