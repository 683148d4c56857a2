// Pause, continue and delete on a task of the task list, the menu rule, the exit question, and a
// bounded stress run of random commands on six tasks.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "support/local_http.h"
#include "support/chain_site.h"
#include "support/host_fixture.h"
#include "app/scheduler.h"
#include "app/task_control.h"
#include "app/task_start.h"

namespace vantrel::testing {
namespace {

class TaskControlTest : public HostFixture {
 protected:
  ~TaskControlTest() override { host.Shutdown(); }

  bool Add(const std::string& address) {
    std::string box = address;
    return OnStartButton(host, box);
  }
  TaskId Id(const std::string& url) const { return host.task_list.FindByUrl(url); }
  // Adds an entry by hand (no task behind it), as the commands see entries.
  TaskId AddEntry(const std::string& url, TaskStatus status) {
    TaskEntry entry;
    entry.url = url;
    entry.status = status;
    return host.task_list.Add(entry);
  }
  std::size_t PanelLines() const { return host.log_panel.LineCount(); }
};

TEST_F(TaskControlTest, MenuOffersPauseOnlyWhenRunningAndContinueOnlyWhenPaused) {
  const std::vector<std::pair<TaskStatus, TaskMenuState>> cases = {
      {TaskStatus::kRunning, {true, false, true}},   {TaskStatus::kPaused, {false, true, true}},
      {TaskStatus::kWaiting, {false, false, true}},  {TaskStatus::kFinished, {false, false, true}},
      {TaskStatus::kStopped, {false, false, true}}};
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(status));
    const TaskId id = AddEntry("http://row/" + std::to_string(static_cast<int>(status)), status);
    const TaskMenuState state = MenuStateFor(host, id);
    EXPECT_EQ(state.pause, expected.pause);
    EXPECT_EQ(state.resume, expected.resume);
    EXPECT_EQ(state.remove, expected.remove);
  }
  const TaskMenuState none = MenuStateFor(host, 0);
  EXPECT_FALSE(none.pause || none.resume || none.remove);
}

TEST_F(TaskControlTest, PauseAndContinueWithoutTaskObjectOrBeyondTheLimit) {
  const TaskId no_task = AddEntry("http://no-task/", TaskStatus::kRunning);
  PauseTask(host, no_task);
  EXPECT_EQ(StatusOf("http://no-task/"), "暂停获取");
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"暂停失败！"});
  EXPECT_EQ(host.run_slots.Free(), 5);

  messages.Clear();
  ContinueTask(host, no_task);
  ASSERT_TRUE(WaitFor([&] { return messages.Messages().size() == 1; }));
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"继续任务失败！"});
  EXPECT_EQ(StatusOf("http://no-task/"), "暂停获取");

  // Five rows already show "正在获取": the limit message even though every slot is free.
  for (int i = 0; i < 5; ++i) AddEntry("http://running/" + std::to_string(i), TaskStatus::kRunning);
  messages.Clear();
  ContinueTask(host, no_task);
  ASSERT_TRUE(WaitFor([&] { return messages.Messages().size() == 1; }));
  EXPECT_EQ(messages.Messages(),
            std::vector<std::string>{"同时运行的任务最多为5个，请暂停其他的任务完成后再继续该任务！"});
  EXPECT_EQ(host.run_slots.Free(), 5);
}

TEST_F(TaskControlTest, PauseStopsTheTaskAndFreesItsSlotContinueBringsItBack) {
  auto site = StartChainSite(400, std::chrono::milliseconds(3));
  auto waiting_site = StartChainSite(1, std::chrono::milliseconds(0));
  const std::string root = site->Url("/");
  const std::string other = waiting_site->Url("/");
  host.settings.depth = 1000;
  ASSERT_TRUE(Add(root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "正在获取" && PanelLines() > 20; }));
  // The other four slots are busy, so a second task waits until the pause frees one.
  for (int i = 0; i < 4; ++i) host.run_slots.Take();
  ASSERT_TRUE(Add(other));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(StatusOf(other), "正在等待");

  PauseTask(host, Id(root));
  EXPECT_EQ(StatusOf(root), "暂停获取");
  // The waiting task takes the freed slot and runs to its end.
  ASSERT_TRUE(WaitFor([&] { return StatusOf(other) == "获取完成"; }));
  // The paused task's lines stop within one fetch or analysis step.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string frozen = host.log_panel.Text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host.log_panel.Text(), frozen);
  EXPECT_EQ(StatusOf(root), "暂停获取");

  ContinueTask(host, Id(root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "正在获取"; }));
  EXPECT_EQ(host.run_slots.Free(), 0);
  ASSERT_TRUE(WaitFor([&] { return host.log_panel.Text() != frozen; }));
  EXPECT_TRUE(messages.Messages().empty());

  // Delete while running: the question, the stop, the rows of the database go.
  DeleteTask(host, Id(root), admin);
  EXPECT_EQ(messages.Questions(), std::vector<std::string>{"此任务正在执行中，确定删除吗？"});
  EXPECT_EQ(Id(root), 0);
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  for (int i = 0; i < 4; ++i) host.run_slots.Give();
  EXPECT_EQ(host.run_slots.Free(), 5);
  EXPECT_EQ(host.task_list.Count(), 1);
  EXPECT_EQ(host.task_list.IndexOf(Id(other)), 0);
}

// Continue given twice before the first took effect (a double click): the task runs on one slot,
// and the other goes back.
TEST_F(TaskControlTest, TwoContinuesInARowHoldOneSlot) {
  auto site = StartChainSite(400, std::chrono::milliseconds(3));
  const std::string root = site->Url("/");
  host.settings.depth = 1000;
  ASSERT_TRUE(Add(root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "正在获取"; }));
  PauseTask(host, Id(root));
  EXPECT_EQ(host.run_slots.Free(), 5);
  ContinueTask(host, Id(root));
  ContinueTask(host, Id(root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "正在获取" && host.run_slots.Free() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(host.run_slots.Free(), 4);
  DeleteTask(host, Id(root), admin);
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_EQ(host.run_slots.Free(), 5);
}

TEST_F(TaskControlTest, DeletingAPausedTaskWakesItAndItsThreadsEnd) {
  auto site = StartChainSite(400, std::chrono::milliseconds(3));
  const std::string root = site->Url("/");
  host.settings.depth = 1000;
  ASSERT_TRUE(Add(root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "正在获取" && PanelLines() > 20; }));
  PauseTask(host, Id(root));
  EXPECT_EQ(host.run_slots.Free(), 5);
  // Another task holds a slot meanwhile: the deleted paused task must not give a second one back.
  host.run_slots.Take();

  std::vector<std::string> seen;
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load()) {
      const std::string status = StatusOf(root);
      if (!status.empty() && (seen.empty() || seen.back() != status)) seen.push_back(status);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const auto began = std::chrono::steady_clock::now();
  DeleteTask(host, Id(root), admin);
  const auto took = std::chrono::steady_clock::now() - began;
  watching.store(false);
  watcher.join();
  EXPECT_EQ(messages.Questions(), std::vector<std::string>{"此任务正在执行中，确定删除吗？"});
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_EQ(seen.back(), "正在获取");
  EXPECT_EQ(Id(root), 0);
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_EQ(host.run_slots.Free(), 4);
  host.run_slots.Give();
}

TEST_F(TaskControlTest, DeletingAWaitingRowStopsItsPausedTask) {
  auto site = StartChainSite(400, std::chrono::milliseconds(3));
  const std::string root = site->Url("/");
  host.settings.depth = 1000;
  ASSERT_TRUE(Add(root));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "正在获取" && PanelLines() > 20; }));
  PauseTask(host, Id(root));
  // The row of a paused task whose continue waits for a run slot shows "正在等待".
  host.task_list.SetStatus(Id(root), TaskStatus::kWaiting);
  DeleteTask(host, Id(root), admin);
  EXPECT_EQ(messages.Questions(), std::vector<std::string>{"确定删除此任务吗？"});
  EXPECT_EQ(Id(root), 0);
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, std::chrono::seconds(5)));
  EXPECT_EQ(host.run_slots.Free(), 5);
}

TEST_F(TaskControlTest, DeletingWaitingDelayedAndFinishedRows) {
  auto site = StartChainSite(1, std::chrono::milliseconds(0));
  auto delayed_site = StartChainSite(1, std::chrono::milliseconds(0));
  auto waiting_site = StartChainSite(1, std::chrono::milliseconds(0));
  const std::string finished = site->Url("/");
  const std::string delayed = delayed_site->Url("/");
  const std::string waiting = waiting_site->Url("/");
  std::atomic<std::int64_t> now{2'000'000};
  host.SetClock([&now] { return now.load(); });

  ASSERT_TRUE(Add(finished));
  ASSERT_TRUE(WaitFor([&] { return StatusOf(finished) == "获取完成" && Idle(); }));
  host.settings.start_delay = 60;
  ASSERT_TRUE(Add(delayed));
  host.settings.start_delay = 0;
  for (int i = 0; i < 5; ++i) host.run_slots.Take();
  ASSERT_TRUE(Add(waiting));

  // A finished row goes after its question, with its database rows; the rest move up.
  ASSERT_TRUE(admin.Execute("insert into t_Url (Url, RootUrl, ParentUrl, Depth) values (?, ?, '', 1)",
                            {finished, finished}));
  DeleteTask(host, Id(finished), admin);
  EXPECT_EQ(messages.Questions(), std::vector<std::string>{"确定删除此任务吗？"});
  EXPECT_TRUE(TableRows("select Url from t_Url where RootUrl = '" + finished + "'", {"Url"}).empty());
  ASSERT_EQ(host.task_list.Count(), 2);
  EXPECT_EQ(host.task_list.IndexOf(Id(delayed)), 0);
  EXPECT_EQ(host.task_list.IndexOf(Id(waiting)), 1);

  // A delayed row: its record leaves the delayed queue and the task never starts.
  DeleteTask(host, Id(delayed), admin);
  EXPECT_TRUE(host.delayed_queue.Empty());
  now.store(2'000'100);
  SchedulerTick(host);
  EXPECT_TRUE(host.waiting_queue.Snapshot().size() == 1u);

  // A row waiting only for a run slot: the row goes, the record stays, and the task ends
  // silently once it runs.
  DeleteTask(host, Id(waiting), admin);
  EXPECT_EQ(host.task_list.Count(), 0);
  EXPECT_EQ(host.waiting_queue.Count(), 1u);
  for (int i = 0; i < 5; ++i) host.run_slots.Give();
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(host.run_slots.Free(), 5);
  EXPECT_TRUE(TableRows("select Url from t_Url", {"Url"}).empty());
}

// The one stop that delete and shutdown use: every thread of a paused task that waits (at its
// pause gate, for a worker slot, for a run slot) comes out at once and sees the stop, and no slot
// is given back by the stop itself.
TEST_F(TaskControlTest, StopTaskReleasesEveryWaitingThreadOfAPausedTask) {
  TaskParams record;
  record.url = "http://stopped.test/";
  record.main_window = &host;
  CrawlTask task(record, false);
  task.Pause();
  for (int i = 0; i < 5; ++i) task.WorkerSlots().Take();
  for (int i = 0; i < 5; ++i) host.run_slots.Take();

  auto gate = std::async(std::launch::async, [&] {
    task.WaitWhilePaused();
    return task.Stopped();
  });
  auto worker_slot = std::async(std::launch::async, [&] {
    return !task.WorkerSlots().TakeUnless([&] { return task.Stopped(); }) && task.Stopped();
  });
  auto run_slot = std::async(std::launch::async, [&] {
    return !host.run_slots.TakeUnless([&] { return task.Stopped(); }) && task.Stopped();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all three are waiting
  host.StopTask(task);
  const auto limit = std::chrono::seconds(2);
  const bool all_out = gate.wait_for(limit) == std::future_status::ready &&
                       worker_slot.wait_for(limit) == std::future_status::ready &&
                       run_slot.wait_for(limit) == std::future_status::ready;
  if (!all_out) {  // let a waiter that missed the stop go, so the test ends
    task.WorkerSlots().Give();
    host.run_slots.Give();
  }
  ASSERT_TRUE(all_out);
  EXPECT_TRUE(gate.get());
  EXPECT_TRUE(worker_slot.get());
  EXPECT_TRUE(run_slot.get());
  EXPECT_FALSE(task.Paused());
  EXPECT_EQ(task.WorkerSlots().Free(), 0);
  EXPECT_EQ(host.run_slots.Free(), 0);
  for (int i = 0; i < 5; ++i) host.run_slots.Give();
}

TEST_F(TaskControlTest, DeleteTaskRecordsBindsTheAddress) {
  const std::string tricky = "http://a.test/'); delete from t_Url; --";
  ASSERT_TRUE(admin.Execute("insert into t_Url (Url, RootUrl, ParentUrl, Depth) values ('u', ?, '', 1)", {tricky}));
  ASSERT_TRUE(admin.Execute("insert into t_Url (Url, RootUrl, ParentUrl, Depth) values ('u', 'http://b.test/', '', 1)"));
  ASSERT_TRUE(admin.Execute("insert into t_Picture (Picture, RootUrl, ParentUrl) values ('p', ?, 'u')", {tricky}));
  DbSession window;
  DeleteTaskRecords(window, tricky, messages);
  EXPECT_EQ(TableRows("select RootUrl from t_Url", {"RootUrl"}), std::set<std::string>{"http://b.test/"});
  EXPECT_TRUE(TableRows("select RootUrl from t_Picture", {"RootUrl"}).empty());
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(TaskControlTest, ExitAsksWhileAnyTaskIsQueuedOrRunning) {
  EXPECT_FALSE(ExitNeedsConfirmation(host));
  AddEntry("http://done/", TaskStatus::kFinished);
  EXPECT_FALSE(ExitNeedsConfirmation(host));
  TaskParams record;
  host.delayed_queue.Append(record);
  EXPECT_TRUE(ExitNeedsConfirmation(host));
  host.delayed_queue.Clear();
  host.waiting_queue.Append(record);
  EXPECT_TRUE(ExitNeedsConfirmation(host));
  host.waiting_queue.Clear();
  host.running_tasks.store(1);
  EXPECT_TRUE(ExitNeedsConfirmation(host));
  host.running_tasks.store(0);
}

// Five running tasks and a sixth waiting; random pause, continue and delete for a while. Never
// more than five tasks hold slots, nothing deadlocks, and every thread ends.
TEST_F(TaskControlTest, RandomCommandsKeepTheLimitAndEndCleanly) {
  std::vector<std::unique_ptr<LocalHttpServer>> sites;
  std::vector<std::string> roots;
  host.settings.depth = 1000;
  for (int i = 0; i < 6; ++i) {
    sites.push_back(StartChainSite(300, std::chrono::milliseconds(2)));
    roots.push_back(sites.back()->Url("/"));
    ASSERT_TRUE(Add(roots.back()));
  }
  messages.answer = true;
  std::mt19937 random(12345);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int most = 0;
  while (std::chrono::steady_clock::now() < until) {
    const std::vector<TaskEntry> entries = host.task_list.Entries();
    if (entries.empty()) break;
    const TaskId id = entries[random() % entries.size()].id;
    const unsigned pick = random() % 20;
    const TaskMenuState menu = MenuStateFor(host, id);
    if (pick < 8 && menu.pause)
      PauseTask(host, id);
    else if (pick < 16 && menu.resume)
      ContinueTask(host, id);
    else if (pick == 16)
      DeleteTask(host, id, admin);
    int holding = 0;
    for (const auto& task : host.LiveTasks()) holding += task->HoldsRunSlot() ? 1 : 0;
    most = std::max(most, holding);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  EXPECT_LE(most, 5);
  const auto began = std::chrono::steady_clock::now();
  host.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_TRUE(host.LiveTasks().empty());
  EXPECT_EQ(host.running_tasks.load(), 0);
  EXPECT_EQ(host.run_slots.Free(), 5);
}

}  // namespace
}  // namespace vantrel::testing
