// Where the desktop program works: its own options, the user's data folder that the menu
// launcher's --user-data enters, and the current folder when it holds a configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_support.h"
#include "ui/start_folder.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(StartOptions, ReadsTheProgramsOwnOptionsAndLeavesQtsAlone) {
  struct Case {
    // For rows with ok false only the refusal and a non-empty error are checked; the remaining
    // columns are not compared.
    std::vector<std::string> args;
    bool ok;
    std::string change_dir;
    bool user_data, help, version;
  };
  // Qt's options and their values pass through without an error. -C is refused without a folder,
  // with an empty one, and together with --user-data, as both name the place to work in.
  const Case cases[] = {
      {{}, true, "", false, false, false},
      {{"-C", "/srv/crawl"}, true, "/srv/crawl", false, false, false},
      {{"--user-data"}, true, "", true, false, false},
      {{"-platform", "offscreen", "--user-data", "-style", "fusion"}, true, "", true, false, false},
      {{"--version"}, true, "", false, false, true},
      {{"-h"}, true, "", false, true, false},
      {{"-C"}, false, "", false, false, false},
      {{"-C", ""}, false, "", false, false, false},
      {{"-C", "/srv", "--user-data"}, false, "", false, false, false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto options = ui::ParseStartOptions(c.args, error);
    ASSERT_EQ(options.has_value(), c.ok) << ::testing::PrintToString(c.args) << error;
    if (!options) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options->change_dir, c.change_dir);
    EXPECT_EQ(options->user_data, c.user_data);
    EXPECT_EQ(options->help, c.help);
    EXPECT_EQ(options->version, c.version);
  }
}

TEST(StartOptions, UserDataEntersTheDataFolderMadeWithTheDefaults) {
  // Declared first, the folders are destroyed last, after the guards for the working directory and
  // the environment.
  TempDir home, elsewhere;
  ScopedWorkingDir cwd(elsewhere.path());
  // The current folder has a configuration too, with other content, so the checks show that
  // --user-data takes precedence over it.
  std::ofstream(elsewhere.path() / "SQL_Config.ini") << "here";
  // Neither "not" nor "yet" exists, so the whole chain of folders has to be made.
  ScopedEnv data_home("XDG_DATA_HOME", (home.str() + "/not/yet").c_str());
  const fs::path data = home.path() / "not/yet/vantrel-picture";
  ui::StartOptions options;
  options.user_data = true;
  std::string error;
  ASSERT_TRUE(ui::EnterStartFolder(options, error)) << error;
  EXPECT_EQ(fs::current_path(), data);
  EXPECT_EQ(ReadFile(data / "SQL_Config.ini"), ReadFile(fs::path(VANTREL_SOURCE_DIR) / "SQL_Config.ini"));
  // file_size throws for a missing file, so this checks that the file exists as well as that it is
  // empty.
  EXPECT_EQ(fs::file_size(data / "ProxyServer.txt"), 0u);
}

// Started from a terminal with no option: the current folder when it has a configuration, the
// data folder when it has none (an installed program started anywhere still works).
TEST(StartOptions, WithoutAnOptionTheCurrentFolderOnlyWhenItHasAConfiguration) {
  TempDir home, with_config, without_config;
  ScopedEnv data_home("XDG_DATA_HOME", home.str().c_str());
  std::ofstream(with_config.path() / "SQL_Config.ini") << "here";
  std::string error;
  {
    // This half has to run first: it checks that no data folder was made, and the second half
    // makes one.
    ScopedWorkingDir cwd(with_config.path());
    ASSERT_TRUE(ui::EnterStartFolder(ui::StartOptions{}, error)) << error;
    EXPECT_EQ(fs::current_path(), with_config.path());
    EXPECT_FALSE(fs::exists(home.path() / "vantrel-picture"));
  }
  ScopedWorkingDir cwd(without_config.path());
  ASSERT_TRUE(ui::EnterStartFolder(ui::StartOptions{}, error)) << error;
  EXPECT_EQ(fs::current_path(), home.path() / "vantrel-picture");
  EXPECT_TRUE(fs::exists(home.path() / "vantrel-picture" / "SQL_Config.ini"));
  // The default files go into the data folder only; the folder the program was started in stays
  // untouched.
  EXPECT_TRUE(fs::is_empty(without_config.path()));
}

TEST(StartOptions, RefusesAFolderItCannotEnterOrMake) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  std::ofstream(dir.path() / "file") << "x";
  ui::StartOptions change;
  change.change_dir = (dir.path() / "missing").string();
  std::string error;
  EXPECT_FALSE(ui::EnterStartFolder(change, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  // A regular file stands where the data home should be, so no folder can be made beneath it.
  ScopedEnv data_home("XDG_DATA_HOME", (dir.str() + "/file").c_str());
  ui::StartOptions user_data;
  user_data.user_data = true;
  // Drops the text of the first refusal, so the search below sees only what the second one
  // reports.
  error.clear();
  EXPECT_FALSE(ui::EnterStartFolder(user_data, error));
  EXPECT_NE(error.find("vantrel-picture"), std::string::npos) << error;
  // Neither refusal may leave the process in another folder.
  EXPECT_EQ(fs::current_path(), dir.path());
}

}  // namespace
}  // namespace vantrel::testing
