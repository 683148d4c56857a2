#include "ui/start_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vantrel::ui {

namespace {

// The default configuration is the one next to the sources, built into the program.
const char kDefaultConfig[] = ":/defaults/SQL_Config.ini";

bool WriteIfMissing(const QString& path, const QByteArray& bytes, std::string& error) {
  if (QFile::exists(path)) return true;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() ||
      !file.flush()) {
    error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace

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
  -h, --help   this text
  --version    the program's version
)";
}

std::string UserDataFolder() {
  // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when that is unset or not absolute.
  return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/vantrel-picture")
      .toStdString();
}

bool PrepareDataFolder(const std::string& folder, std::string& error) {
  const QString dir = QString::fromStdString(folder);
  if (!QDir().mkpath(dir)) {
    error = "cannot make the folder " + folder;
    return false;
  }
  QFile config(kDefaultConfig);
  if (!config.open(QIODevice::ReadOnly)) {
    error = "the default SQL_Config.ini is missing from the program";
    return false;
  }
  return WriteIfMissing(dir + "/SQL_Config.ini", config.readAll(), error) &&
         WriteIfMissing(dir + "/ProxyServer.txt", QByteArray(), error);
}

bool EnterStartFolder(const StartOptions& options, std::string& error) {
  std::string folder = options.change_dir;
  if (options.user_data) {
    folder = UserDataFolder();
    if (!PrepareDataFolder(folder, error)) return false;
  }
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    error = "cannot change to " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vantrel::ui
