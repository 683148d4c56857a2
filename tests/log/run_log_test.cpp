#include "log/run_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "app/task_host.h"

namespace vantrel {
namespace {

using testing::ReadFile;
using testing::RecordingConsole;
using testing::RecordingMessages;
using testing::ScopedWorkingDir;
using testing::TempDir;
using namespace std::chrono_literals;

std::string LocalTime(const char* format, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[64];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &local));
}

// True when `text` starts with `shape`, in which '#' stands for any digit.
bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == '#' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

constexpr char kFileStamp[] = "[####-##-## ##:##:##]";

// A window with one task's log writing to its panels, in a working folder of its own.
class RunLogTest : public ::testing::Test {
 protected:
  RunLogTest() : cwd_(dir_.path()), host_(messages_, console_), log_(&host_.log_panel, &host_.url_panel) {}

  // Runs `append` and checks the panel gained exactly one line "[%m-%d %H:%M:%S]" + `body`,
  // stamped with the time of the call.
  void ExpectOneStampedLine(TextPanel& panel, const std::function<void()>& append, const std::string& body) {
    const std::string before = panel.Text();
    const std::time_t start = std::time(nullptr);
    append();
    const std::time_t end = std::time(nullptr);
    const std::string after = panel.Text();
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    const std::string line = after.substr(before.size());
    bool matched = false;
    for (std::time_t t = start; t <= end; ++t)
      matched = matched || line == LocalTime("[%m-%d %H:%M:%S]", t) + body;
    EXPECT_TRUE(matched) << "line: " << std::string(line);
  }

  TempDir dir_;
  ScopedWorkingDir cwd_;
  RecordingMessages messages_;
  RecordingConsole console_;
  TaskHost host_;
  TaskLog log_;
};

TEST_F(RunLogTest, PanelLinesCarryTheTimestampTextNumberAndCrLf) {
  ExpectOneStampedLine(host_.log_panel, [&] { log_.Panel(std::string("正在下载图片...")); },
                       std::string("正在下载图片...") + "\r\n");
  // The URL panel: a space before and after the depth in braces, then CR LF.
  ExpectOneStampedLine(host_.url_panel, [&] { log_.UrlPanel("http://127.0.0.1/a.html", 2); },
                       "http://127.0.0.1/a.html {2} \r\n");
  ExpectOneStampedLine(host_.url_panel, [&] { log_.UrlPanel("x", -2147483647 - 1); },
                       "x {-2147483648} \r\n");
  // Each panel only got its own lines.
  EXPECT_EQ(host_.log_panel.LineCount(), 2u);
  EXPECT_EQ(host_.url_panel.LineCount(), 3u);
}

TEST_F(RunLogTest, PanelTextsOver150BytesAreDroppedWhole) {
  const std::string chinese5 = "图片下载失";  // 15 bytes, 10 as the panel counts them
  ASSERT_EQ(TextWidth(chinese5), 10u);
  struct Case {
    std::string text;
    bool shown;
  } cases[] = {
      {std::string(150, 'a'), true},
      {chinese5 + std::string(140, 'b'), true},
      {chinese5 + std::string(141, 'c'), false},  // 151 bytes
      {std::string(151, 'd'), false},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    for (TextPanel* panel : {&host_.log_panel, &host_.url_panel}) {
      const std::size_t before = panel->TextLength();
      if (panel == &host_.log_panel)
        log_.Panel(c.text);
      else
        log_.UrlPanel(c.text, 10);  // the number does not count towards the limit
      const std::size_t stamp = std::string("[12-31 23:59:59]").size();
      const std::size_t suffix = panel == &host_.url_panel ? std::string(" {10} ").size() : 0;
      EXPECT_EQ(panel->TextLength() - before, c.shown ? stamp + c.text.size() + suffix + 2 : 0);
    }
  }
}

TEST(TextPanel, CountsLinesAsAnEditControlDoes) {
  struct Case {
    std::string text;
    std::size_t lines;
  } cases[] = {
      {"", 1},
      {"abc", 1},
      {"a\r\n", 2},
      {std::string("系统启动：\r\n\t\r\n"), 3},  // the window's initial text
      {"a\nb\rc", 1},                 // a lone LF or CR breaks no line
      {"a\r\r\nb", 2},
      {"\r\n\r\n", 3},
  };
  for (const Case& c : cases) {
    TextPanel panel;
    panel.SetText(c.text);
    EXPECT_EQ(panel.LineCount(), c.lines) << std::string(c.text);
    EXPECT_EQ(panel.TextLength(), c.text.size());
  }
  // Appending keeps the count as a recount of the whole text would give it, also where the
  // initial text does not end in CR LF or ends in half of one.
  TextPanel panel;
  panel.SetText(std::string("日志"));
  panel.AppendOrReplace("[x]one\r\n", 500000);
  EXPECT_EQ(panel.LineCount(), 2u);
  panel.SetText("tail\r");
  panel.AppendOrReplace("\nx\r\n", 500000);
  EXPECT_EQ(panel.LineCount(), 3u);
  EXPECT_EQ(panel.Text(), "tail\r\nx\r\n");
}

// A panel that keeps everything (the window's panels keep their last lines, below) is replaced
// by the new line once it passes 500,000 lines.
TEST_F(RunLogTest, PanelOfMoreThan500000LinesIsReplacedByTheNewLine) {
  TextPanel log_panel;
  TextPanel url_panel;
  TaskLog log_(&log_panel, &url_panel);
  std::string lines;
  for (int i = 0; i < 499999; ++i) lines += "a\r\n";  // 499,999 CR LF: 500,000 lines
  struct Case {
    std::string content;
    bool replaced;
  } cases[] = {
      {lines + "a\r\n", true},   // 500,001 lines: replaced
      {lines + std::string("尾"), false},   // 500,000 lines, the last without CR LF: appended
      {lines, false},            // exactly 500,000 lines: appended
  };
  for (const Case& c : cases) {
    log_panel.SetText(c.content);
    ASSERT_EQ(log_panel.LineCount(), c.replaced ? 500001u : 500000u);
    log_.Panel("new");
    const std::string text = log_panel.Text();
    const std::size_t line_length = std::string("[12-31 23:59:59]new\r\n").size();
    if (c.replaced) {
      EXPECT_EQ(text.size(), line_length);
      EXPECT_EQ(log_panel.LineCount(), 2u);
    } else {
      EXPECT_EQ(text.size(), c.content.size() + line_length);
      EXPECT_EQ(text.compare(0, c.content.size(), c.content), 0);
      EXPECT_EQ(log_panel.LineCount(), 500001u);
    }
    EXPECT_EQ(text.substr(text.size() - 5), "new\r\n");
  }
  // The appended-to panel now holds 500,001 lines: the next entry replaces it.
  log_.Panel("after");
  EXPECT_EQ(log_panel.LineCount(), 2u);
  // The URL panel follows the same rule.
  url_panel.SetText(lines + "a\r\n");
  log_.UrlPanel("u", 3);
  EXPECT_EQ(url_panel.LineCount(), 2u);
}

// The window's panels keep the last 10,000 lines; a front end that kept up goes on appending, one
// that fell behind the dropped lines gets the whole kept text.
TEST(TextPanel, KeepsItsLastLinesAndPullFollowsTheDrop) {
  struct Case {
    std::size_t kept;
    int appended;
  } cases[] = {{3, 2}, {3, 3}, {3, 4}, {3, 50}, {kPanelKeptLines, 25000}};
  for (const Case& c : cases) {
    TextPanel panel(c.kept);
    TextPanel::Delta shown = panel.Pull(0);
    std::string seen = shown.text;
    for (int i = 0; i < c.appended; ++i) {
      panel.AppendOrReplace("line " + std::to_string(i) + "\r\n", 500000);
      if (i % 2 == 0) {  // a front end pulling after every other line
        TextPanel::Delta d = panel.Pull(shown.position);
        ASSERT_FALSE(d.replaced) << c.kept << " " << i;
        seen += d.text;
        shown = d;
      }
    }
    const std::size_t lines = std::min<std::size_t>(c.kept, static_cast<std::size_t>(c.appended));
    EXPECT_EQ(panel.LineCount(), lines + 1);
    const std::string text = panel.Text();
    EXPECT_EQ(text.rfind("line " + std::to_string(c.appended - static_cast<int>(lines)) + "\r\n", 0), 0u) << c.kept;
    EXPECT_EQ(panel.TextLength(), text.size());
    // Everything appended is at the end of what the front end saw.
    seen += panel.Pull(shown.position).text;
    EXPECT_EQ(seen.substr(seen.size() - text.size()), text);
    // A front end that had seen only the start gets the kept lines whole, or just the new ones.
    TextPanel::Delta late = panel.Pull(0);
    EXPECT_EQ(late.replaced, lines < static_cast<std::size_t>(c.appended));
    if (late.replaced) {
      EXPECT_EQ(late.text, text);
    }
  }
}

TEST_F(RunLogTest, TaskLinesBeginWithTheTaskNumber) {
  TaskLog log(&host_.log_panel, &host_.url_panel);
  log.SetTaskNumber(12);
  log.Panel("saved");
  log.UrlPanel("http://127.0.0.1/a", 2);
  const std::string log_line = host_.log_panel.Text();
  const std::string url_line = host_.url_panel.Text();
  ASSERT_EQ(log_line.rfind("#12 ", 0), 0u) << log_line;
  ASSERT_EQ(url_line.rfind("#12 ", 0), 0u) << url_line;
  EXPECT_TRUE(HasShape(log_line.substr(4), "[##-## ##:##:##]saved\r\n")) << log_line;
  EXPECT_TRUE(HasShape(url_line.substr(4), "[##-## ##:##:##]http://127.0.0.1/a {2} \r\n")) << url_line;
}

TEST(TextPanel, PullGivesWhatIsNewAndTheWholeTextAfterAReplace) {
  TextPanel panel;
  panel.SetText("init\r\n");
  TextPanel::Delta d = panel.Pull(0);  // a front end that has shown nothing yet
  EXPECT_EQ(d.text, "init\r\n");

  panel.AppendOrReplace("one\r\n", 3);
  d = panel.Pull(d.position);
  EXPECT_FALSE(d.replaced);
  EXPECT_EQ(d.text, "one\r\n");
  d = panel.Pull(d.position);  // nothing new
  EXPECT_FALSE(d.replaced);
  EXPECT_EQ(d.text, "");

  // 3 lines ("init", "one", empty) is not more than 3: appended. Then 4 lines: replaced.
  panel.AppendOrReplace("two\r\n", 3);
  panel.AppendOrReplace("three\r\n", 3);
  ASSERT_EQ(panel.Text(), "three\r\n");
  TextPanel::Delta after = panel.Pull(d.position);
  EXPECT_TRUE(after.replaced);
  EXPECT_EQ(after.text, "three\r\n");

  // A front end that had pulled everything just before a replace is told too, even when the
  // new text is no longer than the old one.
  panel.AppendOrReplace("four\r\n", 3);
  TextPanel::Delta full = panel.Pull(after.position);
  EXPECT_FALSE(full.replaced);
  EXPECT_EQ(full.text, "four\r\n");
  panel.AppendOrReplace("x\r\n", 2);  // 3 lines > 2: replaced by a shorter text
  TextPanel::Delta replaced = panel.Pull(full.position);
  EXPECT_TRUE(replaced.replaced);
  EXPECT_EQ(replaced.text, "x\r\n");
  panel.AppendOrReplace("y\r\n", 5);
  TextPanel::Delta next = panel.Pull(replaced.position);
  EXPECT_FALSE(next.replaced);
  EXPECT_EQ(next.text, "y\r\n");
  // A position that was never handed out gets the whole text.
  EXPECT_TRUE(panel.Pull(next.position + 1).replaced);
}

TEST_F(RunLogTest, LogFileLinesAreStampedUtf8AppendedAndClearedAtStartUp) {
  std::ofstream("log.log", std::ios::binary) << "old\r\n";
  const std::time_t start = std::time(nullptr);
  AppendLogFile(std::string("获取源码失败！") + " http://127.0.0.1/");
  const std::time_t end = std::time(nullptr);
  const std::string content = ReadFile("log.log");
  bool matched = false;
  for (std::time_t t = start; t <= end; ++t)
    matched = matched || content == "old\r\n" + LocalTime("[%Y-%m-%d %H:%M:%S]", t) +
                                        "获取源码失败！ http://127.0.0.1/\r\n";
  EXPECT_TRUE(matched) << content;

  DeleteLogFile();
  EXPECT_FALSE(std::filesystem::exists("log.log"));
  DeleteLogFile();  // nothing to delete: no harm
  AppendLogFile("fresh");
  const std::string fresh = ReadFile("log.log");
  EXPECT_TRUE(HasShape(fresh, kFileStamp)) << fresh;
  EXPECT_EQ(fresh.substr(std::string(kFileStamp).size()), "fresh\r\n");
}

TEST_F(RunLogTest, LogFileMovesToLogLog1At64MiBKeepingOneOldFile) {
  constexpr std::uintmax_t kLimit = 64u << 20;
  const std::string line(64 * 1024, 'x');
  const auto write_mib = [&](int mib) {
    for (int i = 0; i < mib * 16; ++i) AppendLogFile(line);
    FlushLogFile();
  };
  write_mib(63);
  EXPECT_FALSE(std::filesystem::exists("log.log.1"));
  write_mib(2);  // crosses 64 MiB
  ASSERT_TRUE(std::filesystem::exists("log.log.1"));
  EXPECT_GE(std::filesystem::file_size("log.log.1"), kLimit);
  EXPECT_LT(std::filesystem::file_size("log.log.1"), kLimit + line.size() + 64);
  EXPECT_LT(std::filesystem::file_size("log.log"), 2u << 20);
  // Another full file replaces the old one: never more than two.
  write_mib(65);
  EXPECT_LT(std::filesystem::file_size("log.log"), 4u << 20);
  EXPECT_LT(std::filesystem::file_size("log.log.1"), kLimit + line.size() + 64);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 2u);
  AppendLogFile("last");
  EXPECT_NE(ReadFile("log.log").find("last\r\n"), std::string::npos);

  DeleteLogFile();
  EXPECT_FALSE(std::filesystem::exists("log.log"));
  EXPECT_FALSE(std::filesystem::exists("log.log.1"));
}

TEST_F(RunLogTest, ControlCharactersInLogFileEntriesAreWrittenOut) {
  AppendLogFile("title \x1b]0;owned\x07 with\r\nforged line\t\x7f");
  const std::string content = ReadFile("log.log");
  EXPECT_EQ(content.substr(std::string(kFileStamp).size()),
            "title \\x1B]0;owned\\x07 with\\x0D\\x0Aforged line\\x09\\x7F\r\n");
}

TEST_F(RunLogTest, LogFileThatCannotBeOpenedDropsTheEntrySilently) {
  std::filesystem::create_directory("log.log");  // opening it for writing fails
  AppendLogFile("lost");
  FlushLogFile();
  EXPECT_TRUE(std::filesystem::is_directory("log.log"));
  EXPECT_TRUE(messages_.Messages().empty());
  std::filesystem::remove("log.log");
  AppendLogFile("kept");  // the next entry tries again
  EXPECT_NE(ReadFile("log.log").find("]kept\r\n"), std::string::npos);
}

// The file stays open between entries; each entry still lands in what "log.log" names now.
TEST_F(RunLogTest, EntriesFollowTheNameWhenTheFileIsRemovedReplacedOrTheFolderChanges) {
  AppendLogFile("one");
  FlushLogFile();
  std::filesystem::remove("log.log");  // behind the program's back
  AppendLogFile("two");
  EXPECT_EQ(ReadFile("log.log").substr(std::string(kFileStamp).size()), "two\r\n");

  std::filesystem::rename("log.log", "old.log");
  std::ofstream("log.log", std::ios::binary) << "new\r\n";
  AppendLogFile("three");
  EXPECT_EQ(ReadFile("old.log").find("three"), std::string::npos);
  EXPECT_NE(ReadFile("log.log").find("new\r\n["), std::string::npos);
  EXPECT_NE(ReadFile("log.log").find("]three\r\n"), std::string::npos);

  TempDir other;
  {
    ScopedWorkingDir inside(other.path());
    AppendLogFile("four");
  }
  EXPECT_NE(ReadFile(other.path() / "log.log").find("]four\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile("log.log").find("four"), std::string::npos);
}

TEST_F(RunLogTest, ConcurrentLogFileWritersNeitherLoseNorMixLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  const std::string padding(200, 'p');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i) {
        // Appended piece by piece: "w" + std::to_string(t) draws a false GCC 12 -Wrestrict at -O3.
        std::string line = "w";
        line += std::to_string(t) + " n" + std::to_string(i) + " " + padding;
        AppendLogFile(line);
      }
    });
  for (std::thread& w : writers) w.join();

  const std::string content = ReadFile("log.log");
  std::vector<int> next(kThreads, 0);  // each writer's lines appear once, in its own order
  std::string last_stamp;
  std::size_t count = 0;
  const std::size_t stamp_size = std::string(kFileStamp).size();
  for (std::size_t pos = 0; pos < content.size();) {
    const std::size_t end = content.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "unterminated tail at byte " << pos;
    const std::string line = content.substr(pos, end - pos);
    int writer = -1, number = -1, consumed = 0;
    ASSERT_TRUE(HasShape(line, kFileStamp) &&
                std::sscanf(line.c_str() + stamp_size, "w%d n%d %n", &writer, &number, &consumed) == 2 &&
                line.substr(stamp_size + static_cast<std::size_t>(consumed)) == padding)
        << "mixed line: " << line;
    ASSERT_TRUE(writer >= 0 && writer < kThreads);
    EXPECT_EQ(number, next[writer]++);
    const std::string stamp = line.substr(0, stamp_size);
    EXPECT_GE(stamp, last_stamp);  // entries are in time order
    last_stamp = stamp;
    ++count;
    pos = end + 2;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
  for (int n : next) EXPECT_EQ(n, kLines);
}

// Entries are written behind their callers; a process that ends right after logging still leaves
// every entry in the file, the last one included. The test runs itself as that process.
TEST(LogFileAtExit, EveryQueuedEntryIsWrittenBeforeTheProcessEnds) {
  constexpr int kLines = 20000;
  if (const char* path = std::getenv("VANTREL_LOG_EXIT_CHILD")) {
    SetLogFilePath(path);
    for (int i = 0; i < kLines; ++i) AppendLogFile("entry " + std::to_string(i));
    std::exit(0);  // no flush of its own: leaving the process must write what is queued
  }
  TempDir dir;
  const std::string path = (dir.path() / "exit.log").string();
  const std::string env = "VANTREL_LOG_EXIT_CHILD=" + path;
  const std::string filter = "--gtest_filter=LogFileAtExit.*";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv{self.data(), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp{const_cast<char*>(env.c_str()), nullptr};
  posix_spawn_file_actions_t quiet;  // the child's own test report is not this test's output
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, self.c_str(), &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::istringstream content(ReadFile(path));
  int expected = 0;
  for (std::string line; std::getline(content, line); ++expected)
    ASSERT_EQ(line.substr(std::string(kFileStamp).size()), "entry " + std::to_string(expected) + "\r");
  EXPECT_EQ(expected, kLines);
}

TEST_F(RunLogTest, ConsoleWritesFollowTheSwitchesAndPassGbkToTheSink) {
  // Switches off (as created): nothing reaches the console, the panel is still written.
  log_.SetConsole(&console_, false);
  log_.Console("x");
  log_.ConsoleNumber(1);
  WriteAppConsole(host_, "y");
  log_.Panel("panel");
  EXPECT_EQ(console_.Output(), "");
  EXPECT_EQ(host_.log_panel.LineCount(), 2u);

  log_.SetConsole(&console_, true);
  host_.app_console_enabled = true;
  log_.Console(std::string("正在分析网页..."));
  log_.ConsoleNumber(-42);
  log_.Console(std::string(300, 'z'));  // no length limit
  WriteAppConsole(host_, std::string("系统启动..."));
  EXPECT_EQ(console_.Output(), "正在分析网页...\n-42\n" + std::string(300, 'z') + "\n系统启动...\n");

  // A task whose console output was never taken writes nothing and does not fail.
  log_.SetConsole(nullptr, true);
  log_.Console("lost");
  EXPECT_EQ(console_.Output().find("lost"), std::string::npos);
}

TEST_F(RunLogTest, ConsoleSwitchIsLowerCasedAndReadWhole) {
  const std::string forty = "TRUEtrueTRUEtrueTRUEtrueTRUEtrueTRUEtrue";
  ASSERT_EQ(forty.size(), 40u);
  struct Case {
    std::string file;  // empty: no SQL_Config.ini at all
    std::string expected;
  } cases[] = {
      {"[AllocConsole]\nOpenConsole=True\n", "true"},
      {"[AllocConsole]\r\nOpenConsole=TRUE\r\n", "true"},
      {"[AllocConsole]\nOpenConsole=false\n", "false"},
      {"[AllocConsole]\nOpenConsole=Yes\n", "yes"},
      {"[AllocConsole]\nOpenConsole=\n", ""},
      {"[AllocConsole]\nOther=true\n", ""},
      {"[SQLConnection-SQLServer]\nOpenConsole=true\n", ""},
      {"", ""},
      {"[AllocConsole]\nOpenConsole=" + forty + "\n", "truetruetruetruetruetruetruetruetruetrue"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("SQL_Config.ini");
    if (!c.file.empty()) std::ofstream("SQL_Config.ini", std::ios::binary) << c.file;
    EXPECT_EQ(ReadConsoleSwitch(), c.expected) << c.file;
  }
}

}  // namespace
}  // namespace vantrel
