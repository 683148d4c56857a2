// A task started from an address crawls a small local site end to end: pages at depths 1 to 4,
// relative and root-relative links, an off-site link, pictures shared between pages, a GBK page
// and a UTF-8 page. Also the ends of a run: capacity, run time, a start page that stops
// answering, a save folder that cannot be made, and the limit of five running tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>

#include "support/local_http.h"
#include "app/task_host.h"
#include "app/task_start.h"
#include "support/host_fixture.h"
#include "text/encoding.h"

namespace vantrel::testing {
namespace {

// The site: "/" (GBK, depth 1) links a.html (relative) and /b.html (root-relative) and an
// off-site page; a.html (UTF-8 with a meta line, depth 2) links c.html; b.html links /a.html;
// c.html (depth 3) links d.html (depth 4). Pictures: shared.png on "/", a.html and b.html, one
// of its own on every page, and a relative one on "/". Like most web servers, it merges
// repeated slashes in a path. "a.html" on "/" and "/a.html" on b.html are one address.
void ServeSite(httplib::Server& server) {
  auto content = std::make_shared<std::map<std::string, std::pair<std::string, std::string>>>();
  auto& site = *content;
  site["/"] = {std::string("<html><head><title>图片首页</title></head><body>") +
                   "<a href=\"a.html\">a</a> <a href=\"/b.html\">b</a> <a href=\"http://off.example/x.html\">x</a>"
                   "<img src=\"/img/p1.jpg\"> <img src=\"/img/shared.png\"> <img src=\"img/p0.png\"></body></html>",
               "text/html; charset=gbk"};
  site["/a.html"] = {"<html><head>\n<meta charset=\"utf-8\">\n<title>子页面</title></head><body>\n"
                     "<a href=\"c.html\">c</a> <img src=\"/img/p2.gif\"> <img src=\"/img/shared.png\">\n</body></html>",
                     "text/html; charset=utf-8"};
  site["/b.html"] = {"<html><head><title>b</title></head><body><a href=\"/a.html\">a</a><img src=\"/img/p3.png\"><img src=\"/img/shared.png\"></body></html>",
                     "text/html"};
  site["/c.html"] = {"<html><head><title>c</title></head><body><a href=\"d.html\">d</a><img src=\"/img/p4.jpg\"></body></html>",
                     "text/html"};
  site["/d.html"] = {"<html><head><title>d</title></head><body><img src=\"/img/p5.jpg\"></body></html>", "text/html"};
  for (const char* name : {"p0.png", "p1.jpg", "p2.gif", "p3.png", "p4.jpg", "p5.jpg", "shared.png"})
    site[std::string("/img/") + name] = {AsJpeg(std::string("picture bytes of ") + name), "image/jpeg"};
  server.Get(R"(/.*)", [content](const httplib::Request& req, httplib::Response& res) {
    std::string path;
    for (char c : req.path)
      if (c != '/' || path.empty() || path.back() != '/') path += c;
    // One picture takes a while, so the row is seen in "正在获取" however fast the rest is.
    if (path == "/img/p1.jpg") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto it = content->find(path);
    if (it == content->end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second.first, it->second.second);
  });
}

class TaskRunTest : public HostFixture {
 protected:
  ~TaskRunTest() override { host.Shutdown(); }

  // Adds a task through the start button; true when it was added.
  bool Add(const std::string& address) {
    std::string box = address;
    return OnStartButton(host, box);
  }

  // The task folder of a start address on this site.
  std::filesystem::path TaskFolder(const LocalHttpServer& server) const {
    return std::filesystem::path(SaveFolder()) / ("127.0.0.1_" + std::to_string(server.port()) + "_");
  }

  // Records every status the row passes through, until the row shows `last`.
  std::vector<std::string> WatchStatuses(const std::string& url, const std::string& last) {
    std::vector<std::string> seen;
    WaitFor([&] {
      const std::string status = StatusOf(url);
      if (seen.empty() || seen.back() != status) seen.push_back(status);
      return status == last && Idle();
    });
    return seen;
  }
};

TEST_F(TaskRunTest, CrawlsTheSiteToEachDepth) {
  LocalHttpServer server(ServeSite);
  const std::string root = server.Url("/");
  const std::string img = server.Url("/img/");
  struct Case {
    int depth;
    std::set<std::string> files;
    std::set<std::string> urls;      // Url|ParentUrl|Depth
    std::set<std::string> pictures;  // Picture|ParentUrl
  };
  const std::string a = server.Url("/a.html");
  const std::string b = server.Url("/b.html");
  const std::set<std::string> files1 = {"其他/_img_p1.jpg", "其他/_img_shared.png", "其他/_img_p0.png"};
  const std::set<std::string> urls1 = {root + "||1"};
  const std::set<std::string> pictures1 = {img + "p1.jpg|" + root, img + "shared.png|" + root,
                                           img + "p0.png|" + root};
  auto with = [](std::set<std::string> set, const std::set<std::string>& more) {
    set.insert(more.begin(), more.end());
    return set;
  };
  const std::set<std::string> files2 = with(files1, {"其他/_img_p2.gif", "其他/_img_p3.png"});
  const std::set<std::string> urls2 = with(urls1, {a + "|" + root + "|2", b + "|" + root + "|2"});
  const std::set<std::string> pictures2 = with(pictures1, {img + "p2.gif|" + a, img + "p3.png|" + b});
  const std::vector<Case> cases = {
      {1, files1, urls1, pictures1},
      {2, files2, urls2, pictures2},
      {3, with(files2, {"其他/_img_p4.jpg"}),
       with(urls2, {server.Url("/c.html|") + a + "|3"}),
       with(pictures2, {img + "p4.jpg|" + server.Url("/c.html")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    host.settings.depth = c.depth;
    // The run slots are held until the row has been seen waiting: the run begins from the page
    // fetched when the task was added, so it may otherwise start before the first look.
    for (int i = 0; i < kMaxRunningTasks; ++i) host.run_slots.Take();
    ASSERT_TRUE(Add(root));
    EXPECT_EQ(std::string(EntryOf(root).value_or(TaskEntry{}).title), "图片首页");
    std::vector<std::string> statuses = {StatusOf(root)};
    for (int i = 0; i < kMaxRunningTasks; ++i) host.run_slots.Give();
    for (const std::string& status : WatchStatuses(root, "获取完成"))
      if (status != statuses.back()) statuses.push_back(status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"正在等待", "正在获取", "获取完成"}));
    EXPECT_EQ(FilesUnder(TaskFolder(server)), c.files);
    EXPECT_EQ(EntryOf(root).value_or(TaskEntry{}).pictures, static_cast<std::int32_t>(c.files.size()));
    EXPECT_EQ(TableRows("select Url, ParentUrl, Depth from t_Url", {"Url", "ParentUrl", "Depth"}), c.urls);
    EXPECT_EQ(TableRows("select Picture, ParentUrl from t_Picture", {"Picture", "ParentUrl"}), c.pictures);
    std::ifstream saved(TaskFolder(server) / "其他" / "_img_p1.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), AsJpeg("picture bytes of p1.jpg"));
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_EQ(host.run_slots.Free(), 5);

    // Next depth from a clean start: the row, the rows of the database and the files go.
    host.task_list.Remove(host.task_list.FindByUrl(root));
    ASSERT_TRUE(admin.Execute("delete from t_Url"));
    ASSERT_TRUE(admin.Execute("delete from t_Picture"));
    std::filesystem::remove_all(TaskFolder(server));
  }
  // The end is news; the analysis is a step, in the log file only.
  const std::string panel = Panel();
  EXPECT_EQ(panel.find("开始分析网址源码..."), std::string::npos);
  EXPECT_NE(ReadFile("log.log").find("]开始分析网址源码...\r\n"), std::string::npos);
  EXPECT_NE(panel.find("结束任务"), std::string::npos);
}

// A window's task keeps the index of its pictures in its own folder, one line per picture saved,
// and a second task into the same folder adds to it.
TEST_F(TaskRunTest, TheIndexOfAWindowsTaskIsKeptInItsFolder) {
  LocalHttpServer server(ServeSite);
  const std::string root = server.Url("/");
  host.settings.depth = 1;
  host.settings.picture_rules.index_in_task_folder = true;
  const std::filesystem::path index = TaskFolder(server) / "index.jsonl";
  auto lines = [&index] {
    const std::string text = ReadFile(index);
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(Add(root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "获取完成" && Idle(); }));
  EXPECT_EQ(lines(), 3);
  EXPECT_NE(ReadFile(index).find("\"file\":\"其他/_img_p1.jpg\""), std::string::npos) << ReadFile(index);
  // A second run into the same folder, its pictures gone meanwhile, adds its own lines.
  host.task_list.Remove(host.task_list.FindByUrl(root));
  ASSERT_TRUE(admin.Execute("delete from t_Url"));
  ASSERT_TRUE(admin.Execute("delete from t_Picture"));
  std::filesystem::remove_all(TaskFolder(server) / "其他");
  ASSERT_TRUE(Add(root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "获取完成" && Idle(); }));
  EXPECT_EQ(lines(), 6);
}

TEST_F(TaskRunTest, CapacityReachedEndsTheRunInAStateOfItsOwn) {
  LocalHttpServer server(ServeSite);
  const std::string root = server.Url("/");
  host.settings.depth = 3;
  host.settings.capacity = 1;  // the first picture fills it
  ASSERT_TRUE(Add(root));
  EXPECT_EQ(WatchStatuses(root, "容量已满").back(), "容量已满");
  EXPECT_TRUE(WaitFor([&] { return messages.Messages().size() == 1; }));
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"数据抓取容量已满！"});
  EXPECT_EQ(host.run_slots.Free(), 5);
}

TEST_F(TaskRunTest, RunTimeOverStopsTheTask) {
  std::atomic<std::int64_t> now{1'000'000};
  host.SetClock([&now] { return now.load(); });
  host.settings.depth = 4;
  host.settings.end_offset = 60;
  // The end time passes while the first sub-page is being fetched.
  LocalHttpServer slow([&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>t</title><a href=\"/a.html\">a</a></html>", "text/html");
    });
    s.Get("/a.html", [&](const httplib::Request&, httplib::Response& res) {
      now.store(1'000'060);
      res.set_content("<html><a href=\"/b.html\">b</a></html>", "text/html");
    });
  });
  const std::string slow_root = slow.Url("/");
  ASSERT_TRUE(Add(slow_root));
  EXPECT_EQ(WatchStatuses(slow_root, "时间已到").back(), "时间已到");
  EXPECT_TRUE(WaitFor([&] { return messages.Messages().size() == 1; }));
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"任务执行时间已到"});
}

// A run that came to its end says whether it kept everything: pictures its server did not give
// make it partial, pictures this machine could not keep (and none kept) make it failed, with why.
TEST_F(TaskRunTest, EndStatusTellsWhatTheRunLost) {
  std::atomic<bool> pictures_missing{false};
  LocalHttpServer server([&](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><title>t</title><img src=\"/1.jpg\"><img src=\"/2.jpg\"><img src=\"/3.jpg\"></html>",
                      "text/html");
    });
    s.Get(R"(/\d\.jpg)", [&](const httplib::Request& req, httplib::Response& res) {
      if (pictures_missing.load()) {
        res.status = 404;
        return;
      }
      res.set_content(AsJpeg("picture " + req.path), "image/jpeg");
    });
  });
  const std::string root = server.Url("/");
  const std::filesystem::path folder =
      std::filesystem::path(SaveFolder()) / ("127.0.0.1_" + std::to_string(server.port()) + "_");
  struct Case {
    const char* name;
    bool missing;         // the server answers 404 for every picture
    bool category_taken;  // a plain file holds the name of the category folder
    const char* status;
    TaskLossCounts losses;
    bool note;  // the entry says why the run failed
  };
  const Case cases[] = {
      {"everything kept", false, false, "获取完成", {}, false},
      {"pictures not given", true, false, "部分失败", {0, 0, 0, 3}, false},
      {"pictures not kept", false, true, "获取失败", {3, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pictures_missing.store(c.missing);
    std::filesystem::remove_all(folder);
    if (c.category_taken) {
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "其他") << "not a folder";
    }
    ASSERT_TRUE(Add(root));
    ASSERT_TRUE(WaitFor([&] { return IsEndStatus(EntryOf(root).value_or(TaskEntry{}).status) && Idle(); }));
    const TaskEntry entry = EntryOf(root).value_or(TaskEntry{});
    EXPECT_EQ(StatusOf(root), c.status);
    EXPECT_EQ(entry.losses, c.losses);
    if (c.note) {
      EXPECT_NE(entry.end_note.find("图片保存失败 3 张"), std::string::npos) << entry.end_note;
      EXPECT_NE(entry.end_note.find(folder.string()), std::string::npos) << entry.end_note;
    } else {
      EXPECT_EQ(entry.end_note, "");
    }
    host.task_list.Remove(host.task_list.FindByUrl(root));
    ASSERT_TRUE(admin.Execute("delete from t_Url"));
    ASSERT_TRUE(admin.Execute("delete from t_Picture"));
  }
}

TEST_F(TaskRunTest, StartPageThatStopsAnsweringEndsTheTaskAndFreesItsSlot) {
  auto server = std::make_unique<LocalHttpServer>(ServeSite);
  const std::string root = server->Url("/");
  for (int i = 0; i < 5; ++i) host.run_slots.Take();  // the task must wait for its run
  ASSERT_TRUE(Add(root));
  // The run fetches the page itself when its record carries none.
  host.waiting_queue.Walk([](TaskParams& record, bool&) {
    record.start_page.clear();
    return false;
  });
  server.reset();
  for (int i = 0; i < 5; ++i) host.run_slots.Give();
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  // The message names the page and why it failed.
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"获取源码失败！（无法连接） " + root});
  EXPECT_NE(Panel().find("任务结束！"), std::string::npos);
  EXPECT_EQ(StatusOf(root), "正在等待");
  EXPECT_EQ(host.run_slots.Free(), 5);
}

// A save folder that is missing is made with its parents before the task is added; one that
// cannot be made (a file stands in its path) refuses the task with the folder and the reason.
TEST_F(TaskRunTest, MissingSaveFolderIsMadeAndOneThatCannotBeMadeRefusesTheTask) {
  LocalHttpServer server(ServeSite);
  const std::string root = server.Url("/");
  const std::string missing = (dir_.path() / "no" / "such").string();
  host.settings.save_folder = missing;
  host.settings.depth = 1;
  ASSERT_TRUE(Add(root));
  EXPECT_EQ(WatchStatuses(root, "获取完成").back(), "获取完成");
  const std::filesystem::path folder = std::filesystem::path(missing) / ("127.0.0.1_" + std::to_string(server.port()) + "_");
  EXPECT_EQ(ReadFile(folder / "其他" / "_img_p1.jpg"), AsJpeg("picture bytes of p1.jpg"));
  EXPECT_TRUE(messages.Messages().empty()) << ::testing::PrintToString(messages.Messages());

  std::ofstream(dir_.path() / "file") << "x";
  const std::string blocked = (dir_.path() / "file" / "pictures").string();
  host.settings.save_folder = blocked;
  const int rows = host.task_list.Count();
  EXPECT_FALSE(Add(server.Url("/a.html")));
  EXPECT_EQ(host.task_list.Count(), rows);
  EXPECT_EQ(messages.Messages(),
            std::vector<std::string>{"创建保存图片的文件夹失败:" + blocked + "（路径中有同名的文件，不是文件夹）"});
}

TEST_F(TaskRunTest, NeverMoreThanFiveTasksRunAtOnce) {
  // Six sites whose one sub-page holds its worker for a while, so the runs overlap.
  std::vector<std::unique_ptr<LocalHttpServer>> sites;
  std::atomic<bool> release{false};
  for (int i = 0; i < 6; ++i) {
    sites.push_back(std::make_unique<LocalHttpServer>([&](httplib::Server& s) {
      s.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><title>t</title><a href=\"/held.html\">h</a></html>", "text/html");
      });
      s.Get("/held.html", [&release](const httplib::Request&, httplib::Response& res) {
        for (int n = 0; n < 2000 && !release.load(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        res.set_content("<html></html>", "text/html");
      });
    }));
  }
  for (auto& site : sites) ASSERT_TRUE(Add(site->Url("/")));
  ASSERT_TRUE(WaitFor([&] { return host.task_list.CountStatus(TaskStatus::kRunning) == 5; }));
  int most = 0;
  for (int n = 0; n < 100; ++n) {
    most = std::max(most, host.task_list.CountStatus(TaskStatus::kRunning));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(most, 5);
  EXPECT_EQ(StatusOf(sites[5]->Url("/")), "正在等待");
  EXPECT_EQ(host.run_slots.Free(), 0);
  release.store(true);
  ASSERT_TRUE(WaitFor([&] { return host.task_list.CountStatus(TaskStatus::kFinished) == 6 && Idle(); }));
  EXPECT_EQ(host.run_slots.Free(), 5);
  host.Shutdown();
}

}  // namespace
}  // namespace vantrel::testing
