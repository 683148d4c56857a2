// The headless front end run as a user runs it: the built executable against a small site on
// 127.0.0.1, in a working folder of its own.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cli/progress_line.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

std::string PictureBytes(const std::string& name) {
  std::string bytes = "\x89PNG-ish picture " + name + " ";
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i * 7 + name.size()));
  return AsJpeg(bytes);
}

// depth 1: /            links a.html (relative) and /b.html (root-relative), an off-site page,
//                       pictures 1 and 2
// depth 2: /a.html      pictures 2 (shared) and 3, links /c.html
//          /b.html      picture 4
// depth 3: /c.html      picture 5
void ServeSite(httplib::Server& server, int picture_delay_ms = 0) {
  // Each page answers at its one address only, so a completion that spelled it otherwise (two
  // "/" after the host, say) would find nothing.
  auto page = [&server](const std::string& path, const std::string& body) {
    std::string pattern = "/";
    for (char c : path.substr(1)) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
    server.Get(pattern, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/html");
    });
  };
  page("/", "<html><head><title>Home</title></head><body>\n"
            "<a href=\"a.html\">a</a> <a href=\"/b.html\">b</a> <a href=\"http://other.invalid/x.html\">x</a>\n"
            "<img src=\"/img/1.jpg\"><img src=\"/img/2.png\"></body></html>\n");
  page("/a.html", "<html><head><title>A</title></head><body><img src=\"/img/2.png\">"
                  "<img src=\"/img/3.gif\"><a href=\"/c.html\">c</a></body></html>\n");
  page("/b.html", "<html><head><title>B</title></head><body><img src=\"/img/4.jpg\"></body></html>\n");
  page("/c.html", "<html><head><title>C</title></head><body><img src=\"/img/5.jpg\"></body></html>\n");
  server.Get(R"(/img/(\w+)\.(\w+))", [picture_delay_ms](const httplib::Request& req, httplib::Response& res) {
    if (picture_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(picture_delay_ms));
    res.set_content(PictureBytes(req.matches[1].str()), "image/jpeg");
  });
}

class CrawlCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", work_.str()});
    return RunCrawlCommand(args, runtime_.str(), capture_.str());
  }
  std::set<std::string> FilesUnder(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), dir).string());
    return names;
  }
  static std::string TaskFolder(int port) { return "127.0.0.1_" + std::to_string(port) + "_"; }

  TempDir work_, runtime_, capture_;
};

TEST_F(CrawlCli, CrawlsToTheChosenDepthAndPrintsTheTaskTable) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  auto result = Run({"-q", "--console", "--depth", "2", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  // --console turns the console lines on for this run, though SQL_Config.ini says false; they
  // go to standard error, and standard output holds the table alone.
  EXPECT_NE(result.err.find("系统启动...\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("进入任务循环...\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.rfind("No.\tStatus\tPictures\tFailures\tUnfetched\tAlready\tAddress\tTitle\tRobots\tFiltered\tDuplicates\n"
                             "1\t获取完成\t4\t0/0\t0/0\t0\t",
                             0),
            0u)
      << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;

  fs::path folder = work_.path() / TaskFolder(site.port()) / "其他";
  EXPECT_EQ(FilesUnder(work_.path() / TaskFolder(site.port())),
            (std::set<std::string>{"其他/_img_1.jpg", "其他/_img_2.png", "其他/_img_3.gif", "其他/_img_4.jpg"}));
  std::ifstream saved(folder / "_img_3.gif", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_EQ(bytes, PictureBytes("3"));

  EXPECT_NE(result.out.find("获取完成"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(site.Url("/")), std::string::npos);
  EXPECT_NE(result.out.find("Home"), std::string::npos);
}

// Only http and https addresses are crawled: another scheme is refused with its name (not taken
// for a host name), and the other addresses of the run are crawled.
TEST_F(CrawlCli, AddressesOfOtherSchemesAreRefusedByName) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  auto result = Run({"-q", "--depth", "1", "ftp://x", "file:///etc/passwd", site.Url("/")});
  EXPECT_EQ(result.exit_status, 1) << result.err;
  for (const std::string scheme : {"ftp", "file"})
    EXPECT_NE(result.err.find("不支持“" + scheme + ":”网址，只能获取 http 和 https 网址！"), std::string::npos)
        << result.err;
  EXPECT_EQ(result.err.find("http://ftp"), std::string::npos) << result.err;
  EXPECT_EQ(FilesUnder(work_.path() / TaskFolder(site.port())),
            (std::set<std::string>{"其他/_img_1.jpg", "其他/_img_2.png"}));
}

TEST_F(CrawlCli, RunsTwoAddressesAsTwoTasksAndRefusesADuplicate) {
  LocalHttpServer one([](httplib::Server& s) { ServeSite(s); });
  LocalHttpServer two([](httplib::Server& s) { ServeSite(s); });
  // The save folder and its parent are missing: both are made.
  auto result = Run({"-q", "--depth", "1", "--save", (work_.path() / "pics" / "site").string(), one.Url("/"),
                     two.Url("/"), one.Url("/")});
  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("请求下载的网址已在下载列表，请删除后再下载！"), std::string::npos) << result.err;
  for (int port : {one.port(), two.port()})
    EXPECT_EQ(FilesUnder(work_.path() / "pics" / "site" / TaskFolder(port)),
              (std::set<std::string>{"其他/_img_1.jpg", "其他/_img_2.png"}));
  EXPECT_NE(result.out.find(one.Url("/")), std::string::npos);
  EXPECT_NE(result.out.find(two.Url("/")), std::string::npos);
}

TEST_F(CrawlCli, RefusesABadOptionBeforeAnythingRuns) {
  auto result = Run({"--capacity", "3", "http://127.0.0.1:1/"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.err.find("--capacity"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(work_.path() / "test.db"));
  // A save folder that cannot be made: a file stands where it or its parent would go.
  std::ofstream(work_.path() / "file") << "x";
  for (const fs::path& save : {work_.path() / "file", work_.path() / "file" / "below"}) {
    auto refused = Run({"--save", save.string(), "http://127.0.0.1:1/"});
    EXPECT_EQ(refused.exit_status, 2) << save;
    EXPECT_NE(refused.err.find("--save " + save.string() + ": cannot make the folder"), std::string::npos)
        << refused.err;
  }
  // A category the settings window would not list (no such main keyword) is refused too.
  auto category = Run({"--category", "动物", "http://127.0.0.1:1/"});
  EXPECT_EQ(category.exit_status, 2);
  EXPECT_NE(category.err.find("is not a main keyword"), std::string::npos) << category.err;
}

TEST_F(CrawlCli, PrintsItsVersion) {
  auto result = Run({"--version"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "vantrel-crawl " VANTREL_VERSION "\n");
}

// What a terminal shows as lines: carriage returns and cursor controls taken out.
std::vector<std::string> ScreenLines(const std::string& screen) {
  const std::string plain = std::regex_replace(screen, std::regex("\x1b\\[[0-9;]*[A-Za-z]|\r"), "");
  std::vector<std::string> lines;
  std::istringstream in(plain);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The live lines of the last drawing, after the last erase.
std::string LastFrame(const std::string& screen) {
  const auto erase = screen.rfind("\x1b[J");
  return erase == std::string::npos ? std::string() : screen.substr(erase + 3);
}

// On a terminal each task has a live line on standard error; when the task ends the line keeps
// its last figures, and standard output holds the table alone.
TEST_F(CrawlCli, LiveLineKeepsTheFinalPageCount) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  auto result = RunCrawlOnTerminal({"-C", work_.str(), "--depth", "2", site.Url("/")}, runtime_.str(),
                                   capture_.str(), 120, "xterm");
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(LastFrame(result.err).rfind("[1] 获取完成  3/0 pages  4 pics  ", 0), 0u) << result.err;
  EXPECT_NE(LastFrame(result.err).find(site.Url("/")), std::string::npos) << result.err;
  EXPECT_EQ(result.out.rfind("No.\tStatus", 0), 0u) << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
}

// The live lines never wrap: each is cut to the terminal's width, read again when it changes.
TEST_F(CrawlCli, LiveLinesFitTheTerminalWidth) {
  struct Case {
    int columns;
    int resize_to;
  };
  for (const Case c : {Case{40, 0}, Case{100, 30}}) {
    SCOPED_TRACE(c.columns);
    LocalHttpServer site([](httplib::Server& s) { ServeSite(s, 300); });
    TempDir save;
    auto result = RunCrawlOnTerminal({"-C", work_.str(), "--save", save.str(), "--depth", "2", site.Url("/")},
                                     runtime_.str(), capture_.str(), c.columns, "xterm", c.resize_to, " pages ");
    ASSERT_EQ(result.exit_status, 0) << result.err;
    int live_lines = 0;
    for (const std::string& line : ScreenLines(result.err)) {
      EXPECT_LE(cli::DisplayWidth(line), c.columns) << line;
      if (line.find(" pages") != std::string::npos) ++live_lines;
    }
    EXPECT_GE(live_lines, 2) << result.err;
    if (c.resize_to != 0) {
      const std::vector<std::string> last = ScreenLines(LastFrame(result.err));
      ASSERT_EQ(last.size(), 1u) << result.err;
      EXPECT_LE(cli::DisplayWidth(last[0]), c.resize_to) << last[0];
      EXPECT_EQ(last[0].rfind("[1] 获取完成  3/0 pages", 0), 0u) << last[0];
    }
  }
}

// A terminal that cannot move its cursor (TERM=dumb, or no TERM) gets no live line and no
// control sequence.
TEST_F(CrawlCli, DumbTerminalGetsNoLiveLines) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(term == nullptr ? "no TERM" : term);
    TempDir save;
    auto result = RunCrawlOnTerminal({"-C", work_.str(), "-v", "--save", save.str(), "--depth", "2", site.Url("/")},
                                     runtime_.str(), capture_.str(), 40, term);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(" pages"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("系统启动..."), std::string::npos) << result.err;  // -v still traces
    EXPECT_EQ(result.out.rfind("No.\tStatus", 0), 0u) << result.out;
  }
}

// --json: standard output is one JSON document and nothing else, with every field of every task.
TEST_F(CrawlCli, JsonSummaryDescribesEachTask) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  auto result = Run({"--json", "--depth", "2", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);  // throws on anything else
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document.size(), 2u) << document;
  EXPECT_EQ(document.at("exit_status"), 0);
  ASSERT_EQ(document.at("tasks").size(), 1u);
  const nlohmann::json& task = document.at("tasks")[0];
  std::int64_t picture_bytes = 0;
  for (const char* name : {"1", "2", "3", "4"}) picture_bytes += static_cast<std::int64_t>(PictureBytes(name).size());
  const nlohmann::json expected = {
      {"number", 1},
      {"address", site.Url("/")},
      {"title", "Home"},
      {"status", "finished"},
      {"end_reason", "complete"},
      {"pages_visited", 3},
      {"pictures_saved", 4},
      {"already_saved", 0},
      {"failed_downloads", nlohmann::json::object()},
      {"robots_excluded", 0},
      {"filtered", 0},
      {"duplicates", 0},
      {"local_losses", {{"pictures_not_saved", 0}, {"records_not_written", 0}}},
      {"bytes", picture_bytes},
      {"folder", (work_.path() / TaskFolder(site.port())).string()},
  };
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(task.at(key), value) << key;
  // Seen from the front end's polls, 25 ms apart: a quick task may show 0.
  ASSERT_TRUE(task.at("seconds").is_number_float()) << task;
  EXPECT_GE(task.at("seconds").get<double>(), 0.0);
  EXPECT_LT(task.at("seconds").get<double>(), 60.0);
  EXPECT_EQ(task.size(), expected.size() + 1) << task;

  // An address that never became a task (here: the same address twice) is listed as failed,
  // with no number and no folder.
  TempDir save;
  auto twice = Run({"--json", "--depth", "1", "--save", save.str(), site.Url("/"), site.Url("/")});
  EXPECT_EQ(twice.exit_status, 1) << twice.err;
  const nlohmann::json both = nlohmann::json::parse(twice.out);
  EXPECT_EQ(both.at("exit_status"), 1);
  ASSERT_EQ(both.at("tasks").size(), 2u) << both;
  EXPECT_EQ(both.at("tasks")[0].at("status"), "finished");
  const nlohmann::json& refused = both.at("tasks")[1];
  EXPECT_EQ(refused.at("status"), "failed");
  EXPECT_EQ(refused.at("end_reason"), "refused");
  EXPECT_EQ(refused.at("address"), site.Url("/"));
  EXPECT_TRUE(refused.at("number").is_null());
  EXPECT_TRUE(refused.at("folder").is_null());
  EXPECT_EQ(refused.size(), task.size()) << refused;
}

// --log FILE: the run log goes there, appended to run after run, and ./log.log is left alone.
TEST_F(CrawlCli, LogOptionWritesTheRunLogToTheNamedFile) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  std::ofstream(work_.path() / "log.log", std::ios::binary) << "window's log\r\n";
  const fs::path log = capture_.path() / "runs.log";
  std::ofstream(log, std::ios::binary) << "run before\r\n";
  TempDir save;
  ScopedWorkingDir cwd(capture_.path());
  auto result = Run({"-q", "--log", "runs.log", "--save", save.str(), "--depth", "1", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.rfind("run before\r\n", 0), 0u) << text;
  EXPECT_NE(text.find(site.Url("/")), std::string::npos) << text;
  std::ifstream window_log(work_.path() / "log.log", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(window_log)), {}), "window's log\r\n");
}

// A refused option ends the program with status 2 before anything runs.
TEST_F(CrawlCli, RefusedOptionsEndWithStatusTwo) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--depth=0", "http://127.0.0.1:1/"}, "--depth takes"},
      {{"-qz", "http://127.0.0.1:1/"}, "unknown option -z"},
      {{"--json=yes", "http://127.0.0.1:1/"}, "--json takes no value"},
      {{"http://127.0.0.1:1/", "--save"}, "--save needs a value"},
      {{"-i", "/nonexistent/list"}, "-i /nonexistent/list: cannot read the file"},
  };
  for (const auto& [args, said] : cases) {
    auto result = Run(args);
    EXPECT_EQ(result.exit_status, 2) << args[0];
    EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(fs::exists(work_.path() / "test.db"));
}

TEST_F(CrawlCli, SecondInstanceIsRefused) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s, 300); });
  ChildProcess first(VANTREL_CRAWL_PATH, {"-C", work_.str(), "-q", "--depth", "3", site.Url("/")}, runtime_.str(),
                     capture_.str());
  TempDir other_capture;
  // Wait until the first instance holds the guard (its database appears after the guard).
  for (int i = 0; i < 200 && !fs::exists(work_.path() / "test.db"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto second = RunCrawlCommand({"-C", work_.str(), "-q", site.Url("/")}, runtime_.str(), other_capture.str());
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.err.find("程序已经运行！"), std::string::npos) << second.err;
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(std::chrono::seconds(20)).exit_status, 130);
}

// The console switch of SQL_Config.ini: "false" starts a fresh log file; any other value is
// reported as a broken configuration and the crawl goes on, appending to the old log file.
TEST_F(CrawlCli, ConsoleSwitchDecidesTheFreshLogFile) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  const auto log_text = [this] {
    std::ifstream in(work_.path() / "log.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  for (const bool broken : {true, false}) {
    SCOPED_TRACE(broken ? "broken switch" : "switch false");
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole="
        << (broken ? "maybe" : "false") << "\n";
    std::ofstream(work_.path() / "log.log", std::ios::binary) << "old run\r\n";
    // Each run saves into a folder of its own: pictures already on disk would count as lost.
    const std::string save = (work_.path() / (broken ? "broken" : "false")).string();
    auto result = Run({"-q", "--depth", "1", "--save", save, site.Url("/")});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(result.err.find("配置文件被破坏！") != std::string::npos, broken) << result.err;
    EXPECT_EQ(log_text().rfind("old run\r\n", 0) == 0, broken) << log_text();
    EXPECT_NE(result.out.find("获取完成"), std::string::npos) << result.out;
  }
}

TEST_F(CrawlCli, InterruptStopsEveryTaskAndLeavesNoPartialPicture) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "table");
    LocalHttpServer site([](httplib::Server& s) { ServeSite(s, 400); });
    TempDir save;
    std::vector<std::string> args = {"-C", work_.str(), "--save", save.str(), "--depth", "3", site.Url("/")};
    if (json) args.insert(args.begin(), "--json");
    ChildProcess crawl(VANTREL_CRAWL_PATH, args, runtime_.str(), capture_.str());
    fs::path folder = save.path() / TaskFolder(site.port()) / "其他";
    for (int i = 0; i < 300 && FilesUnder(folder).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto started = std::chrono::steady_clock::now();
    crawl.Signal(SIGINT);
    auto result = crawl.Wait(std::chrono::seconds(20));
    EXPECT_EQ(result.exit_status, 130) << result.out << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    for (const auto& name : FilesUnder(folder)) {
      ASSERT_EQ(name.rfind("_img_", 0), 0u) << "unexpected file " << name;
      std::ifstream saved(folder / name, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(saved)), {});
      EXPECT_EQ(bytes, PictureBytes(name.substr(5, 1))) << name;
    }
    // The final table keeps the row, and says the task was cut short.
    if (!json) {
      EXPECT_NE(result.out.find("\t中断获取\t"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find(site.Url("/")), std::string::npos) << result.out;
      continue;
    }
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document.at("exit_status"), 130);
    ASSERT_EQ(document.at("tasks").size(), 1u) << document;
    EXPECT_EQ(document.at("tasks")[0].at("status"), "interrupted");
    EXPECT_EQ(document.at("tasks")[0].at("address"), site.Url("/"));
  }
}

TEST_F(CrawlCli, KeywordAndMarkerCommandsRoundTripThroughTheDatabase) {
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string expect_out;
    std::string expect_err;
  };
  const Step steps[] = {
      {{"keywords", "add", "动物"}, 0, "", "添加成功！"},
      {{"keywords", "add", "动物"}, 1, "", "此主关键字已经存在！"},
      {{"keywords", "add", "Cat", "--english"}, 0, "", "添加成功！"},
      {{"keywords", "add", "猫咪", "--english"}, 1, "", "关键字不是英文！"},
      {{"keywords", "add", "动物", "猫"}, 0, "", "添加成功！"},
      {{"keywords", "add", "Cat", "Tabby"}, 0, "", "添加成功！"},
      {{"keywords", "add", "Cat", "猫"}, 1, "", "关键字不是英文！"},
      {{"keywords", "add", "宠物"}, 0, "", "添加成功！"},
      {{"keywords", "add", "宠物", "猫"}, 1, "", "此子关键字已经存在！"},
      // A main keyword names its category's folder: nothing that leads elsewhere is taken.
      {{"keywords", "add", "a/b"}, 1, "", "主关键字不能用作文件夹名"},
      {{"keywords", "add", "."}, 1, "", "主关键字不能用作文件夹名"},
      {{"keywords", "add", ".."}, 1, "", "主关键字不能用作文件夹名"},
      {{"keywords", "add", "../../x", "--english"}, 1, "", "主关键字不能用作文件夹名"},
      {{"keywords", "add", ""}, 1, "", "请输入主关键字！"},
      {{"keywords", "add", "a.b"}, 0, "", "添加成功！"},
      {{"keywords", "delete", "a.b"}, 0, "", "删除成功！"},
      {{"keywords", "list"}, 0, "动物: 猫\n宠物\n", ""},
      {{"keywords", "list", "--english"}, 0, "Cat: Tabby", ""},
      {{"keywords", "delete", "动物", "猫"}, 0, "", "删除成功！"},
      {{"keywords", "delete", "动物"}, 0, "", "删除成功！"},
      {{"keywords", "delete", "动物"}, 1, "", "未选择主关键字！"},
      {{"markers", "add", "example.com", "<div id=\"pics\">", "</div>"}, 0, "", "添加成功！"},
      {{"markers", "add", "example.com", "<div id=\"pics\">", "</div>"}, 1, "", "此记录已经存在！"},
      {{"markers", "add", "example.com", "", "</div>"}, 1, "", "头尾标记不能为空！"},
      {{"markers", "list"}, 0, "1\texample.com\t<div id=\"pics\">\t</div>", ""},
      {{"markers", "delete", "example.com", "<div id=\"pics\">", "</div>"}, 0, "", "删除成功！"},
  };
  for (const auto& step : steps) {
    auto result = Run(step.args);
    std::string what = step.args[0] + " " + step.args[1];
    EXPECT_EQ(result.exit_status, step.status) << what << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find(step.expect_out), std::string::npos) << what << "\n" << result.out;
    EXPECT_NE(result.err.find(step.expect_err), std::string::npos) << what << "\n" << result.err;
  }
  EXPECT_EQ(Run({"markers", "list"}).out, "");
}

// An installed program started in a folder with no SQL_Config.ini (a fresh folder, the home
// folder) works in the window program's data folder, made on first use, and saves its pictures
// where it was started.
TEST_F(CrawlCli, StartedWhereThereIsNoConfigurationItWorksInTheUserDataFolder) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  TempDir start, data_home;
  ScopedEnv xdg("XDG_DATA_HOME", data_home.str().c_str());
  ScopedWorkingDir cwd(start.path());
  const fs::path data = data_home.path() / "vantrel-picture";

  auto crawl = RunCrawlCommand({"--depth", "1", site.Url("/")}, runtime_.str(), capture_.str());
  ASSERT_EQ(crawl.exit_status, 0) << crawl.out << crawl.err;
  EXPECT_NE(crawl.err.find("working in " + data.string()), std::string::npos) << crawl.err;
  const std::string folder = TaskFolder(site.port());
  EXPECT_EQ(FilesUnder(start.path()),
            (std::set<std::string>{folder + "/其他/_img_1.jpg", folder + "/其他/_img_2.png"}));
  for (const char* file : {"SQL_Config.ini", "ProxyServer.txt", "Vantrel-Picture.db", "log.log"})
    EXPECT_TRUE(fs::exists(data / file)) << file;

  // A relative save folder is taken from where the program was started; the keywords go into
  // the data folder's database, which the window program shares.
  auto relative =
      RunCrawlCommand({"-q", "--depth", "1", "--save", "pics", site.Url("/")}, runtime_.str(), capture_.str());
  ASSERT_EQ(relative.exit_status, 0) << relative.out << relative.err;
  EXPECT_EQ(relative.err, "");
  EXPECT_TRUE(fs::exists(start.path() / "pics" / folder / "其他" / "_img_1.jpg"));
  ASSERT_EQ(RunCrawlCommand({"keywords", "add", "动物"}, runtime_.str(), capture_.str()).exit_status, 0);
  EXPECT_EQ(RunCrawlCommand({"-C", data.string(), "keywords", "list"}, runtime_.str(), capture_.str()).out, "动物\n");
}

// Lines of an address list that cannot be web addresses are refused at once, each named with
// its line number and text, and cost nothing of the network: hundreds of them take no longer
// than the one good address beside them.
TEST_F(CrawlCli, RefusedAddressListLinesAreQuickAndNamed) {
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  const fs::path list = work_.path() / "list.txt";
  {
    std::ofstream out(list);
    out << "# addresses\n" << site.Url("/") << "\n";
    for (int i = 0; i < 300; ++i) out << (i % 2 == 0 ? "bad line " : "http://bad!host/") << i << "\n";
    out << "javascript:alert(1)\n";
    out << "http://127.0.0.1/'quoted\n";
  }
  const auto started = std::chrono::steady_clock::now();
  auto result = Run({"-q", "--depth", "1", "--json", "-i", list.string()});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string head = "vantrel-crawl: -i " + list.string() + " line ";
  EXPECT_NE(result.err.find(head + "3: bad line 0: not a web address (blanks or control characters inside)\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(head + "302: http://bad!host/299: not a web address (not a host name: bad!host)\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(head + "303: javascript:alert(1): 不支持“javascript:”网址，只能获取 http 和 https 网址！\n"),
            std::string::npos)
      << result.err;
  // A refusal of the start check itself names the line too.
  EXPECT_NE(result.err.find(head + "304: http://127.0.0.1/'quoted: 网址中不允许包含引号\n"), std::string::npos)
      << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  ASSERT_EQ(document.at("tasks").size(), 303u);
  EXPECT_EQ(document.at("tasks")[0].at("status"), "finished");
  EXPECT_EQ(document.at("tasks")[0].at("pictures_saved"), 2);
}

// The run log is never lost without a word: --log into a folder that does not exist, or through
// a symbolic link, is refused before anything runs; a log.log that is a link is not written
// through, and the message names it.
TEST_F(CrawlCli, ALogFileThatCannotBeWrittenIsRefusedAtTheStart) {
  const fs::path target = capture_.path() / "elsewhere.txt";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, work_.path() / "link.log");
  struct Case {
    fs::path log;
    const char* why;
  } cases[] = {
      {work_.path() / "missing" / "run.log", "its folder does not exist"},
      {work_.path() / "link.log", "it is a symbolic link, which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    auto result = Run({"--log", c.log.string(), "http://127.0.0.1:1/"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("--log " + c.log.string() + ": cannot write the log file (" + c.why + ")"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(work_.path() / "test.db"));
  }
  EXPECT_FALSE(fs::exists(work_.path() / "missing"));
  EXPECT_EQ(ReadFile(target), "keep");

  // A broken console switch keeps the old log.log: here a link, which the run does not follow.
  LocalHttpServer site([](httplib::Server& s) { ServeSite(s); });
  std::ofstream(work_.path() / "SQL_Config.ini")
      << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=maybe\n";
  fs::create_symlink(target, work_.path() / "log.log");
  auto result = Run({"-q", "--depth", "1", site.Url("/")});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.err.find("日志文件是符号链接，不写入日志：" + (work_.path() / "log.log").string()), std::string::npos)
      << result.err;
  EXPECT_EQ(ReadFile(target), "keep");
}

// With --json a script always gets a document: a start-up that fails gives one with the exit
// status, a stable word for what failed and the message, and no task.
TEST_F(CrawlCli, JsonDocumentWhenTheStartUpFails) {
  std::ofstream(work_.path() / "file") << "x";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* error;
    const char* message_part;
  } cases[] = {
      {{"--save", (work_.path() / "file").string()}, 2, "save_folder", "cannot make the folder"},
      {{"--log", (work_.path() / "missing" / "x.log").string()}, 2, "log_file", "its folder does not exist"},
      {{"--category", "动物"}, 2, "category", "is not a main keyword"},
      {{"--proxy-list"}, 2, "proxy_list", "ProxyServer.txt"},
      {{"--depth", "11"}, 2, "options", "--depth takes"},
      {{"-i", (work_.path() / "no-such-list").string()}, 2, "options", "cannot read the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    args.push_back("http://127.0.0.1:1/");
    auto result = Run(args);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);  // throws on anything else
    EXPECT_EQ(document.at("exit_status"), c.status);
    EXPECT_EQ(document.at("error"), c.error);
    EXPECT_NE(document.at("message").get<std::string>().find(c.message_part), std::string::npos) << document;
    EXPECT_EQ(document.at("tasks"), nlohmann::json::array());
  }
  // A database that cannot be opened.
  std::ofstream(work_.path() / "SQL_Config.ini")
      << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=no/such/folder/test.db\n[AllocConsole]\nOpenConsole=false\n";
  auto result = Run({"--json", "http://127.0.0.1:1/"});
  EXPECT_EQ(result.exit_status, 1) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document.at("exit_status"), 1);
  EXPECT_EQ(document.at("error"), "database");
  EXPECT_FALSE(document.at("message").get<std::string>().empty()) << document;
}

}  // namespace
}  // namespace vantrel::testing

namespace vantrel::testing {
namespace {

// Pictures on servers whose names do not resolve are counted at once, each with its reason, and
// the page's own pictures are all saved beside them. (A first label over 63 bytes is refused by
// the resolver library itself: no query leaves the machine.)
TEST_F(CrawlCli, PicturesOnNamesThatDoNotResolveAreCountedAndTheOthersSaved) {
  const std::string dead = "http://" + std::string(64, 'd');
  std::string page = "<html><head><title>Dead</title></head><body>";
  for (int i = 0; i < 20; ++i)
    page += "<img src=\"/img/l" + std::to_string(i) + ".jpg\"><img src=\"" + dead + ".h" + std::to_string(i % 4) +
            ".invalid/x" + std::to_string(i) + ".jpg\"><img src=\"" + dead + ".h" + std::to_string(i % 4) +
            ".invalid/y" + std::to_string(i) + ".jpg\">";
  page += "</body></html>";
  LocalHttpServer site([&page](httplib::Server& s) {
    s.Get("/", [page](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
    s.Get(R"(/img/(\w+)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(PictureBytes(req.matches[1].str()), "image/jpeg");
    });
  });
  auto result = Run({"-q", "--depth", "1", site.Url("/")});
  EXPECT_NE(result.out.find("\t20\t0/0\t0/40\t0\t"), std::string::npos) << result.out << result.err;
  EXPECT_EQ(FilesUnder(work_.path() / TaskFolder(site.port())).size(), 20u);
  std::ifstream log_file(work_.path() / "log.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(log_file)), {});
  std::size_t reasons = 0;
  const std::string failed = "图片下载失败！（找不到主机）";
  for (std::size_t at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1)) ++reasons;
  EXPECT_EQ(reasons, 40u) << log;
}

}  // namespace
}  // namespace vantrel::testing
