// The running task: one object per task that holds a run slot, created and destroyed by its task
// thread. Every thread of the task (the task thread, its page-fetch and picture threads) reaches
// it by reference; the commands reach it through its handle in the task host. It reports to its
// window through TaskOwner.
//
// The run is a pipeline: the task thread hands the pending pages, in order, to up to N fetch
// threads, which fetch and analyse them (AnalysePage: what the page holds, nothing recorded); a
// page's findings wait until every page before it has been recorded, and the task thread alone
// records, in the order of the pending list (so the rows, depths, categories and file names do
// not depend on timing). A picture is recorded there and then downloaded and saved by one of M
// picture threads while the recording goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/sync.h"
#include "crawl/job_pool.h"
#include "crawl/pending_pages.h"
#include "crawl/task_owner.h"
#include "crawl/task_records.h"
#include "discovery/page_analysis.h"
#include "log/run_log.h"
#include "net/connection_cache.h"
#include "net/page_fetcher.h"
#include "net/proxy_pool.h"
#include "crawl/picture_saving.h"
#include "pictures/picture_state.h"
#include "store/crawl_records.h"
#include "store/db_session.h"

namespace vantrel {

struct MarkerSnapshot;

// A page of the pipeline, fetched and analysed, waiting for its turn to be recorded.
struct FetchedPage {
  PageEntry entry;  // with the address it was served from after redirects (empty: its own)
  PageFindings findings;
  FetchReport report;
  bool fetched = false;     // the fetch went through (any status; the source may be empty)
  bool not_a_page = false;  // the answer was something else: nothing to analyse
};

class CrawlTask final {
 public:
  // Copies the parameters of the record; `use_block_markers` is the settings flag of the moment.
  CrawlTask(const TaskParams& record, bool use_block_markers);
  CrawlTask(const CrawlTask&) = delete;
  CrawlTask& operator=(const CrawlTask&) = delete;
  // A thread of the task still running would use it after it is gone, so every one is joined
  // first.
  ~CrawlTask();

  // --- identity (fixed) ---
  const std::string& RootUrl() const { return root_url_; }
  // The task's entry in its window's task list.
  TaskId Id() const { return task_id_; }
  TaskOwner* Owner() const { return owner_; }

  // --- commands; any thread ---
  void Pause() { paused_.store(true); }
  // Lets the task through its pause gate again.
  void Resume() {
    paused_.store(false);
    continue_event_.Signal();
  }
  // Stops the task for good; threads waiting for a worker slot or a fetched page look at the
  // flag again.
  void Stop() {
    stopped_.store(true);
    worker_slots_.Wake();
    fetched_ready_.notify_all();
  }
  bool Paused() const { return paused_.load(); }
  bool Stopped() const { return stopped_.load(); }
  // Pages handed to the fetch threads and not yet recorded.
  std::int32_t ActiveWorkers() const { return active_workers_.load(); }
  // The slots of the pages in flight (fetching, or fetched and waiting for their turn); a thread
  // waiting for one comes out when the task stops.
  SlotCounter& WorkerSlots() { return worker_slots_; }

  // --- run slot ---
  // Records the slot the task thread took for this task before the run.
  void HoldRunSlot() { holds_run_slot_.store(true); }
  bool HoldsRunSlot() const { return holds_run_slot_.load(); }
  // Gives the task's run slot back to `slots` if it holds one; true when it did. A paused task
  // (which gave its slot back) that is deleted never frees a slot another task holds.
  bool GiveBackRunSlot(SlotCounter& slots);
  // Records a slot just taken from `slots` for this task. Once the run has ended the slot goes
  // straight back and the result is false; a task that holds a slot already gives the new one
  // back.
  bool AdoptRunSlot(SlotCounter& slots);
  // The end of the run: gives the slot back if held, and no slot is adopted afterwards.
  void EndRun(SlotCounter& slots);

  // --- figures; any thread ---
  struct Progress {
    std::int32_t pages_visited = 0;
    std::optional<int> pages_pending;         // none when its lock was busy for `wait`
    std::optional<std::int64_t> bytes_saved;  // likewise
  };
  // What the task has done so far; a lock busy for longer than `wait` leaves its figure out.
  Progress ProgressNow(std::chrono::milliseconds wait);
  std::int32_t PagesVisited() const { return pages_visited_.load(); }
  // Takes the picture-save lock.
  std::int64_t BytesSaved();
  std::int32_t PicturesSaved();
  // What the run lost: pictures that could not be saved, and database writes of the task that
  // failed (as far as reported so far). A run that lost anything has not done its job, however
  // its status reads.
  std::int32_t FailedSaves() const { return pictures_.failed_saves.load(); }
  // Pages and pictures their servers did not give, and pictures found in place from an earlier
  // run (not fetched again).
  std::int32_t FailedPageFetches() const { return failed_pages_.load(); }
  // Counts a page its server did not give, with the reason ("HTTP 404", "time-out", ...).
  void CountFailedPage(const std::string& reason);
  // The pages and pictures their servers did not give, counted by reason.
  std::map<std::string, std::int64_t> UnfetchedByReason();
  std::int32_t FailedPictureFetches() const { return pictures_.failed_fetches.load(); }
  std::int32_t AlreadySaved() const { return pictures_.already_saved.load(); }
  // Pictures whose content the run had saved already, and pictures the size filters left out.
  std::int32_t Duplicates() const { return pictures_.duplicates.load(); }
  std::int32_t Filtered() const { return pictures_.filtered.load(); }
  std::int64_t FailedRecords() const { return failed_records_.load(); }
  // After a fetch of `address`: a page or picture that robots.txt kept out (never asked for) is
  // counted, and the first of each host's robots.txt is said in the log file and on the console
  // with the rule that did it, or why the file could not be read (which keeps everything of the
  // host out; a host that gave no answer at all loses its addresses, counted as unfetched).
  // Any other report is left alone. Any thread.
  void NoteRobotsExclusion(const FetchReport& report, const std::string& address);
  std::int32_t RobotsExcluded() const { return robots_excluded_.load(); }

  // --- the task's parts ---
  DbSession& Db() { return db_; }
  // Every statement of the crawl goes through it (on the task thread).
  CrawlRecords& Records() { return records_; }
  TaskLog& Log() { return log_; }
  ProxyRotation& Proxies() { return proxies_; }
  // With proxies from the list, the proxy file's usable lines become the task's pool (at
  // initialisation); each line skipped is named in the log file and on the panel.
  void LoadProxyPool();
  // What the task's page fetches need beyond the address: its kept connections and per-host
  // state, and its stop (the task's own, or the program's), which ends a transfer at once.
  FetchContext PageFetchContext(bool obey_robots = true);
  // The pending pages, under PendingLock().
  PendingPages& Pending() { return pending_; }
  std::mutex& PendingLock() { return pending_lock_; }
  // The end reason once the run has ended by its own rule (time or capacity); set beforehand, it
  // makes the task record what it finds and save nothing.
  void SetRunEnd(EndReason reason) { end_reason_.store(reason); }
  // Why the run left its loop (kNone: its page list ran empty, it was stopped, or it still runs).
  EndReason RunEndReason() const { return end_reason_.load(); }
  // Whether the capacity is reached: the bytes saved fill it, or a picture did not fit in what
  // was left of it.
  bool CapacityReached();
  // Pictures ended or not begun because they would have passed the capacity (not failures).
  std::int32_t StoppedByCapacity() const { return pictures_.stopped_by_capacity.load(); }

  // The pause gate: while the task is paused, waits for the continue event and passes the signal
  // on to the next waiting thread of the task once released. The paused flag is looked at again
  // after every wake, so a signal left over from an earlier continue never lets a thread through
  // a later pause; a stopped task (deleted, or the program closing) is let through so it can end.
  void WaitWhilePaused();

  // --- what the recording of a page asks ---
  const DiscoveryOptions& Options() const { return discovery_; }
  // Whether the task's end time has come (a page is then not recorded, a picture not saved).
  bool EndTimeReached() const;
  // The text of a style sheet a page links (completed address), fetched once per task: false,
  // with `text` left empty, for a sheet off the task's site, one asked for before in this task,
  // or one that could not be read.
  bool FetchStyleSheet(const std::string& url, std::string& text);
  // Downloads a recorded picture on a picture thread (at once, without picture threads).
  void DownloadLater(RecordedPicture picture);
  // Hands pending pages to the fetch threads that are free (during a run; on the task thread).
  void FetchAhead();

  // --- what the pictures ask ---
  PictureState& Pictures() { return pictures_; }
  KeywordScope& Keywords() { return keywords_; }
  // Reports the task's database writes lost since the last report (log lines, and a message for
  // the first loss of the run).
  void ReportLostWrites();
  // Whether the run has ended by its own rule (time, capacity, ...): nothing more is saved.
  bool RunEnded() const { return end_reason_.load() != EndReason::kNone; }
  bool TakesModernPictures() const { return discovery_.modern_pictures; }
  // The proxy pages and pictures go through (empty: direct), and the kept connections.
  std::string CurrentProxy() const { return proxies_.Current(); }
  ConnectionCache& Connections() { return connections_; }
  // Moves the task away from `failed`, the proxy a transfer failed through, unless it has moved
  // already; true when the transfer may try again through the proxy now current.
  bool SwitchProxyFrom(const std::string& failed);
  // Moves the task to its next proxy; true when the proxy changed.
  bool SwitchProxy() { return Switch(nullptr); }
  // Shows the task's saved-picture count in its row of the task list.
  void ShowPictureCount(std::int32_t count);
  // Shows how the run ended in the task's row: its end status (none keeps the one shown), what it
  // lost and, for a failed run, why.
  void ShowEnd(std::optional<TaskStatus> status, const TaskLossCounts& losses, const std::string& note);
  // The disk is full: the task's row says stopped, the task stops, and `message` is shown
  // without waiting.
  void StopForFullDisk(const std::string& message);
  // Every proxy the task may use has failed and going direct was not allowed: the task stops,
  // and the user learns why.
  void StopForFailedProxies();

  // Shows the text in a message box on a thread of its own (through the task's window).
  void ShowMessageAsync(const std::string& text);

 private:
  friend void InitialiseTask(CrawlTask& task);
  friend bool PrepareSaveFolder(CrawlTask& task);
  friend void RunTask(CrawlTask& task);
  friend void FetchSubPage(CrawlTask& task, std::uint64_t turn, PageEntry entry, const MarkerSnapshot& markers);
  friend void RecordFetchedPage(CrawlTask& task, FetchedPage& page);
  friend bool HandOutPages(CrawlTask& task);

  // --- the pipeline; see the top of this file ---
  // The page fetched for `turn` (its place in the order pages were taken from the pending list).
  void PutFetchedPage(std::uint64_t turn, std::shared_ptr<FetchedPage> page);
  // Waits for the page of `turn`; null once the task is stopped.
  std::shared_ptr<FetchedPage> TakeFetchedPage(std::uint64_t turn);
  // Takes back, on the task thread, the rows of the pictures their servers did not give.
  void ForgetUnfetchedPictures();
  // The end of the run's transfers: pictures still to come are downloaded unless the task is
  // stopped (then they are dropped and those in flight end within a second); pages in flight are
  // dropped. The threads are joined.
  void FinishTransfers();
  std::int64_t Now() const;
  // Whether the window still has the task's row (false once the task is stopped or without a
  // window, as a task whose row is gone).
  bool HasRow() const;
  void ShowStatus(TaskStatus status);
  bool Switch(const std::string* failed);
  // The console line, the pause gate, the panel line.
  void Say(const std::string& text) { ConsoleAndTrace(*this, text); }

  // --- parameters ---
  const ProxyMode proxy_mode_;
  TaskOwner* const owner_;  // the window that shows the task's row; null in some tests
  const TaskId task_id_;
  const std::string root_url_;
  // The start page as fetched when the task was added or came due; the run takes it instead of
  // asking for it again (empty: the run fetches it), and where it was served from after
  // redirects (empty: at the start address). The task thread's own.
  std::string start_page_;
  std::string start_page_served_from_;
  const std::int64_t end_time_;  // 0: no limit
  const DiscoveryOptions discovery_;

  // --- state of the run ---
  std::string domain_;  // the task thread's own
  std::atomic<EndReason> end_reason_{EndReason::kNone};  // set once the run ended by its own rule
  std::atomic<std::int64_t> failed_records_{0};
  // Pages that could not be fetched (the start page at the run's begin, sub-pages).
  std::atomic<std::int32_t> failed_pages_{0};
  std::mutex failed_page_reasons_mutex_;
  std::map<std::string, std::int64_t> failed_page_reasons_;  // under failed_page_reasons_mutex_
  std::atomic<std::int32_t> robots_excluded_{0};
  std::mutex robots_said_mutex_;
  std::unordered_set<std::string> robots_said_;  // robots.txt addresses said; under robots_said_mutex_
  std::atomic<std::int32_t> active_workers_{0};
  // The start page and the pages the workers fetched, for progress lines.
  std::atomic<std::int32_t> pages_visited_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> holds_run_slot_{false};

  KeywordScope keywords_;  // filled at initialisation, then read by the recording thread
  PictureState pictures_;  // the picture store's state; see PictureState for its lock
  ProxyRotation proxies_;  // the proxy and its pool, with the switch's own lock
  TaskLog log_;
  // The task's session. Used by the task thread only: it alone records what the pages hold; the
  // fetch and picture threads hand it what needs the database.
  DbSession db_;
  CrawlRecords records_{db_};
  // Page and picture request handles kept between requests (keep-alive). Closed when the task is
  // destroyed, after its workers have been joined.
  ConnectionCache connections_;
  // The style sheets asked for in this run: each is fetched once.
  std::mutex style_sheets_mutex_;
  std::unordered_set<std::string> style_sheets_;

  // --- synchronisation ---
  // Bounds the pages in flight (FetchPolicy::connections).
  SlotCounter worker_slots_;
  // The fetch and picture threads (null outside a run: a picture is then saved at once).
  std::unique_ptr<JobPool> page_fetches_;
  std::unique_ptr<JobPool> picture_downloads_;
  std::atomic<bool> pipelined_{false};
  // Turns of pages handed to the fetch threads, and of pages recorded; the task thread's own.
  std::uint64_t turns_handed_out_ = 0;
  std::uint64_t turns_recorded_ = 0;
  // Fetched pages waiting for their turn, by turn.
  std::mutex fetched_mutex_;
  std::condition_variable fetched_ready_;
  std::map<std::uint64_t, std::shared_ptr<FetchedPage>> fetched_;
  // Pictures whose servers did not give them, for the task thread to take back.
  std::mutex unfetched_pictures_mutex_;
  std::vector<RecordedPicture> unfetched_pictures_;
  // Guards pending_ (the task thread takes from it, the analysing thread appends, the progress
  // display counts it).
  std::mutex pending_lock_;
  PendingPages pending_;
  AutoResetEvent continue_event_{false};  // the pause gate waits on it
  // Guards holds_run_slot_ changes together with run_ended_.
  std::mutex run_slot_mutex_;
  bool run_ended_ = false;
};

// Loads what a task needs before its run that may fail: the database session, the keyword list,
// the proxy pool and the console switch. Without a database (a message says so and waits), the
// task runs on without keywords or proxy pool.
void InitialiseTask(CrawlTask& task);

}  // namespace vantrel
