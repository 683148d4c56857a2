// What a crawl keeps of the pictures it downloads: one picture under three addresses kept,
// linked or skipped by content; icons left out by the size filters; the index of what was saved.
// The built vantrel-crawl against a site on 127.0.0.1.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "child_process.h"
#include "final_table.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Most significant byte first, the order a PNG header uses: 640 is 0x280 and gives the bytes 00 00
// 02 80. The braces build a string of exactly four characters, so zero bytes stay in it.
std::string Big32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Big16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
// Least significant byte first, as GIF stores its width and height: 32 becomes 20 00.
std::string Little16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// Byte i is (i * 7 + seed) modulo 256, so seed 1 starts 01 08 0F and seed 2 starts 02 09 10. Two
// fillers of one length with these seeds differ at every position, yet each run of the test
// produces the same bytes.
std::string Filler(std::size_t bytes, int seed) {
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) text.push_back(static_cast<char>((i * 7 + seed) & 0xFF));
  return text;
}

// A PNG start with its IHDR, a GIF start and a JPEG with a JFIF segment before its frame header,
// each followed by `bytes` of filler.
std::string Png(std::uint32_t width, std::uint32_t height, std::size_t bytes, int seed) {
  // The length 16 is given because the literal holds zero bytes, at which a plain C string would
  // end: 8 bytes of signature, 4 of chunk length, 4 of chunk type. The body comes to 24 + bytes.
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + Big32(width) + Big32(height) + Filler(bytes, seed);
}
std::string Gif(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  return "GIF89a" + Little16(width) + Little16(height) + Filler(bytes, 3);
}
std::string Jpeg(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  // The first 20 bytes are the start marker, the JFIF marker and a segment whose length field, 16,
  // counts itself. The frame header follows with height before width. Its length of 17 covers
  // itself, the precision byte, the two sizes and ten bytes more, which the 12 extra bytes of
  // filler supply.
  return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) + "\xFF\xC0" + Big16(17) +
         "\x08" + Big16(height) + Big16(width) + Filler(12 + bytes, 5);
}

std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // High half first: the byte 0xA7 gives "a" and then "7", so a SHA-256 digest of 32 bytes
    // becomes 64 lowercase digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// One page, "Gallery", naming its pictures (path -> body); each is served with its length.
void ServeGallery(httplib::Server& server, const std::map<std::string, std::string>& pictures) {
  std::string page = "<html><head><title>Gallery</title></head><body>\n";
  // The map is walked in path order, so the page names /a/same.png before /b/same.png whatever
  // order the caller wrote them in.
  for (const auto& [path, body] : pictures) page += "<img src=\"" + path + "\">\n";
  page += "</body></html>";
  // The handlers run after this function has returned, so they hold copies of the page, bodies and
  // types rather than references.
  server.Get("/", [page](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  for (const auto& [path, body] : pictures) {
    // The type follows the leading bytes. Whatever is neither GIF nor JPEG is sent as image/png,
    // including the TIFF of the index test.
    const std::string type = body.starts_with("GIF") ? "image/gif" : body[0] == '\xFF' ? "image/jpeg" : "image/png";
    server.Get(path, [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
  }
}

// Each test has its own folders and settings. Within a test a run is made with Crawl, inspected
// through Saved, and followed by Clean before the next one, because all runs share work_ and the
// same site address.
class PictureRulesCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  fs::path Folder(const LocalHttpServer& site) const {
    return work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_") / "其他";
  }
  // The files of the task's category folder, by name, with their inode.
  std::map<std::string, ino_t> Saved(const LocalHttpServer& site) const {
    std::map<std::string, ino_t> files;
    // A missing folder gives an empty map, so the caller's comparison of names reports it instead
    // of the directory iterator throwing.
    if (!fs::exists(Folder(site))) return files;
    for (const auto& entry : fs::directory_iterator(Folder(site))) {
      struct stat info {};
      ::stat(entry.path().c_str(), &info);
      // Hard links to one file share an inode number, which is how a linked duplicate is told from
      // a second copy.
      files[entry.path().filename().string()] = info.st_ino;
    }
    return files;
  }
  ChildResult Crawl(const LocalHttpServer& site, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-C", work_.str(), "-q", "--depth", "1"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(site.Url("/"));
    return RunCrawlCommand(args, runtime_.str(), capture_.str());
  }
  // Removes what a run left, so the next one starts from nothing.
  void Clean(const LocalHttpServer& site) {
    fs::remove(work_.path() / "test.db");
    fs::remove(work_.path() / "log.log");
    // The parent is the site's whole folder, so other category folders go as well.
    fs::remove_all(Folder(site).parent_path());
  }
  TempDir work_, runtime_, capture_;
};

TEST_F(PictureRulesCrawl, OnePictureUnderThreeAddressesIsKeptLinkedOrSkipped) {
  // Both pictures have the same dimensions and the same length, 3024 bytes. Only their content
  // tells them apart, so a comparison by size alone would wrongly count three duplicates.
  const std::string same = Png(640, 480, 3000, 1);
  const std::string other = Png(640, 480, 3000, 2);
  LocalHttpServer site([&](httplib::Server& s) {
    ServeGallery(s, {{"/a/same.png", same}, {"/b/same.png", same}, {"/c/same.png", same}, {"/other.png", other}});
  });
  struct Case {
    const char* mode;
    std::set<std::string> files;
    int distinct_inodes;
    const char* pictures;
  };
  // With "link" the three equal pictures keep their names but share one inode, and the other
  // picture has its own: four names, two inodes.
  const Case cases[] = {
      {"keep", {"_a_same.png", "_b_same.png", "_c_same.png", "_other.png"}, 4, "4"},
      {"link", {"_a_same.png", "_b_same.png", "_c_same.png", "_other.png"}, 2, "4"},
      {"skip", {"_a_same.png", "_other.png"}, 2, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // One connection downloads the pictures in the order of the page, so the first address keeps
    // the file when the others are skipped.
    const ChildResult result = Crawl(site, {"--duplicates", c.mode, "--json", "--connections", "1"});
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    const std::map<std::string, ino_t> saved = Saved(site);
    std::set<std::string> names;
    std::set<ino_t> inodes;
    for (const auto& [name, inode] : saved) {
      names.insert(name);
      inodes.insert(inode);
      std::ifstream in(Folder(site) / name, std::ios::binary);
      // Every name must read back as the full picture, linked names included.
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), name == "_other.png" ? other : same) << name;
    }
    EXPECT_EQ(names, c.files);
    EXPECT_EQ(static_cast<int>(inodes.size()), c.distinct_inodes);
    const nlohmann::json task = nlohmann::json::parse(result.out)["tasks"][0];
    EXPECT_EQ(task["status"], "finished");
    // The first of the three equal pictures is not a duplicate, so the count is 2 in every mode,
    // even when all the copies are kept.
    EXPECT_EQ(task["duplicates"], 2);
    EXPECT_EQ(task["filtered"], 0);
    EXPECT_EQ(task["pictures_saved"], std::stoi(c.pictures));
    if (std::string(c.mode) == "skip") {
      std::ifstream log(work_.path() / "log.log", std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(log)), {});
      // The log has to pair the file that was kept with the address that was skipped.
      EXPECT_NE(text.find("/其他/_a_same.png 图片地址： " + site.Url("/b/same.png")), std::string::npos) << text;
    }
    Clean(site);
  }
  // The table's last column counts them too.
  const ChildResult table = Crawl(site, {"--duplicates", "skip"});
  // This run does not fix the number of connections, so only the counts are checked, not which
  // address kept the file.
  ASSERT_EQ(table.exit_status, 0) << table.out << table.err;
  EXPECT_EQ(TableField(table.out, site.Url("/"), "Duplicates"), "2");
  EXPECT_EQ(TableField(table.out, site.Url("/"), "Pictures"), "2");
  Clean(site);
}

TEST_F(PictureRulesCrawl, SizeFiltersLeaveOutIconsAndSmallBodiesWithoutALoss) {
  const std::map<std::string, std::string> pictures = {
      {"/icon.gif", Gif(16, 16, 40)},                // small in both ways
      {"/strip.png", Png(800, 20, 5000, 4)},         // large body, too low
      {"/small.png", Png(300, 300, 200, 5)},         // large enough, too few bytes
      {"/photo.jpg", Jpeg(800, 600, 5000)},          // kept by every filter
  };
  LocalHttpServer site([&](httplib::Server& s) { ServeGallery(s, pictures); });
  struct Case {
    std::vector<std::string> options;
    std::set<std::string> kept;
  };
  // The bodies are 50, 5024, 224 and 5041 bytes in the order above. A minimum of 100x100 drops the
  // icon and the strip, which is only 20 high; 1k drops the icon and the small picture. In the
  // last case a minimum width of 0 excludes nothing, so the strip falls by its height.
  const Case cases[] = {
      {{}, {"_icon.gif", "_strip.png", "_small.png", "_photo.jpg"}},
      {{"--min-size", "100x100"}, {"_small.png", "_photo.jpg"}},
      {{"--min-bytes", "1k"}, {"_strip.png", "_photo.jpg"}},
      {{"--min-bytes", "1000", "--min-size", "0x100"}, {"_photo.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "none" : c.options[0] + " " + c.options[1]);
    std::vector<std::string> options = c.options;
    options.push_back("--json");
    const ChildResult result = Crawl(site, options);
    // Filtered pictures are no loss: the run ends finished, with exit status 0.
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    std::set<std::string> names;
    for (const auto& [name, inode] : Saved(site)) names.insert(name);
    EXPECT_EQ(names, c.kept);
    const nlohmann::json task = nlohmann::json::parse(result.out)["tasks"][0];
    EXPECT_EQ(task["status"], "finished");
    // A picture that fails both filters counts once: the last case keeps one of four and expects
    // 3.
    EXPECT_EQ(task["filtered"], 4 - static_cast<int>(c.kept.size()));
    EXPECT_EQ(task["pictures_saved"], static_cast<int>(c.kept.size()));
    EXPECT_TRUE(task["failed_downloads"].empty());
    EXPECT_EQ(task["local_losses"]["pictures_not_saved"], 0);
    Clean(site);
  }
}

TEST_F(PictureRulesCrawl, IndexHasALinePerSavedPicture) {
  const std::string photo = Jpeg(1024, 768, 4000);
  const std::string icon = Gif(32, 24, 60);
  // The explicit length keeps the zero byte that ends the TIFF mark. At 104 bytes the picture
  // passes --min-bytes 50, as does the icon with 70.
  const std::string plain = std::string("II*\0", 4) + Filler(100, 9);  // a TIFF: its size is not read
  LocalHttpServer site(
      [&](httplib::Server& s) { ServeGallery(s, {{"/icon.gif", icon}, {"/photo.jpg", photo}, {"/plain.tiff", plain}}); });
  const fs::path index = work_.path() / "index.jsonl";
  const ChildResult result = Crawl(site, {"--index", index.string(), "--min-bytes", "50"});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  std::ifstream in(index);
  std::map<std::string, nlohmann::json> lines;  // by address
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    // Keyed by address, so the test does not depend on the order in which downloads finish.
    lines[entry["address"]] = entry;
  }
  // Stops here on a wrong count, since looking up an absent address below would insert a null
  // entry.
  ASSERT_EQ(lines.size(), 3u);
  struct Expected {
    const char* path;
    const std::string& body;
    // Held as JSON so that a size can be a number or null, as expected for the TIFF.
    nlohmann::json width, height;
  };
  const Expected expected[] = {
      {"/photo.jpg", photo, 1024, 768}, {"/icon.gif", icon, 32, 24}, {"/plain.tiff", plain, nullptr, nullptr}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    const nlohmann::json& line = lines[site.Url(e.path)];
    EXPECT_EQ(line["page"], site.Url("/"));
    EXPECT_EQ(line["title"], "Gallery");
    EXPECT_EQ(line["category"], "其他");
    std::string file = std::string("其他/") + e.path;
    // Joining gives "其他//photo.jpg"; the character after the first slash is the path's own slash,
    // and replacing it gives "其他/_photo.jpg".
    file[file.find('/') + 1] = '_';
    EXPECT_EQ(line["file"], file);
    // The indexed name is relative to the site's folder, one level above the category folder.
    EXPECT_TRUE(fs::exists(Folder(site).parent_path() / file.substr(0)));
    EXPECT_EQ(line["bytes"], e.body.size());
    EXPECT_EQ(line["width"], e.width);
    EXPECT_EQ(line["height"], e.height);
    EXPECT_EQ(line["sha256"], Sha256(e.body));
    EXPECT_EQ(line["time"].get<std::string>().size(), 20u);  // 2026-01-02T03:04:05Z
    EXPECT_EQ(line["time"].get<std::string>().back(), 'Z');
  }
  Clean(site);
}

}  // namespace
}  // namespace vantrel::testing
