#include "crawl/picture_saving.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "crawl/task_keywords.h"
#include "pictures/keyword_classification.h"
#include "pictures/task_fixture.h"
#include "support/local_http.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

std::string PictureBytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
  return AsJpeg(bytes.substr(4));
}

// Every regular file under a folder, by path relative to it.
std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Serves `chunk_count` blocks of 1 MiB without declaring the length.
void StreamMegabytes(httplib::Response& res, std::size_t chunk_count) {
  res.set_chunked_content_provider("image/png", [chunk_count](std::size_t offset, httplib::DataSink& sink) {
    static const std::string block = AsJpeg(std::string((1 << 20) - 4, 'x'));
    if (offset / block.size() >= chunk_count) {
      sink.done();
      return true;
    }
    return sink.write(block.data(), block.size());
  });
}

TEST(PictureFileNameTest, NamesComeFromTheAddressPath) {
  struct Case {
    const char* address;
    const char* name;  // nullptr: dropped
  } cases[] = {
      {"http://h.test/a.gif", "_a.gif"},
      {"http://h.test/ab", nullptr},  // "_ab" is five bytes or less
      {"http://h.test/abcd", nullptr},
      {"http://h.test", nullptr},     // no path at all
      {"http://h.test/p.jpeg", "_p.jpeg"},
      {"http://h.test/p.png", "_p.png"},
      {"http://h.test/photo", "_photo.jpg"},
      {"http://h.test/a.jp", nullptr},  // the length rule comes before the extension rule
      {"http://h.test/xa.jp", "_xa.jp.jpg"},
      {"http://h.test/show.php?id=3", "_show.php_id=3.jpg"},
      // A picture with a query keeps it in front of its own extension: two sizes, two names.
      {"http://h.test/m/t.jpg?w=640&h=480", "_m_t_w=640&h=480.jpg"},
      {"http://h.test/m/t.jpg?w=320&h=240", "_m_t_w=320&h=240.jpg"},
      {"http://h.test/b.WEBP?v=2", "_b_v=2.WEBP"},
      {"http://h.test/2015/a b.jpg", "_2015_a_b.jpg"},
      {"http://h.test:8080/x/y.webp", "_x_y.webp"},
      {"http://h.test/it's|<a>:*\\.png", "_it_s__a____.png"},
  };
  for (const auto& c : cases) {
    const auto name = PictureFileName(c.address);
    if (c.name == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.address;
    } else {
      EXPECT_EQ(name.value_or("(dropped)"), c.name) << c.address;
    }
  }
}

class PictureStoreTest : public TaskFixture {
 protected:
  PictureStoreTest() {
    server.server().Get(R"(/img/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      {
        std::lock_guard lock(agent_mutex);
        agent = req.get_header_value("User-Agent");
        ports.push_back(req.remote_port);
      }
      res.set_content(req.path == "/img/b.gif" ? other : picture, "image/png");
    });
    server.server().Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.server().Get("/moved.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/img/moved.png");
    });
    server.server().Get("/to-file.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    server.server().Get("/ab", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(picture, "image/png");
    });
    server.server().Get("/huge-declared.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(300u << 20, "image/png", [](std::size_t, std::size_t, httplib::DataSink&) {
        return false;  // the client must give up on the declared length alone
      });
    });
    server.server().Get("/huge-stream.png",
                        [](const httplib::Request&, httplib::Response& res) { StreamMegabytes(res, 300); });
    server.server().Get("/big-stream.png",
                        [](const httplib::Request&, httplib::Response& res) { StreamMegabytes(res, 101); });
    // Answers that are no picture, whatever their address says.
    server.server().Get("/soft404.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!DOCTYPE html><html><title>Page not found</title></html>", "image/jpeg");
    });
    server.server().Get("/api.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"error\":\"gone\"}", "application/json");
    });
    server.server().Get("/packed.jpg", [this](const httplib::Request&, httplib::Response& res) {
      // Compressed although nobody asked for it.
      res.set_header("Content-Encoding", "gzip");
      res.set_content(std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) + picture.substr(0, 100), "image/jpeg");
    });
    server.server().Get("/private.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/login.html");
    });
    server.server().Get("/login.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><form>password</form></html>", "text/html");
    });
    server.server().Get("/logo.svg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml");
    });
    // Each picture of /n/ is told apart by its whole address, host and query included.
    server.server().Get(R"(/n/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.set_content(NamedPicture(req.get_header_value("Host") + req.target), "image/jpeg");
    });
    server.Start();
  }
  ~PictureStoreTest() override { SetFreeSpaceQuery(nullptr); }

  static std::string NamedPicture(const std::string& host_and_target) {
    return AsJpeg("picture of " + host_and_target);
  }

  PageEntry PageOf(const CrawlTask& task, const std::string& page = "/page.html") {
    PageEntry entry;
    entry.url = server.Url(page);
    entry.root_url = task.RootUrl();
    return entry;
  }
  std::string Agent() {
    std::lock_guard lock(agent_mutex);
    return agent;
  }

  const std::string picture = PictureBytes(70000, 1);
  const std::string other = PictureBytes(1234, 7);
  std::atomic<int> hits{0};
  std::mutex agent_mutex;
  std::string agent;
  std::vector<int> ports;  // remote port of each picture request
  LocalHttpServer server;
};

// The category folder stays open between pictures, but a name that no longer leads to it is
// followed afresh: a folder removed meanwhile is made again, a link put in its place is refused.
TEST_F(PictureStoreTest, CategoryFolderChangedDuringTheRunIsLookedForAfresh) {
  CrawlTask& task = MakeTask(TaskOptions());
  const fs::path category = dir() / "task" / "其他";
  StorePicture(task, "t", server.Url("/img/1.png"), PageOf(task));
  ASSERT_TRUE(fs::exists(category / "_img_1.png"));

  fs::remove_all(category);
  StorePicture(task, "t", server.Url("/img/2.png"), PageOf(task));
  EXPECT_EQ(FilesUnder(dir() / "task"), std::vector<std::string>{"其他/_img_2.png"});

  const fs::path outside = dir() / "outside";
  fs::create_directory(outside);
  fs::rename(category, dir() / "moved");
  fs::create_directory_symlink(outside, category);
  StorePicture(task, "t", server.Url("/img/3.png"), PageOf(task));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(dir() / "moved" / "_img_3.png"));
  EXPECT_EQ(task.PicturesSaved(), 2);
  EXPECT_EQ(task.FailedSaves(), 1);
}

TEST_F(PictureStoreTest, SavesTheServedBytesIntoTheCategoryFolder) {
  const std::int32_t animals = AddMainKeyword("动物", 0);
  AddSubKeyword("猫", animals);
  CrawlTask& task = MakeTask(TaskOptions().Category(std::string("全部")));
  LoadKeywordList(task);
  const fs::path folder = dir() / "task";

  StorePicture(task, std::string("风景"), server.Url("/img/a b.png"), PageOf(task));
  StorePicture(task, std::string("猫咪图片"), server.Url("/img/b.gif"), PageOf(task, "/cats.html"));
  StorePicture(task, std::string("风景"), server.Url("/moved.png"), PageOf(task));  // followed to /img/moved.png

  // Folder and file names are UTF-8 on disk; the redirect keeps the name of the address found.
  EXPECT_EQ(FilesUnder(folder), (std::vector<std::string>{"其他/_img_a_b.png", "其他/_moved.png", "动物/_img_b.gif"}));
  EXPECT_EQ(ReadFile(folder / "其他" / "_img_a_b.png"), picture);
  EXPECT_EQ(ReadFile(folder / "动物" / "_img_b.gif"), other);
  EXPECT_EQ(Agent(), DefaultUserAgent());
  EXPECT_EQ(task.PicturesSaved(), 3);
  EXPECT_EQ(task.BytesSaved(), static_cast<std::int64_t>(2 * picture.size() + other.size()));
  EXPECT_EQ(host.task_list.Find(task.Id())->pictures, 3);
  EXPECT_NE(Panel().find("保存图片成功！"), std::string::npos);
  EXPECT_EQ(Panel().find("失败"), std::string::npos);

  // Each picture is recorded once, with the page it was found on.
  EXPECT_EQ(admin.QueryTextColumn("select ParentUrl from t_Picture where Picture = ? and RootUrl = ?",
                                  {server.Url("/img/b.gif"), task.RootUrl()}, "ParentUrl"),
            (std::vector<std::string>{server.Url("/cats.html")}));
}

TEST_F(PictureStoreTest, AnAddressIsDownloadedOncePerTask) {
  CrawlTask& first = MakeTask(TaskOptions());
  StorePicture(first, "t", server.Url("/img/x.png"), PageOf(first));
  StorePicture(first, "t", server.Url("/img/x.png"), PageOf(first, "/other.html"));
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(first.PicturesSaved(), 1);

  CrawlTask& second = MakeTask(TaskOptions().Root("http://second.test/").SaveFolder((dir() / "second").string()));
  StorePicture(second, "t", server.Url("/img/x.png"), PageOf(second));
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(ReadFile(dir() / "second" / "其他" / "_img_x.png"), picture);

  // Quotes in either address: nothing recorded, nothing fetched.
  StorePicture(second, "t", server.Url("/img/it's.png"), PageOf(second));
  EXPECT_EQ(hits, 2);
  EXPECT_TRUE(admin.QueryIntColumn("select ID from t_Picture where Picture = ?", {server.Url("/img/it's.png")}, "ID")
                  .empty());
}

TEST_F(PictureStoreTest, AnswersThatAreNoPictureAreFailedDownloads) {
  struct Case {
    const char* path;
    bool modern;
    bool saved;
  } cases[] = {
      {"/soft404.jpg", false, false},  // "not found" answered with 200
      {"/api.png", false, false},
      {"/packed.jpg", false, false},
      {"/private.jpg", false, false},  // a login page behind a redirect
      {"/logo.svg", false, false},
      {"/logo.svg", true, true},       // SVG is a picture for a task that takes modern ones
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path folder = dir() / ("case" + std::to_string(n));
    CrawlTask& task = MakeTask(
        TaskOptions().Root("http://case" + std::to_string(n++) + ".test/").SaveFolder(folder.string()).Modern(c.modern));
    host.log_panel.SetText("");
    StorePicture(task, "t", server.Url(c.path), PageOf(task));
    EXPECT_EQ(task.PicturesSaved(), c.saved ? 1 : 0);
    EXPECT_EQ(FilesUnder(folder).size(), c.saved ? 1u : 0u);
    EXPECT_EQ(task.FailedPictureFetches(), c.saved ? 0 : 1);
    EXPECT_EQ(Panel().find("图片下载失败！（不是图片） " + server.Url(c.path)) != std::string::npos, !c.saved)
        << Panel();
  }
}

// The capacity is a limit: a picture is kept only while it fits in what is left of it. The one
// that would pass it is ended (by its declared length at its first block, without one once its
// bytes pass it), counted as stopped by the capacity and not as a failure, and nothing more is
// begun.
TEST_F(PictureStoreTest, TheCapacityIsALimit) {
  const auto size = static_cast<std::int64_t>(picture.size());
  CrawlTask& task = MakeTask(TaskOptions().Capacity(3 * size + 1000));
  for (int i = 0; i < 10; ++i) StorePicture(task, "t", server.Url("/img/" + std::to_string(i) + ".png"), PageOf(task));
  EXPECT_EQ(task.PicturesSaved(), 3);
  EXPECT_EQ(hits, 4);  // the fourth was asked for and ended; the rest never begun
  EXPECT_EQ(task.BytesSaved(), 3 * size);
  EXPECT_EQ(FilesUnder(dir() / "task").size(), 3u);
  EXPECT_TRUE(task.CapacityReached());
  EXPECT_EQ(task.StoppedByCapacity(), 7);
  EXPECT_EQ(task.FailedPictureFetches() + task.FailedSaves(), 0);

  // 101 MiB without a declared length: read only up to the capacity.
  CrawlTask& streamed = MakeTask(TaskOptions().Root("http://streamed.test/").Capacity(3 << 20));
  StorePicture(streamed, "t", server.Url("/big-stream.png"), PageOf(streamed));
  EXPECT_EQ(streamed.PicturesSaved(), 0);
  EXPECT_EQ(streamed.BytesSaved(), 0);
  EXPECT_TRUE(streamed.CapacityReached());
  EXPECT_EQ(FilesUnder(dir() / "task").size(), 3u);
  // 101 MiB declared: given up at its first block, and no failure of its server.
  server.server().Get("/big-declared.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(101u << 20, "image/png", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      static const std::string block = AsJpeg(std::string((1 << 20) - 4, 'x'));
      return sink.write(block.data(), std::min<std::size_t>(length, block.size() - offset % block.size()));
    });
  });
  CrawlTask& declared = MakeTask(TaskOptions().Root("http://declared.test/").Capacity(1 << 20));
  host.log_panel.SetText("");
  StorePicture(declared, "t", server.Url("/big-declared.png"), PageOf(declared));
  EXPECT_EQ(declared.PicturesSaved(), 0);
  EXPECT_EQ(declared.BytesSaved(), 0);
  EXPECT_TRUE(declared.CapacityReached());
  EXPECT_EQ(declared.StoppedByCapacity(), 1);
  EXPECT_EQ(declared.FailedPictureFetches(), 0);
  EXPECT_EQ(Panel().find("失败"), std::string::npos);
  EXPECT_NE(Panel().find("数据抓取容量已满，图片未保存 " + server.Url("/big-declared.png")), std::string::npos)
      << Panel();
}

// Two addresses never share a file, and a second run into the same folder finds every picture
// under the name it had: nothing is fetched again.
TEST_F(PictureStoreTest, EveryAddressHasItsOwnFileInEveryRun) {
  const std::string port = std::to_string(server.port());
  const std::string local = "http://127.0.0.1:" + port;
  const std::string long_query = "/n/signed.jpg?token=" + std::string(300, 'k');
  const std::vector<std::string> addresses = {
      local + "/n/a_b.jpg",     local + "/n/a/b.jpg",
      local + "/n/q.jpg?x=1",   local + "/n/q_x=1.jpg",
      local + "/n/same.jpg",    "http://localhost:" + port + "/n/same.jpg",
      local + long_query,
  };
  const fs::path folder = dir() / "task" / "其他";
  for (const char* root : {"http://first.test/", "http://second.test/"}) {
    SCOPED_TRACE(root);
    CrawlTask& task = MakeTask(TaskOptions().Root(root));
    for (const std::string& address : addresses) StorePicture(task, "t", address, PageOf(task));
    ASSERT_EQ(FilesUnder(dir() / "task").size(), addresses.size());
    std::set<std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_LE(entry.path().filename().string().size(), 255u);
      EXPECT_EQ(entry.path().extension(), ".jpg");
      contents.insert(ReadFile(entry.path()));
    }
    std::set<std::string> served;
    for (const std::string& address : addresses) {
      const std::string host_and_target = address.substr(address.find("//") + 2);
      served.insert(NamedPicture(host_and_target));
    }
    EXPECT_EQ(contents, served);
    EXPECT_EQ(hits, static_cast<int>(addresses.size()));  // the second run fetched nothing
    EXPECT_EQ(task.PicturesSaved() + task.AlreadySaved(), static_cast<int>(addresses.size()));
  }
  // The first address of each pair keeps the plain name.
  EXPECT_EQ(ReadFile(folder / "_n_a_b.jpg"), NamedPicture("127.0.0.1:" + port + "/n/a_b.jpg"));
  EXPECT_EQ(ReadFile(folder / "_n_q_x=1.jpg"), NamedPicture("127.0.0.1:" + port + "/n/q.jpg?x=1"));
}

// A name longer than a file name may be is shortened on a character's start, keeping the suffix
// of its address and its extension.
TEST_F(PictureStoreTest, ALongNameIsShortenedWithinACharacter) {
  CrawlTask& task = MakeTask(TaskOptions());
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "图";  // 300 bytes on disk
  StorePicture(task, "t", server.Url("/n/") + std::string(long_name) + ".jpg", PageOf(task));
  const std::vector<std::string> files = FilesUnder(dir() / "task");
  ASSERT_EQ(files.size(), 1u);
  const std::string name = fs::path(files[0]).filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.rfind("_n_图图", 0), 0u) << name;
  EXPECT_THAT(name, ::testing::MatchesRegex(R"(.*\~[0-9a-f]{6}\.jpg)"));
  EXPECT_TRUE(IsUtf8(name));  // whole characters only
}

// A picture is asked for once a run (with its transfer's retries), however many pages name it.
// One its server failed is not kept as seen: the next run asks for it again, and one that comes
// then is no loss any more.
TEST_F(PictureStoreTest, APictureIsAskedForOnceARunAndAFailedOneAgainInTheNextRun) {
  std::atomic<int> flaky_requests{0}, missing_requests{0};
  server.server().Get("/flaky.png", [&](const httplib::Request&, httplib::Response& res) {
    if (flaky_requests++ == 0) {
      res.status = 503;
      return;
    }
    res.set_content(picture, "image/png");
  });
  server.server().Get("/gone.png", [&](const httplib::Request&, httplib::Response& res) {
    ++missing_requests;
    res.status = 404;
  });
  CrawlTask& task = MakeTask(TaskOptions());
  for (int page = 0; page < 3; ++page)
    StorePicture(task, "t", server.Url("/flaky.png"), PageOf(task, "/" + std::to_string(page) + ".html"));
  EXPECT_EQ(flaky_requests, 1);
  EXPECT_EQ(task.PicturesSaved(), 0);
  for (int page = 0; page < 5; ++page)
    StorePicture(task, "t", server.Url("/gone.png"), PageOf(task, "/p" + std::to_string(page) + ".html"));
  EXPECT_EQ(missing_requests, 1);
  EXPECT_EQ(task.FailedPictureFetches(), 2);

  CrawlTask& next_run = MakeTask(TaskOptions());
  StorePicture(next_run, "t", server.Url("/flaky.png"), PageOf(next_run, "/0.html"));
  StorePicture(next_run, "t", server.Url("/flaky.png"), PageOf(next_run, "/1.html"));
  EXPECT_EQ(flaky_requests, 2);
  EXPECT_EQ(next_run.PicturesSaved(), 1);
  EXPECT_EQ(next_run.FailedPictureFetches(), 0);
}

// A task's pictures go over the connection its last picture left open; a picture that fails in
// between does not spoil the kept handle.
TEST_F(PictureStoreTest, PicturesOfATaskReuseTheirConnection) {
  CrawlTask& task = MakeTask(TaskOptions());
  StorePicture(task, "t", server.Url("/img/k1.png"), PageOf(task));
  StorePicture(task, "t", server.Url("/img/k2.png"), PageOf(task));
  StorePicture(task, "t", "http://" + DeadLocalAddress() + "/img/k3.png", PageOf(task));
  StorePicture(task, "t", server.Url("/img/k4.png"), PageOf(task));
  EXPECT_EQ(task.PicturesSaved(), 3);
  EXPECT_EQ(FilesUnder(dir() / "task"),
            (std::vector<std::string>{"其他/_img_k1.png", "其他/_img_k2.png", "其他/_img_k4.png"}));
  EXPECT_EQ(Agent(), DefaultUserAgent());
  std::lock_guard lock(agent_mutex);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
}

TEST_F(PictureStoreTest, FailedPicturesLeaveNoFileAndSayWhy) {
  struct Case {
    std::string address;
    const char* said;  // UTF-8 panel text, or nullptr for a silent drop
  } cases[] = {
      {server.Url("/missing.png"), "图片下载失败！"},
      {"http://" + DeadLocalAddress() + "/a.png", "图片下载失败！"},
      {"file:///etc/hostname", "图片下载失败！"},
      {server.Url("/to-file.png"), "图片下载失败！"},
      {server.Url("/huge-declared.png"), "图片下载失败！"},
      {server.Url("/ab"), nullptr},  // "_ab" is too short a name: downloaded, then dropped
      {server.BaseUrl(), "图片下载失败！"},  // "/" answers 404
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const fs::path folder = dir() / ("case" + std::to_string(n));
    CrawlTask& task = MakeTask(TaskOptions().Root("http://case" + std::to_string(n++) + ".test/").SaveFolder(folder.string()));
    host.log_panel.SetText("");
    StorePicture(task, "t", c.address, PageOf(task));
    EXPECT_TRUE(FilesUnder(folder).empty());
    EXPECT_EQ(task.PicturesSaved(), 0);
    const std::string panel = Panel();
    for (const std::string text : {"图片下载失败！", "图片保存失败！"})
      EXPECT_EQ(panel.find(text) != std::string::npos, c.said != nullptr && text == c.said) << text;
  }
  EXPECT_EQ(hits, 1);  // only /ab was read
}

TEST_F(PictureStoreTest, BodiesPastTheSizeLimitAreFailedDownloads) {
  // 300 MiB streamed without a declared length: reading stops at 256 MiB (a few seconds).
  CrawlTask& task = MakeTask(TaskOptions());
  PictureFile data;
  EXPECT_FALSE(DownloadPicture(task, server.Url("/huge-stream.png"), data));
  EXPECT_EQ(data.DiskBytes(), 0);
  EXPECT_NE(Panel().find("图片下载失败！"), std::string::npos);
}

TEST_F(PictureStoreTest, AStalledServerFailsWithinSeconds) {
  SilentLocalServer silent;
  CrawlTask& task = MakeTask(TaskOptions());
  const auto started = std::chrono::steady_clock::now();
  PictureFile data;
  EXPECT_FALSE(DownloadPicture(task, silent.BaseUrl() + "/a.png", data));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(PictureStoreTest, StoppingTheTaskEndsADownloadUnderWay) {
  // A picture that trickles in one byte every 100 ms would take minutes.
  server.server().Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset > 5000) return false;
      if (offset == 0) return sink.write("\xFF\xD8\xFF\xE0", 4);  // a picture's start, then a trickle
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return sink.write("x", 1);
    });
  });
  CrawlTask& task = MakeTask(TaskOptions());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    task.Stop();
  });
  const auto started = std::chrono::steady_clock::now();
  PictureFile data;
  EXPECT_FALSE(DownloadPicture(task, server.Url("/slow.png"), data));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(Panel().find("图片下载失败！"), std::string::npos);  // a stop says nothing
}

// A picture in place under the picture's name is the one an earlier run saved: it is neither
// replaced nor fetched again, and it is no failure. A file there that is no picture is fetched
// again and replaced, and the log names it.
TEST_F(PictureStoreTest, AnExistingPictureIsNeverReplaced) {
  CrawlTask& task = MakeTask(TaskOptions());
  fs::create_directories(dir() / "task" / "其他");
  const std::string older = PictureBytes(300, 2);
  std::ofstream(dir() / "task" / "其他" / "_img_x.png") << older;
  StorePicture(task, "t", server.Url("/img/x.png"), PageOf(task));
  EXPECT_EQ(ReadFile(dir() / "task" / "其他" / "_img_x.png"), older);
  EXPECT_EQ(task.PicturesSaved(), 0);
  EXPECT_EQ(task.AlreadySaved(), 1);
  EXPECT_EQ(task.FailedSaves(), 0);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(Panel().find("失败"), std::string::npos);
  EXPECT_EQ(FilesUnder(dir() / "task").size(), 1u);

  std::ofstream(dir() / "task" / "其他" / "_img_z.png") << "7 bytes";
  StorePicture(task, "t", server.Url("/img/z.png"), PageOf(task));
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(ReadFile(dir() / "task" / "其他" / "_img_z.png"), picture);
  EXPECT_EQ(task.PicturesSaved(), 1);
  EXPECT_EQ(task.AlreadySaved(), 1);
  const std::string said = "原有文件不是图片，已重新下载并替换：" + (dir() / "task").string() + "/其他/_img_z.png";
  EXPECT_NE(Panel().find(said), std::string::npos) << Panel();
  FlushLogFile();
  EXPECT_NE(ReadFile(dir() / "log.log").find(said), std::string::npos);

  // Something else than a file under the name cannot be written over: a failed save, not fetched.
  fs::create_directories(dir() / "task" / "其他" / "_img_y.png");
  StorePicture(task, "t", server.Url("/img/y.png"), PageOf(task));
  EXPECT_EQ(task.FailedSaves(), 1);
  EXPECT_EQ(hits, 1);
}

// A picture that fills the capacity exactly is kept; one byte more and it is not.
TEST_F(PictureStoreTest, APictureLargerThanTheCapacityIsDroppedUncounted) {
  const auto size = static_cast<std::int64_t>(picture.size());
  CrawlTask& small = MakeTask(TaskOptions().Capacity(size - 1));
  StorePicture(small, "t", server.Url("/img/x.png"), PageOf(small));
  EXPECT_EQ(small.BytesSaved(), 0);
  EXPECT_EQ(small.PicturesSaved(), 0);
  EXPECT_TRUE(small.CapacityReached());
  EXPECT_TRUE(FilesUnder(dir() / "task").empty());

  CrawlTask& exact = MakeTask(TaskOptions().Root("http://exact.test/").Capacity(size));
  StorePicture(exact, "t", server.Url("/img/x.png"), PageOf(exact));
  EXPECT_EQ(exact.PicturesSaved(), 1);
  EXPECT_EQ(host.task_list.Find(exact.Id())->pictures, 1);
  EXPECT_TRUE(exact.CapacityReached());
}

TEST_F(PictureStoreTest, LowDiskSpaceStopsTheTaskWithItsMessage) {
  SetFreeSpaceQuery([](const fs::path&) { return FreeSpace{1000, 1000}; });
  CrawlTask& task = MakeTask(TaskOptions());
  StorePicture(task, "t", server.Url("/img/x.png"), PageOf(task));
  EXPECT_TRUE(task.Stopped());
  EXPECT_EQ(host.task_list.Find(task.Id())->status, TaskStatus::kStopped);
  EXPECT_TRUE(FilesUnder(dir() / "task").empty());

  // Space the caller may not use counts too: the write itself refuses and stops the task.
  SetFreeSpaceQuery([](const fs::path&) { return FreeSpace{INT64_MAX, 500}; });
  CrawlTask& second = MakeTask(TaskOptions().Root("http://second.test/"));
  StorePicture(second, "t", server.Url("/img/y.png"), PageOf(second));
  EXPECT_TRUE(second.Stopped());
  EXPECT_EQ(second.PicturesSaved(), 0);

  host.Shutdown();  // the messages are shown on threads of their own
  EXPECT_THAT(messages.Messages(),
              ::testing::UnorderedElementsAre("磁盘空间不足(剩余空间：1000， 末次保存图片大小：70000)",
                                              "磁盘空间不足(剩余空间：500， 末次保存图片大小：70000)"));
}

TEST_F(PictureStoreTest, ARelativeSaveFolderIsMeasuredOnTheWorkingDirectory) {
  std::mutex mutex;
  std::vector<fs::path> asked;
  SetFreeSpaceQuery([&](const fs::path& folder) {
    std::lock_guard lock(mutex);
    asked.push_back(folder);
    return FreeSpace{1LL << 40, 1LL << 40};
  });
  CrawlTask& task = MakeTask(TaskOptions().SaveFolder("./rel"));
  StorePicture(task, "t", server.Url("/img/x.png"), PageOf(task));
  EXPECT_EQ(ReadFile(dir() / "rel" / "其他" / "_img_x.png"), picture);
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<fs::path>{fs::current_path(), fs::path("./rel/其他")}));
}

TEST_F(PictureStoreTest, APictureLargerThanAnAmpleFreeSpaceIsDroppedQuietly) {
  // More than 100 MiB free is not low: the picture that does not fit is dropped, the task goes on.
  SetFreeSpaceQuery([](const fs::path&) { return FreeSpace{kLowSpaceStopBytes + 1, kLowSpaceStopBytes + 1}; });
  CrawlTask& task = MakeTask(TaskOptions());
  StorePicture(task, "t", server.Url("/big-stream.png"), PageOf(task));
  EXPECT_FALSE(task.Stopped());
  EXPECT_EQ(task.PicturesSaved(), 0);
  EXPECT_EQ(task.BytesSaved(), 101LL << 20);
  EXPECT_TRUE(FilesUnder(dir() / "task").empty());
  host.Shutdown();
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(PictureStoreTest, AFailedWriteLeavesNoPartialFile) {
  CrawlTask& task = MakeTask(TaskOptions());
  // Files may grow to 4096 bytes: the 70,000-byte picture fails part-way through its write.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = SavePicture(task, "t", server.Url("/img/x.png"));
  setrlimit(RLIMIT_FSIZE, &previous);

  EXPECT_FALSE(saved);
  EXPECT_EQ(task.PicturesSaved(), 0);
  EXPECT_TRUE(FilesUnder(dir() / "task").empty());  // neither the picture nor its temporary file
  EXPECT_NE(Panel().find("图片保存失败！"), std::string::npos);

  // A task folder that cannot hold folders (its path is a regular file) fails the same way.
  std::ofstream(dir() / "plain-file") << "x";
  CrawlTask& blocked = MakeTask(TaskOptions().Root("http://blocked.test/").SaveFolder((dir() / "blocked").string()));
  blocked.Pictures().save_folder = (dir() / "plain-file").string();
  blocked.Pictures().folder_path = blocked.Pictures().save_folder;
  EXPECT_FALSE(SavePicture(blocked, "t", server.Url("/img/x.png")));
  EXPECT_EQ(ReadFile(dir() / "plain-file"), "x");
}

TEST_F(PictureStoreTest, FailedPicturesWalkTheProxyPoolButNeverLoopOnOneProxy) {
  LocalProxy proxy;
  const std::string dead = DeadLocalAddress();

  // A dead proxy first: the picture is fetched through the next one of the pool.
  CrawlTask& pooled = MakeTask(TaskOptions().Proxy(dead));
  pooled.Proxies().SetPool({dead, proxy.Address()});
  StorePicture(pooled, "t", server.Url("/img/x.png"), PageOf(pooled));
  EXPECT_EQ(pooled.PicturesSaved(), 1) << Panel();
  EXPECT_EQ(pooled.CurrentProxy(), proxy.Address());
  // The dead proxy was left behind inside the download: the picture itself never failed.
  EXPECT_EQ(Panel().find("图片下载失败！"), std::string::npos);

  // One typed-in proxy and a picture that cannot be saved: one attempt, not an endless loop.
  CrawlTask& single = MakeTask(
      TaskOptions().Root("http://single.test/").SaveFolder((dir() / "single").string()).Proxy(proxy.Address()));
  auto done = std::async(std::launch::async,
                         [&] { StorePicture(single, "t", server.Url("/missing.png"), PageOf(single)); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    single.Stop();
    ADD_FAILURE() << "the store kept retrying";
  }
  done.wait();
  EXPECT_EQ(single.PicturesSaved(), 0);
}

}  // namespace
}  // namespace vantrel::testing
