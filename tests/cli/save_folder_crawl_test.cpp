// Where a crawl may write and what it may print: links inside the save folder, task folder names
// that would leave it, folder names GBK cannot hold, control bytes from a page, and the memory a
// large picture takes.
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// The byte at `offset` of the test pictures: they can be served and checked without being held.
char PictureByte(std::size_t offset) {
  static constexpr char kJpegStart[] = "\xFF\xD8\xFF\xE0";
  return offset < 4 ? kJpegStart[offset] : static_cast<char>((offset * 131) >> 3);
}

std::string PictureBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PictureByte(i);
  return bytes;
}

// Serves `size` picture bytes in 1 MiB blocks made as they go, with or without a declared length.
void ServeGenerated(httplib::Response& res, std::size_t size, bool declared) {
  auto provide = [size](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= size) {
      sink.done();
      return true;
    }
    std::string block(std::min<std::size_t>(1 << 20, size - offset), '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = PictureByte(offset + i);
    return sink.write(block.data(), block.size());
  };
  if (declared)
    res.set_content_provider(size, "image/jpeg", [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      return provide(offset, sink);
    });
  else
    res.set_chunked_content_provider("image/jpeg", provide);
}

bool SameAsServed(const fs::path& file, std::size_t size) {
  std::error_code ec;
  if (fs::file_size(file, ec) != size || ec) return false;
  std::ifstream in(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::size_t offset = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      if (block[static_cast<std::size_t>(i)] != PictureByte(offset + static_cast<std::size_t>(i))) return false;
    offset += static_cast<std::size_t>(in.gcount());
  }
  return offset == size;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs another program (env, time) that runs the crawl.
ChildResult RunThrough(const std::string& program, const std::vector<std::string>& args, const TempDir& runtime,
                       const TempDir& capture) {
  ChildProcess child(program, args, runtime.str(), capture.str());
  return child.Wait(std::chrono::seconds(120));
}

// The status of a run that ended but could not save every picture.
constexpr int kExitLostData = 3;

// Exited by itself (whatever its status), not killed for taking too long or by a signal.
bool EndedByItself(const ChildResult& result) { return result.exit_status >= 0 && result.exit_status < 128; }

class SaveFolderCrawl : public ::testing::Test {
 protected:
  SaveFolderCrawl() {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
    fs::create_directory(save_);
    // Three small pictures on the start page.
    site_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>pictures</title><img src=\"/img/0.jpg\"><img src=\"/img/1.jpg\">"
                      "<img src=\"/img/2.jpg\"></html>",
                      "text/html");
    });
    site_.server().Get(R"(/img/\d\.jpg)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(picture_, "image/jpeg");
    });
    site_.Start();
  }

  ChildResult Crawl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", work_.str(), "--depth", "1"});
    return RunCrawlCommand(args, runtime_.str(), capture_.str());
  }
  std::string TaskFolderName() const { return "127.0.0.1_" + std::to_string(site_.port()) + "_"; }
  std::string LogFile() const { return ReadFile(work_.path() / "log.log"); }

  TempDir work_, runtime_, capture_;
  const fs::path save_ = work_.path() / "save";
  const std::string picture_ = PictureBytes(5000);
  LocalHttpServer site_;
};

TEST_F(SaveFolderCrawl, LinksInsideTheSaveFolderAreNeverFollowed) {
  const fs::path outside = work_.path() / "outside";
  fs::create_directory(outside);
  const fs::path task_folder = save_ / TaskFolderName();

  {
    SCOPED_TRACE("a link planted as the task folder");
    fs::create_directory_symlink(outside, task_folder);
    const ChildResult result = Crawl({"-v", "--save", save_.string(), site_.Url("/")});
    EXPECT_EQ(result.exit_status, kExitLostData) << result.err;
    EXPECT_TRUE(Names(outside).empty());
    EXPECT_TRUE(fs::is_symlink(task_folder));
    EXPECT_NE(result.err.find("创建保存图片的文件夹失败:" + task_folder.string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("图片保存失败！"), std::string::npos) << result.err;
    EXPECT_NE(LogFile().find("文件夹是符号链接，不写入：" + task_folder.string()), std::string::npos);
    fs::remove(task_folder);
  }
  {
    SCOPED_TRACE("a link planted as the category folder");
    fs::create_directory(task_folder);
    fs::create_directory_symlink(outside, task_folder / "其他");
    const ChildResult result = Crawl({"-v", "--save", save_.string(), site_.Url("/")});
    EXPECT_EQ(result.exit_status, kExitLostData) << result.err;
    EXPECT_TRUE(Names(outside).empty());
    const std::string said = "文件夹是符号链接，不写入：" + task_folder.string() + "/其他";
    EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("图片保存失败！"), std::string::npos) << result.err;
    EXPECT_NE(LogFile().find(said), std::string::npos);
    EXPECT_EQ(Names(task_folder), std::vector<std::string>{"其他"});
    fs::remove_all(task_folder);
  }
  {
    SCOPED_TRACE("the save folder chosen is itself a link");
    const fs::path linked = work_.path() / "linked";
    fs::create_directory_symlink(save_, linked);
    const ChildResult result = Crawl({"-q", "--save", linked.string(), site_.Url("/")});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(Names(task_folder / "其他"), (std::vector<std::string>{"_img_0.jpg", "_img_1.jpg", "_img_2.jpg"}));
    EXPECT_EQ(ReadFile(task_folder / "其他" / "_img_1.jpg"), picture_);
  }
}

TEST_F(SaveFolderCrawl, ATaskFolderNameNeverLeavesTheSaveFolder) {
  // "." and ".." as the address reach a site only through a proxy from the environment: this
  // one answers every request with the start page or a picture.
  LocalHttpServer proxy([this](httplib::Server& s) {
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find(".jpg") != std::string::npos)
        res.set_content(picture_, "image/jpeg");
      else
        res.set_content("<html><title>dots</title><img src=\"/img/0.jpg\"></html>", "text/html");
    });
  });
  for (const std::string address : {"..", "."}) {
    SCOPED_TRACE(address);
    const fs::path save = work_.path() / "deep" / "save";
    fs::create_directories(save);
    const ChildResult result = RunThrough(
        "/usr/bin/env",
        {"http_proxy=" + proxy.BaseUrl(), VANTREL_CRAWL_PATH, "-C", work_.str(), "-v", "--depth", "1", "--save",
         save.string(), address},
        runtime_, capture_);
    EXPECT_EQ(result.exit_status, kExitLostData) << result.err;
    EXPECT_NE(result.err.find("创建保存图片的文件夹失败:" + save.string() + "/" + address), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("图片保存失败！"), std::string::npos) << result.err;
    // Nothing was written in the save folder, beside it or above it.
    EXPECT_TRUE(Names(save).empty());
    EXPECT_EQ(Names(work_.path() / "deep"), std::vector<std::string>{"save"});
    EXPECT_FALSE(fs::exists(work_.path() / "其他"));
    fs::remove_all(work_.path() / "deep");
  }
}

// A start address far longer than a file name may be gives a task folder of at most 255 bytes,
// cut on a character and ended by a hash of the whole address, and its pictures are saved.
TEST_F(SaveFolderCrawl, ALongStartAddressGivesAFolderNameThatFits) {
  LocalHttpServer site([this](httplib::Server& s) {
    s.Get(R"(/img/\d\.jpg)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(picture_, "image/jpeg");
    });
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>long</title><img src=\"/img/0.jpg\"><img src=\"/img/1.jpg\"></html>", "text/html");
    });
  });
  std::string path = "/";
  for (int i = 0; i < 700; ++i) path += "图";
  const ChildResult result = Crawl({"-q", "--save", save_.string(), site.Url(path)});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> folders = Names(save_);
  ASSERT_EQ(folders.size(), 1u);
  const std::string& name = folders.front();
  const std::string start = "127.0.0.1_" + std::to_string(site.port()) + "_";
  EXPECT_LE(name.size(), 255u);
  ASSERT_GT(name.size(), start.size() + 7);
  EXPECT_EQ(name.rfind(start, 0), 0u) << name;
  EXPECT_TRUE(std::regex_match(name.substr(name.size() - 7), std::regex("~[0-9a-f]{6}"))) << name;
  // Whole characters only between the address's start and the hash.
  EXPECT_EQ((name.size() - 7 - start.size()) % std::string("图").size(), 0u) << name;
  EXPECT_EQ(Names(save_ / name / "其他"), (std::vector<std::string>{"_img_0.jpg", "_img_1.jpg"}));
}

TEST_F(SaveFolderCrawl, SaveFoldersGbkCannotNameKeepTheirOwnNames) {
  for (const std::string name : {"📷", "사진"}) {
    SCOPED_TRACE(name);
    const fs::path save = save_ / name;
    fs::create_directory(save);
    const ChildResult result = Crawl({"-q", "--save", save.string(), site_.Url("/")});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const fs::path folder = save / TaskFolderName() / "其他";
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"_img_0.jpg", "_img_1.jpg", "_img_2.jpg"}));
    EXPECT_EQ(ReadFile(folder / "_img_2.jpg"), picture_);
  }
  EXPECT_EQ(Names(save_), (std::vector<std::string>{"사진", "📷"}));
}

TEST_F(SaveFolderCrawl, ControlBytesFromAPageReachNoTerminalLogOrFileName) {
  const std::string title = "red\x1b[41m title\x1b]0;owned\x07 end";
  LocalHttpServer hostile([&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><meta charset=\"utf-8\"><title>" + title +
                          "</title></head><img src=\"/pic\x1b[41mX.jpg\"><a href=\"/next\x1b[2Jpage.html\">n</a></html>",
                      "text/html");
    });
    s.Get(R"(/pic.*)", [this](const httplib::Request&, httplib::Response& res) { res.set_content(picture_, "image/jpeg"); });
    s.Get(R"(/next.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>second\x1b[2J</title></html>", "text/html");
    });
  });
  const ChildResult result = RunCrawlCommand(
      {"-C", work_.str(), "--depth", "2", "-v", "--save", save_.string(), hostile.Url("/")}, runtime_.str(),
      capture_.str());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const fs::path folder = save_ / ("127.0.0.1_" + std::to_string(hostile.port()) + "_") / "其他";
  EXPECT_EQ(Names(folder), std::vector<std::string>{"_pic[41mX.jpg"});
  for (const std::string* text : {&result.out, &result.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos) << *text;
  }
  // The final table shows the title with its controls written out.
  EXPECT_NE(result.out.find("red\\x1B[41m title\\x1B]0;owned\\x07 end"), std::string::npos) << result.out;
  const std::string log = LogFile();
  EXPECT_NE(log.find("\\x1B[2J"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST_F(SaveFolderCrawl, APictureTheDiskCannotHoldStopsTheTaskAndLeavesNothing) {
  // A real small file system: a 1 MiB tmpfs (needs the right to mount, as root in CI).
  const fs::path small = work_.path() / "small";
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{small};
  constexpr std::size_t kSize = 3u << 20;  // found full part-way through its body
  LocalHttpServer site([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>full</title><img src=\"/big.jpg\"></html>", "text/html");
    });
    s.Get("/big.jpg", [](const httplib::Request&, httplib::Response& res) { ServeGenerated(res, kSize, true); });
  });
  const ChildResult result = Crawl({"--save", small.string(), site.Url("/")});
  EXPECT_EQ(result.exit_status, kExitLostData) << result.err;
  std::smatch said;
  ASSERT_TRUE(std::regex_search(result.err, said, std::regex("磁盘空间不足\\(剩余空间：(\\d+)， 末次保存图片大小：(\\d+)\\)")))
      << result.err;
  EXPECT_LE(std::stoll(said[1].str()), 1 << 20);
  EXPECT_EQ(said[2].str(), std::to_string(kSize));
  EXPECT_NE(result.out.find("停止获取"), std::string::npos) << result.out;
  EXPECT_TRUE(Names(small / ("127.0.0.1_" + std::to_string(site.port()) + "_") / "其他").empty());
}

TEST_F(SaveFolderCrawl, APictureGoesToDiskAsItArrivesAndTheSizeLimitHoldsForTheFile) {
  // 100 MiB saved and 300 MiB refused at the 256 MiB limit, neither held in memory.
  constexpr std::size_t kLarge = 100u << 20;
  LocalHttpServer big([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>big</title><img src=\"/large.jpg\"><img src=\"/huge.jpg\"></html>", "text/html");
    });
    s.Get("/large.jpg", [](const httplib::Request&, httplib::Response& res) { ServeGenerated(res, kLarge, true); });
    s.Get("/huge.jpg", [](const httplib::Request&, httplib::Response& res) { ServeGenerated(res, 300u << 20, false); });
  });
  const ChildResult result = RunThrough(
      "/usr/bin/time",
      {"-v", VANTREL_CRAWL_PATH, "-C", work_.str(), "-v", "--depth", "1", "--save", save_.string(), big.Url("/")},
      runtime_, capture_);
  EXPECT_TRUE(EndedByItself(result)) << result.err;
  const fs::path folder = save_ / ("127.0.0.1_" + std::to_string(big.port()) + "_") / "其他";
  EXPECT_EQ(Names(folder), std::vector<std::string>{"_large.jpg"});
  EXPECT_TRUE(SameAsServed(folder / "_large.jpg", kLarge));
  EXPECT_NE(result.err.find("图片下载失败！"), std::string::npos);  // the 300 MiB one
  std::smatch peak;
  ASSERT_TRUE(std::regex_search(result.err, peak, std::regex(R"(Maximum resident set size \(kbytes\): (\d+))")))
      << result.err;
  EXPECT_LT(std::stol(peak[1].str()), 64 * 1024) << "peak " << peak[1].str() << " kB";
}

// The capacity is a limit for pictures downloaded side by side too: with eight connections, the
// pictures in flight hold room in it (a declared length at once, a body without one as it comes),
// so the folder never holds more than the capacity; the crawl ends there and says so, and every
// file kept is whole.
TEST_F(SaveFolderCrawl, TheCapacityHoldsWhilePicturesComeSideBySide) {
  constexpr std::size_t kPicture = 2u << 20;
  constexpr int kPictures = 14;
  const std::int64_t capacity = 1073741824LL * 5 / 1000;  // --capacity 0.005: about 5.1 MiB
  LocalHttpServer site([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      std::string page = "<html><title>many</title>";
      for (int i = 0; i < kPictures; ++i) page += "<img src=\"/p" + std::to_string(i) + ".jpg\">";
      res.set_content(page + "</html>", "text/html");
    });
    s.Get(R"(/p(\d+)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      // Every other picture declares no length; each comes a little slowly, so they overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ServeGenerated(res, kPicture, std::stoi(req.matches[1].str()) % 2 == 0);
    });
  });
  const ChildResult result =
      Crawl({"--save", save_.string(), "--capacity", "0.005", "--connections", "8", site.Url("/")});
  EXPECT_TRUE(EndedByItself(result)) << result.err;
  EXPECT_NE(result.err.find("数据抓取容量已满！"), std::string::npos) << result.err;
  const fs::path folder = save_ / ("127.0.0.1_" + std::to_string(site.port()) + "_") / "其他";
  std::int64_t on_disk = 0;
  for (const std::string& name : Names(folder)) {
    EXPECT_TRUE(SameAsServed(folder / name, kPicture)) << name;
    on_disk += static_cast<std::int64_t>(fs::file_size(folder / name));
  }
  EXPECT_LE(on_disk, capacity);
  EXPECT_GE(Names(folder).size(), 1u) << result.err;
  // No picture the capacity ended is a failure of its server or of the disk.
  EXPECT_EQ(result.err.find("图片下载失败！"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("图片保存失败！"), std::string::npos) << result.err;
}

// A file in place under a picture's name counts as already saved only when it is a picture: a
// few bytes of something else are fetched again and replaced, and the log names the file.
TEST_F(SaveFolderCrawl, AFileInPlaceThatIsNoPictureIsFetchedAgain) {
  const fs::path folder = save_ / TaskFolderName() / "其他";
  fs::create_directories(folder);
  std::ofstream(folder / "_img_0.jpg") << "7 bytes";
  const std::string older = PictureBytes(300);
  std::ofstream(folder / "_img_1.jpg") << older;
  const ChildResult result = Crawl({"--json", "--save", save_.string(), site_.Url("/")});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder / "_img_0.jpg"), picture_);
  EXPECT_EQ(ReadFile(folder / "_img_1.jpg"), older);  // a picture: kept, not fetched
  EXPECT_EQ(ReadFile(folder / "_img_2.jpg"), picture_);
  const std::string said = "原有文件不是图片，已重新下载并替换：" + (save_ / TaskFolderName()).string() + "/其他/_img_0.jpg";
  EXPECT_NE(LogFile().find(said), std::string::npos) << LogFile();
  const std::string out = result.out;
  EXPECT_NE(out.find("\"already_saved\": 1"), std::string::npos) << out;
  EXPECT_NE(out.find("\"pictures_saved\": 2"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantrel::testing
