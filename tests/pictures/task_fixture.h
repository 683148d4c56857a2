// A task on a fresh SQLite database in a temporary working folder, with a host that records its
// messages and console, and a row in the task list for the task's start address.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "store/db_session.h"
#include "support/fetch_policy_scope.h"
#include "support/test_support.h"
#include "crawl/crawl_task.h"
#include "app/task_host.h"

namespace vantrel::testing {

class TaskFixture : public ::testing::Test {
 protected:
  TaskFixture() {
    std::ofstream(dir_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n";
    SetProcessMessageSink(&messages);
    EXPECT_TRUE(admin.ConnectFromConfig());
  }
  ~TaskFixture() override {
    host.Shutdown();
    SetProcessMessageSink(nullptr);
  }

  // One attempt per request, ended by a second of silence: the bounds these tests state are
  // those of one attempt (the retry rules have tests of their own, in tests/net).
  ScopedFetchPolicy fetch_policy_{QuickFetchPolicy(1)};

  struct TaskOptions {
    std::string root_url = "http://site.test/";
    std::string category;  // GBK; empty: every page passes the filter
    std::int32_t english = 0;
    std::int64_t capacity = kOneGigabyte;
    std::string save_folder;  // default: <temp>/task
    std::string proxy;        // the task's proxy (empty: direct)
    bool modern = false;      // the task takes modern pictures

    TaskOptions& Root(std::string v) { root_url = std::move(v); return *this; }
    TaskOptions& Category(std::string v) { category = std::move(v); return *this; }
    TaskOptions& English(std::int32_t v) { english = v; return *this; }
    TaskOptions& Capacity(std::int64_t v) { capacity = v; return *this; }
    TaskOptions& SaveFolder(std::string v) { save_folder = std::move(v); return *this; }
    TaskOptions& Proxy(std::string v) { proxy = std::move(v); return *this; }
    TaskOptions& Modern(bool v) { modern = v; return *this; }
  };

  // Builds and connects a task, makes its folder and adds its row.
  CrawlTask& MakeTask(const TaskOptions& options) {
    TaskParams record;
    record.url = options.root_url;
    record.category = options.category;
    record.english = options.english;
    record.capacity = options.capacity;
    record.proxy = options.proxy;
    record.modern_pictures = options.modern;
    record.main_window = &host;
    TaskEntry entry;
    entry.url = options.root_url;
    entry.status = TaskStatus::kRunning;
    entry.pictures = 0;
    record.task_id = host.task_list.Add(entry);
    record.save_folder = options.save_folder.empty() ? (dir_.path() / "task").string() : options.save_folder;
    std::filesystem::create_directories(record.save_folder);
    tasks_.push_back(std::make_unique<CrawlTask>(record, false));
    CrawlTask& task = *tasks_.back();
    EXPECT_TRUE(task.Db().ConnectFromConfig());
    return task;
  }

  // Adds a main keyword (UTF-8 text) and returns its ID.
  std::int32_t AddMainKeyword(const std::string& keyword, std::int32_t english) {
    EXPECT_TRUE(admin.Execute("insert into t_PicKeyWord (KeyWord, IsEnglish) values (?, ?)", {std::string(keyword), english}));
    auto ids = admin.QueryIntColumn("select ID from t_PicKeyWord where KeyWord = ?", {std::string(keyword)}, "ID");
    return ids.empty() ? -1 : ids.front();
  }
  void AddSubKeyword(const std::string& sub, std::int32_t main_id) {
    EXPECT_TRUE(
        admin.Execute("insert into t_PicKeyWordDetail (KeyWordDetail, KeyWordID) values (?, ?)", {std::string(sub), main_id}));
  }

  // The panel's lines as UTF-8.
  std::string Panel() const { return std::string(host.log_panel.Text()); }

  const std::filesystem::path& dir() const { return dir_.path(); }

  TempDir dir_;
  ScopedWorkingDir cwd_{dir_.path()};
  RecordingMessages messages;
  RecordingConsole console;
  DbSession admin;  // the keyword manager's view of the same database
  TaskHost host{messages, console};

 private:
  std::vector<std::unique_ptr<CrawlTask>> tasks_;
};

}  // namespace vantrel::testing
