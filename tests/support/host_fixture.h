// A task host on a fresh SQLite database in a temporary working folder, with in-memory message
// and console sinks, and small helpers to wait for what the task threads do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/db_session.h"
#include "support/test_support.h"
#include "app/status_text.h"
#include "app/task_host.h"

namespace vantrel::testing {

class HostFixture : public ::testing::Test {
 protected:
  HostFixture() {
    std::ofstream(dir_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n"
        << "[AllocConsole]\nOpenConsole=false\n";
    SetProcessMessageSink(&messages);
    EXPECT_TRUE(admin.ConnectFromConfig());
    host.settings.save_folder = SaveFolder();
    std::filesystem::create_directories(SaveFolder());
  }
  ~HostFixture() override {
    host.Shutdown();
    SetProcessMessageSink(nullptr);
  }

  std::string SaveFolder() const { return (dir_.path() / "save").string(); }

  // Polls `done` every few milliseconds for at most `limit`; true when it became true.
  static bool WaitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Status (UTF-8) of the row whose address is `url`; empty when there is none.
  std::string StatusOf(const std::string& url) const {
    const auto entry = host.task_list.Find(host.task_list.FindByUrl(url));
    return entry ? std::string(StatusText(entry->status)) : std::string();
  }
  // The entry whose address is `url`, as it stands now.
  std::optional<TaskEntry> EntryOf(const std::string& url) const {
    return host.task_list.Find(host.task_list.FindByUrl(url));
  }

  // Every task thread has ended and nothing waits in the queues.
  bool Idle() const {
    return host.running_tasks.load() == 0 && host.waiting_queue.Empty() && host.LiveTasks().empty();
  }

  // Rows of a table as "col1|col2|..." (UTF-8), sorted, for exact comparison.
  std::set<std::string> TableRows(const std::string& select, const std::vector<std::string>& columns) {
    std::set<std::string> rows;
    auto set = admin.OpenRecordset(select);
    while (!set->IsEof()) {
      std::string line;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) line += '|';
        line += std::string(set->GetText(columns[i]));
      }
      rows.insert(line);
      set->MoveNext();
    }
    return rows;
  }

  // Files below a folder, as paths relative to it (UTF-8).
  static std::set<std::string> FilesUnder(const std::filesystem::path& folder) {
    std::set<std::string> files;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) return files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
      if (item.is_regular_file()) files.insert(std::filesystem::relative(item.path(), folder).string());
    return files;
  }

  std::string Panel() const { return std::string(host.log_panel.Text()); }

  TempDir dir_;
  ScopedWorkingDir cwd_{dir_.path()};
  RecordingMessages messages;
  RecordingConsole console;
  DbSession admin;
  TaskHost host{messages, console};
};

}  // namespace vantrel::testing
