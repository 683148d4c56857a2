// The lock of one database: programs on different databases run side by side, programs on one
// SQLite file (however its path is spelled) refuse each other, and nothing planted where the lock
// goes makes the program write elsewhere.
#include "app/instance_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "text/encoding.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

ConnectionParts Sqlite(const std::string& database) { return {"SQLite", "", std::string(database), "", ""}; }
ConnectionParts Server() { return {"PostgreSQL Unicode", "db.example.org:5432", "pictures", "u", "p"}; }

class InstanceGuardTest : public ::testing::Test {
 protected:
  InstanceGuardTest() {
    fs::create_directories(tmp_.path() / "one");
    fs::create_directories(tmp_.path() / "two");
    fs::create_directory_symlink(tmp_.path() / "one", tmp_.path() / "link");
  }
  fs::path One() const { return fs::canonical(tmp_.path() / "one"); }
  TempDir tmp_;
};

TEST_F(InstanceGuardTest, ProgramsOnDifferentDatabasesRunSideBySide) {
  ScopedWorkingDir in_one(tmp_.path() / "one");
  InstanceGuard first;
  ASSERT_EQ(first.Acquire(Sqlite("Vantrel-Picture.db")), InstanceGuard::Result::kAcquired) << first.Problem();
  EXPECT_EQ(first.LockPath(), (One() / "Vantrel-Picture.db.lock").string());
  // The same folder's other database file, another folder's file, and a server database (whose
  // lock is the working folder's own) are all free.
  for (const ConnectionParts& parts : {Sqlite("other.db"), Sqlite((tmp_.path() / "two" / "x.db").string())}) {
    InstanceGuard second;
    EXPECT_EQ(second.Acquire(parts), InstanceGuard::Result::kAcquired) << std::string(parts.database);
  }
  InstanceGuard server;
  EXPECT_EQ(server.Acquire(Server()), InstanceGuard::Result::kAcquired);
  EXPECT_EQ(server.LockPath(), (One() / "Vantrel-Picture.lock").string());
  {
    ScopedWorkingDir in_two(tmp_.path() / "two");
    InstanceGuard other_folder;
    EXPECT_EQ(other_folder.Acquire(Server()), InstanceGuard::Result::kAcquired);
  }
  InstanceGuard same_folder;
  EXPECT_EQ(same_folder.Acquire(Server()), InstanceGuard::Result::kTaken);
  EXPECT_EQ(std::string(same_folder.Problem()), "程序已经运行！");
}

TEST_F(InstanceGuardTest, OneSqliteFileIsHeldByOneProgramHoweverItIsNamed) {
  ScopedWorkingDir in_one(tmp_.path() / "one");
  InstanceGuard first;
  ASSERT_EQ(first.Acquire(Sqlite("test.db")), InstanceGuard::Result::kAcquired);
  {
    InstanceGuard again;  // a second program in the same folder: the message the window has always shown
    EXPECT_EQ(again.Acquire(Sqlite("./test.db")), InstanceGuard::Result::kTaken);
    EXPECT_EQ(std::string(again.Problem()), "程序已经运行！");
  }
  ScopedWorkingDir in_two(tmp_.path() / "two");
  const std::string names[] = {"../one/test.db", (tmp_.path() / "one" / "test.db").string(),
                               (tmp_.path() / "link" / "test.db").string()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    InstanceGuard second;
    EXPECT_EQ(second.Acquire(Sqlite(name)), InstanceGuard::Result::kTaken);
    EXPECT_FALSE(second.Held());
    // From another folder the message says which database, and who holds it.
    const std::string problem = std::string(second.Problem());
    EXPECT_EQ(problem.rfind("程序已经运行！\n数据库 " + (One() / "test.db").string() + " 正由另一个程序使用", 0), 0u)
        << problem;
    EXPECT_NE(problem.find("进程 " + std::to_string(getpid())), std::string::npos) << problem;
    EXPECT_NE(problem.find("工作文件夹 " + One().string()), std::string::npos) << problem;
  }
}

TEST_F(InstanceGuardTest, LockIsGivenBackWithTheGuard) {
  ScopedWorkingDir in_one(tmp_.path() / "one");
  {
    InstanceGuard first;
    ASSERT_EQ(first.Acquire(Sqlite("test.db")), InstanceGuard::Result::kAcquired);
    struct stat st;
    ASSERT_EQ(stat(first.LockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  InstanceGuard again;
  EXPECT_EQ(again.Acquire(Sqlite("test.db")), InstanceGuard::Result::kAcquired);
}

// Whatever stands where the lock file goes, unless it is a plain file, is a refusal naming the
// place, never a run without the lock, and never a write through a link.
TEST_F(InstanceGuardTest, WhatIsPlantedWhereTheLockGoesIsRefused) {
  ScopedWorkingDir in_one(tmp_.path() / "one");
  const fs::path lock = One() / "test.db.lock";
  std::ofstream(tmp_.path() / "victim") << "keep";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"symbolic link to a file", [&] { fs::create_symlink(tmp_.path() / "victim", lock); }, "is a symbolic link"},
      {"dangling symbolic link", [&] { fs::create_symlink(tmp_.path() / "nowhere", lock); }, "is a symbolic link"},
      {"folder", [&] { fs::create_directory(lock); }, ""},
      {"named pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }, "is not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lock);
    c.plant();
    InstanceGuard guard;
    EXPECT_EQ(guard.Acquire(Sqlite("test.db")), InstanceGuard::Result::kUnavailable);
    EXPECT_FALSE(guard.Held());
    const std::string problem = std::string(guard.Problem());
    EXPECT_EQ(problem.rfind("无法取得程序运行锁，程序不能运行：" + lock.string(), 0), 0u) << problem;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
  EXPECT_EQ(ReadFile(tmp_.path() / "victim"), "keep");
  EXPECT_FALSE(fs::exists(tmp_.path() / "nowhere"));
}

}  // namespace
}  // namespace vantrel::testing
