// vantrel-crawl: the headless front end.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/data_folder.h"
#include "cli/crawl_command.h"
#include "cli/crawl_options.h"
#include "cli/manager_commands.h"

namespace {

std::atomic<bool> interrupted{false};
std::atomic<int> first_signal{0};

void OnSignal(int signal) {
  int none = 0;
  first_signal.compare_exchange_strong(none, signal);
  interrupted.store(true);
}

// Whether --json is among the options (before a "--" that ends them).
bool AsksForJson(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = ParseCrawlOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "vantrel-crawl: %s\n(see vantrel-crawl --help)\n", error.c_str());
    // A script that asked for the document gets one, though the rest of the line was refused.
    if (AsksForJson(args)) std::fputs(StartupFailureDocument("options", error, 2).c_str(), stdout);
    return 2;
  }
  if (options->command == Command::kHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options->command == Command::kVersion) {
    std::puts("vantrel-crawl " VANTREL_VERSION);
    return 0;
  }
  // A log file named on the command line is taken from the folder the program was started in.
  if (!options->log_file.empty()) {
    std::error_code ec;
    options->log_file = std::filesystem::absolute(options->log_file, ec).lexically_normal().string();
  }
  if (!options->change_dir.empty()) {
    if (chdir(options->change_dir.c_str()) != 0) {
      const std::string message = "cannot change to " + options->change_dir;
      std::fprintf(stderr, "vantrel-crawl: %s\n", message.c_str());
      if (options->json) std::fputs(StartupFailureDocument("directory", message, 2).c_str(), stdout);
      return 2;
    }
  } else if (!vantrel::WorkingFolderHasConfig()) {
    // No configuration here: the program works in the user's data folder (where the window
    // program keeps its keywords and markers), and pictures still go where it was started.
    std::error_code ec;
    const std::filesystem::path started_in = std::filesystem::current_path(ec);
    if (!ec) options->save = options->save ? (started_in / *options->save).lexically_normal().string()
                                           : started_in.string();
    std::string error;
    const std::string folder = vantrel::EnterUserDataFolder(error);
    if (folder.empty()) {
      const std::string message = "no SQL_Config.ini in the current folder, and " + error;
      std::fprintf(stderr, "vantrel-crawl: %s\n", message.c_str());
      if (options->json) std::fputs(StartupFailureDocument("data_folder", message, 1).c_str(), stdout);
      return 1;
    }
    if (!options->quiet)
      std::fprintf(stderr, "vantrel-crawl: no SQL_Config.ini in the current folder: working in %s\n",
                   folder.c_str());
  }
  if (options->command != Command::kCrawl) return RunManagerCommand(*options);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return RunCrawl(*options, interrupted, first_signal);
}
