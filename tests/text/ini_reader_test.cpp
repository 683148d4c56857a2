// Reading configuration values: by section and key, defaults for whatever is missing, values
// of any length.
#include "text/ini_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace vantrel {
namespace {

using testing::TempDir;

// GoogleTest builds a new fixture for each test, so each one has its own folder and starts without
// a file.
class IniReaderTest : public ::testing::Test {
 protected:
  // Binary mode keeps the line ends as the test wrote them. The temporary stream closes at the end
  // of the statement, so the file is complete before the first Read.
  void Write(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string Read(const char* section, const char* key, const char* def = "") {
    return ReadIniString(path_, section, key, def);
  }
  TempDir dir_;
  // Built from `dir_`, which must stay declared above it, since members are initialised in
  // declaration order.
  std::string path_ = (dir_.path() / "SQL_Config.ini").string();
};

// `Provider` stands in both sections with different values, so a reader that ignored the section
// would fail.
TEST_F(IniReaderTest, ReadsValuesBySectionAndKey) {
  Write(
      "; connection settings\r\n"
      "[SQLConnection-SQLServer]\r\n"
      "Provider=SQLite\r\n"
      "  Database = picture.db  \r\n"
      "uid=\"sa user\"\r\n"
      "# pwd=commented\r\n"
      "Empty=\r\n"
      "[AllocConsole]\r\n"
      "OpenConsole=false\r\n"
      "Provider=other\r\n");
  EXPECT_EQ(Read("SQLConnection-SQLServer", "Provider"), "SQLite");
  EXPECT_EQ(Read("sqlconnection-sqlserver", "PROVIDER"), "SQLite");  // names ignore case
  // Blanks around the key and the value are dropped; in the next check the quotes go but the blank
  // between them stays.
  EXPECT_EQ(Read("SQLConnection-SQLServer", "Database"), "picture.db");
  EXPECT_EQ(Read("SQLConnection-SQLServer", "UID"), "sa user");
  // A commented-out key counts as missing and gives the default.
  EXPECT_EQ(Read("SQLConnection-SQLServer", "pwd", "none"), "none");
  // A key that is present with nothing after the equals sign gives an empty string, not the
  // default.
  EXPECT_EQ(Read("SQLConnection-SQLServer", "Empty", "dflt"), "");
  EXPECT_EQ(Read("AllocConsole", "OpenConsole"), "false");
  EXPECT_EQ(Read("AllocConsole", "Provider"), "other");
  EXPECT_EQ(Read("AllocConsole", "Database", "dflt"), "dflt");  // key of another section
  EXPECT_EQ(Read("Missing", "Provider", "dflt"), "dflt");
}

TEST_F(IniReaderTest, MissingFileGivesTheDefault) {
  EXPECT_EQ(ReadIniString((dir_.path() / "absent.ini").string(), "AllocConsole", "OpenConsole",
                          "true"),
            "true");
}

// A database path, a server name or a password is read whole, however long: no fixed buffer cuts
// it to another name.
TEST_F(IniReaderTest, ValuesAndDefaultsAreReadWhole) {
  const std::string database = "/home/user/pictures/data/Vantrel-Picture-archive-of-2026s.db";  // 60 bytes
  ASSERT_EQ(database.size(), 60u);
  const std::string provider(300, 'P');
  // Lines end in a bare line feed here, where the first test uses CR LF; both must work.
  Write("[SQLConnection-SQLServer]\nProvider=" + provider + "\nDatabase=" + database + "\npwd=" +
        std::string(40, 'w') + "\nServer=\xD6\xD0\xCE\xC4\n");
  EXPECT_EQ(Read("SQLConnection-SQLServer", "Provider"), provider);
  EXPECT_EQ(Read("SQLConnection-SQLServer", "Database"), database);
  EXPECT_EQ(Read("SQLConnection-SQLServer", "pwd"), std::string(40, 'w'));
  // Bytes outside ASCII come back unconverted: the same four that went in.
  EXPECT_EQ(Read("SQLConnection-SQLServer", "Server"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(Read("SQLConnection-SQLServer", "Missing", "a default longer than thirty-two bytes"),
            "a default longer than thirty-two bytes");
}

}  // namespace
}  // namespace vantrel
