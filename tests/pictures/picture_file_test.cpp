#include "pictures/picture_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

struct FolderFd {
  int fd;
  explicit FolderFd(const fs::path& path) : fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(WhatIsInPlaceTest, OnlyAPictureFileInARealCategoryFolderIsAPicture) {
  TempDir work;
  const fs::path task = work.path() / "task";
  fs::create_directories(task / "cats");
  std::ofstream(task / "cats" / "_a.jpg") << std::string("\xFF\xD8\xFF\xE0", 4) << std::string(200, 'j');
  // Files that are no picture: a page, an empty file, a body cut off before its first bytes.
  std::ofstream(task / "cats" / "_page.jpg") << "<html>not found</html>";
  std::ofstream(task / "cats" / "_empty.jpg");
  std::ofstream(task / "cats" / "_short.png") << "\x89PN";
  fs::create_directory(task / "cats" / "_folder.jpg");
  fs::create_symlink(task / "cats" / "_a.jpg", task / "cats" / "_link.jpg");
  // Category names that are no real folder: a link to one (holding the same name), a file.
  fs::create_directory_symlink(task / "cats", task / "linked");
  std::ofstream(task / "plain") << "x";
  const FolderFd task_fd(task);
  ASSERT_GE(task_fd.fd, 0);

  struct Case {
    const char* category;
    const char* name;
    InPlace expected;
  } cases[] = {
      {"cats", "_a.jpg", InPlace::kPicture},       {"cats", "_none.jpg", InPlace::kNothing},
      {"cats", "_folder.jpg", InPlace::kOther},    {"cats", "_link.jpg", InPlace::kOther},
      {"linked", "_a.jpg", InPlace::kNothing},     {"plain", "_a.jpg", InPlace::kNothing},
      {"missing", "_a.jpg", InPlace::kNothing},    {"cats", "_page.jpg", InPlace::kNotPicture},
      {"cats", "_empty.jpg", InPlace::kNotPicture}, {"cats", "_short.png", InPlace::kNotPicture},
  };
  // Twice over: the second round answers from the folders kept open by the first.
  PictureState pictures(0, task.string(), task.string());
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases)
      EXPECT_EQ(WhatIsInPlace(pictures, task_fd.fd, c.category, c.name), c.expected) << c.category << "/" << c.name;
  EXPECT_EQ(pictures.category_folders.size(), 1u);  // "cats" only
  EXPECT_EQ(WhatIsInPlace(pictures, -1, "cats", "_a.jpg"), InPlace::kNothing);

  // Only a file that is no picture is removed to make room; a picture, a folder or a link stays.
  for (const char* name : {"_a.jpg", "_folder.jpg", "_link.jpg", "_none.jpg"})
    EXPECT_FALSE(RemoveNotPicture(pictures, task_fd.fd, "cats", name, false)) << name;
  EXPECT_TRUE(RemoveNotPicture(pictures, task_fd.fd, "cats", "_page.jpg", false));
  EXPECT_FALSE(fs::exists(task / "cats" / "_page.jpg"));
  EXPECT_TRUE(fs::exists(task / "cats" / "_a.jpg"));
}

// Near the low-space limit the free space is never an old reading: every query sees what was
// written just before it, so the low-space stop comes at the picture that crosses the limit.
TEST(QueryFreeSpaceTest, NearTheLimitEveryQuerySeesTheLatestWrite) {
  TempDir work;
  const fs::path small = work.path() / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{small};
  const FolderFd folder(small);
  ASSERT_GE(folder.fd, 0);

  const std::optional<FreeSpace> before = QueryFreeSpace(small, folder.fd, 0);
  ASSERT_TRUE(before);
  std::ofstream(small / "filler", std::ios::binary) << std::string(2 << 20, 'x');
  const std::optional<FreeSpace> after = QueryFreeSpace(small, folder.fd, 0);
  ASSERT_TRUE(after);
  EXPECT_LE(after->free, before->free - (2 << 20));
  EXPECT_LE(after->available, before->available - (2 << 20));
  // What the picture being saved holds already counts as free.
  const std::optional<FreeSpace> held = QueryFreeSpace(small, folder.fd, 1000);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->free, after->free + 1000);
}

}  // namespace
}  // namespace vantrel::testing
