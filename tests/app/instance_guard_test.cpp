// The single-instance lock against what another local user can leave in a shared folder.
#include "app/instance_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "text/gbk.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

class InstanceGuardTest : public ::testing::Test {
 protected:
  fs::path Fallback() const { return tmp_.path() / ("Vantrel-Picture-" + std::to_string(geteuid())); }
  TempDir tmp_, runtime_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.str()};
};

TEST_F(InstanceGuardTest, UsesThePrivateRuntimeDirectoryAndRefusesASecondInstance) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.str());
  ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0);
  InstanceGuard first;
  ASSERT_EQ(first.Acquire(), InstanceGuard::Result::kAcquired);
  EXPECT_EQ(InstanceLockPath(), runtime_.str() + "/Vantrel-Picture.lock");
  InstanceGuard second;
  EXPECT_EQ(second.Acquire(), InstanceGuard::Result::kTaken);
  EXPECT_FALSE(fs::exists(Fallback()));
}

TEST_F(InstanceGuardTest, WithoutAUsableRuntimeDirectoryMakesAPrivateFolder) {
  // Unset, or open to everybody: neither is a place for the lock.
  for (bool set : {false, true}) {
    SCOPED_TRACE(set ? "runtime directory of mode 0777" : "no runtime directory");
    ASSERT_EQ(chmod(runtime_.path().c_str(), 0777), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", set ? std::optional<std::string>(runtime_.str()) : std::nullopt);
    InstanceGuard first;
    ASSERT_EQ(first.Acquire(), InstanceGuard::Result::kAcquired) << first.Problem();
    EXPECT_EQ(InstanceLockPath(), Fallback().string() + "/Vantrel-Picture.lock");
    struct stat st;
    ASSERT_EQ(lstat(Fallback().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    InstanceGuard second;
    EXPECT_EQ(second.Acquire(), InstanceGuard::Result::kTaken);
  }
}

// Whatever is found where the private folder belongs, unless it is the user's own folder of mode
// 0700, is a refusal that names the place, never a run without the lock.
TEST_F(InstanceGuardTest, HostileFallbackFoldersAreRefusedWithAMessage) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  struct Case {
    const char* name;
    bool needs_root;  // to make a file of another user
    std::function<void(const fs::path&)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"folder of another user", true,
       [](const fs::path& p) {
         fs::create_directory(p);
         chmod(p.c_str(), 0700);
         ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0);
       },
       "belongs to another user"},
      {"folder open to others", false,
       [](const fs::path& p) {
         fs::create_directory(p);
         chmod(p.c_str(), 0777);
       },
       "is open to other users"},
      {"symbolic link to a private folder", false,
       [this](const fs::path& p) {
         fs::create_directory(tmp_.path() / "elsewhere");
         chmod((tmp_.path() / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(tmp_.path() / "elsewhere", p);
       },
       "is a symbolic link"},
      {"plain file", false, [](const fs::path& p) { std::ofstream(p) << "x"; }, "is not a folder"},
      {"lock file of another user in the private folder", true,
       [](const fs::path& p) {
         fs::create_directory(p);
         chmod(p.c_str(), 0700);
         std::ofstream(p / "Vantrel-Picture.lock") << "";
         ASSERT_EQ(chown((p / "Vantrel-Picture.lock").c_str(), kOtherUser, kOtherUser), 0);
       },
       "is not a file of this user"},
      {"lock file that is a symbolic link", false,
       [](const fs::path& p) {
         fs::create_directory(p);
         chmod(p.c_str(), 0700);
         fs::create_symlink("/etc/passwd", p / "Vantrel-Picture.lock");
       },
       "Vantrel-Picture.lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;
    std::error_code ec;
    fs::remove_all(Fallback(), ec);
    c.plant(Fallback());
    InstanceGuard guard;
    EXPECT_EQ(guard.Acquire(), InstanceGuard::Result::kUnavailable);
    EXPECT_FALSE(guard.Held());
    const std::string problem = GbkToUtf8(guard.Problem());
    EXPECT_EQ(problem.rfind("无法取得程序运行锁，程序不能运行：" + Fallback().string(), 0), 0u) << problem;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
  EXPECT_NE(fs::file_size("/etc/passwd"), 0u);
}

}  // namespace
}  // namespace vantrel::testing
