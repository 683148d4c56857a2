// The user's data folder: where it is, what a new one holds, and that nothing the user has
// written there (or planted there) is replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/data_folder.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(DataFolder, FollowsXdgDataHomeElseTheHomeFolder) {
  TempDir home;
  ScopedEnv home_env("HOME", home.str().c_str());
  {
    ScopedEnv data_home("XDG_DATA_HOME", (home.str() + "/data").c_str());
    EXPECT_EQ(UserDataFolder(), home.str() + "/data/vantrel-picture");
  }
  {
    // A relative XDG_DATA_HOME is to be ignored.
    ScopedEnv relative("XDG_DATA_HOME", "data");
    EXPECT_EQ(UserDataFolder(), home.str() + "/.local/share/vantrel-picture");
  }
  ScopedEnv no_data_home("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(UserDataFolder(), home.str() + "/.local/share/vantrel-picture");
}

TEST(DataFolder, ANewFolderGetsTheDefaultsOnceAndKeepsWhatTheUserWrote) {
  TempDir home;
  const fs::path data = home.path() / "not/yet/vantrel-picture";
  std::string error;
  ASSERT_TRUE(PrepareDataFolder(data.string(), error)) << error;
  EXPECT_EQ(ReadFile(data / "SQL_Config.ini"), ReadFile(fs::path(VANTREL_SOURCE_DIR) / "SQL_Config.ini"));
  EXPECT_EQ(fs::file_size(data / "ProxyServer.txt"), 0u);
  // The folders made are the user's alone, and so is the file that may hold a password.
  EXPECT_EQ(ModeOf(home.path() / "not"), 0700u);
  EXPECT_EQ(ModeOf(data), 0700u);
  EXPECT_EQ(ModeOf(data / "SQL_Config.ini"), 0600u);

  // What the user has changed since is kept; only a missing file is written again.
  std::ofstream(data / "SQL_Config.ini", std::ios::trunc) << "mine";
  std::ofstream(data / "ProxyServer.txt") << "10.0.0.5:3128\n";
  ASSERT_TRUE(PrepareDataFolder(data.string(), error)) << error;
  EXPECT_EQ(ReadFile(data / "SQL_Config.ini"), "mine");
  EXPECT_EQ(ReadFile(data / "ProxyServer.txt"), "10.0.0.5:3128\n");
  fs::remove(data / "ProxyServer.txt");
  ASSERT_TRUE(PrepareDataFolder(data.string(), error)) << error;
  EXPECT_EQ(fs::file_size(data / "ProxyServer.txt"), 0u);

  // A link in a file's place is neither followed nor replaced.
  TempDir other;
  fs::remove(data / "SQL_Config.ini");
  fs::create_symlink(other.path() / "planted.ini", data / "SQL_Config.ini");
  ASSERT_TRUE(PrepareDataFolder(data.string(), error)) << error;
  EXPECT_FALSE(fs::exists(other.path() / "planted.ini"));
  EXPECT_TRUE(fs::is_symlink(data / "SQL_Config.ini"));
}

TEST(DataFolder, RefusesAFolderItCannotMake) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  std::string error;
  EXPECT_FALSE(PrepareDataFolder((dir.path() / "file" / "vantrel-picture").string(), error));
  EXPECT_NE(error.find("vantrel-picture"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(PrepareDataFolder("", error));
  EXPECT_FALSE(error.empty());
}

TEST(DataFolder, AnythingNamedSqlConfigInTheWorkingFolderCounts) {
  TempDir dir;
  ScopedWorkingDir cwd(dir.path());
  EXPECT_FALSE(WorkingFolderHasConfig());
  fs::create_symlink(dir.path() / "missing.ini", dir.path() / "SQL_Config.ini");
  EXPECT_TRUE(WorkingFolderHasConfig());
}

}  // namespace
}  // namespace vantrel::testing
