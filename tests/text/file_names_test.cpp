// The names of task folders made from start addresses: never longer than a file name may be,
// cut on a character, and told apart by a hash of the whole address.
#include <gtest/gtest.h>

#include <regex>

#include "text/encoding.h"
#include "text/file_names.h"

namespace vantrel::testing {
namespace {

TEST(TaskFolderNameTest, LongAddressesAreCutOnACharacterAndKeepAHashOfTheWholeAddress) {
  EXPECT_EQ(TaskFolderName("http://example.test/a b:c"), "example.test_a_b_c");
  const std::string exact = "http://" + std::string(kMaxFileNameBytes, 'a');
  EXPECT_EQ(TaskFolderName(exact), std::string(kMaxFileNameBytes, 'a'));

  std::string chinese = "http://example.test/";
  for (int i = 0; i < 700; ++i) chinese += "图";
  const std::string ascii = "http://example.test/" + std::string(2000, 'x');
  for (const std::string& address : {chinese, ascii, ascii + "y"}) {
    const std::string name = TaskFolderName(address);
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    EXPECT_GE(name.size(), kMaxFileNameBytes - 2);  // at most a cut character short
    EXPECT_EQ(name.rfind("example.test_", 0), 0u) << name;
    EXPECT_TRUE(std::regex_match(name.substr(name.size() - 7), std::regex("~[0-9a-f]{6}"))) << name;
    EXPECT_TRUE(IsUtf8(name)) << name;
    EXPECT_TRUE(CanNameFolder(name));
    EXPECT_EQ(TaskFolderName(address), name);  // the same in every run
  }
  // Two long addresses that agree in their first 255 bytes get two folders.
  EXPECT_NE(TaskFolderName(ascii), TaskFolderName(ascii + "y"));
}

}  // namespace
}  // namespace vantrel::testing
