// A task on a fresh SQLite database in a temporary working folder, with a host that records its
// messages and console, and helpers to read what discovery wrote to t_Url and t_Picture.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/db_session.h"
#include "support/test_support.h"
#include "crawl/crawl_task.h"
#include "app/task_host.h"

namespace vantrel::testing {

class DiscoveryFixture : public ::testing::Test {
 protected:
  DiscoveryFixture() {
    std::ofstream(dir_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n";
    SetProcessMessageSink(&messages);
    EXPECT_TRUE(admin.ConnectFromConfig());
  }
  ~DiscoveryFixture() override {
    host.Shutdown();
    SetProcessMessageSink(nullptr);
  }

  struct TaskOptions {
    std::string root_url = "http://www.site.test/";
    std::int32_t max_depth = 3;
    bool use_block_markers = false;
    std::int64_t end_time = 0;
  };

  // A connected task whose console lines are recorded.
  CrawlTask& MakeTask(const TaskOptions& options) {
    TaskParams record;
    record.url = options.root_url;
    record.depth = options.max_depth;
    record.end_time = options.end_time;
    record.main_window = &host;
    record.save_folder = (dir_.path() / "task").string();
    record.category = "";  // every title passes the keyword filter
    tasks_.push_back(std::make_unique<CrawlTask>(record, options.use_block_markers));
    CrawlTask& task = *tasks_.back();
    EXPECT_TRUE(task.Db().ConnectFromConfig());
    task.Log().SetConsole(&console, true);
    return task;
  }
  CrawlTask& MakeTask() { return MakeTask(TaskOptions{}); }

  // Pictures are recorded in t_Picture before any download; a task whose run has ended (end
  // reason set) records them and then downloads nothing, so no test reaches the network.
  static void NoDownloads(CrawlTask& task) { task.SetRunEnd(EndReason::kTimeOver); }

  std::vector<std::string> Column(const std::string& select, const std::string& column) {
    return admin.QueryTextColumn(select, {}, column);
  }
  std::vector<std::string> Urls() { return Column("SELECT Url FROM t_Url ORDER BY ID", "Url"); }
  std::vector<std::string> Pictures() {
    return Column("SELECT Picture FROM t_Picture ORDER BY ID", "Picture");
  }
  static std::vector<std::string> PendingUrls(CrawlTask& task) {
    std::vector<std::string> urls;
    for (const PageEntry& entry : task.Pending().Entries()) urls.push_back(entry.url);
    return urls;
  }
  // Console lines (UTF-8) that equal `line`.
  int ConsoleCount(const std::string& line) const {
    std::string out = console.Output();
    int count = 0;
    std::size_t at = 0;
    const std::string needle = "\n" + line + "\n";
    out.insert(out.begin(), '\n');
    while ((at = out.find(needle, at)) != std::string::npos) {
      ++count;
      at += needle.size() - 1;
    }
    return count;
  }
  void AddMarker(const std::string& host_name, const std::string& head, const std::string& tail) {
    EXPECT_TRUE(admin.Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?, ?, ?)",
                              {std::string(host_name), std::string(head), std::string(tail)}));
  }

  TempDir dir_;
  ScopedWorkingDir cwd_{dir_.path()};
  RecordingMessages messages;
  RecordingConsole console;
  DbSession admin;  // the view of the same database from outside the task
  TaskHost host{messages, console};

 private:
  std::vector<std::unique_ptr<CrawlTask>> tasks_;
};

}  // namespace vantrel::testing
