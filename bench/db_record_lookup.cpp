// Sub-page recording as a crawl does it: for every address found, look its ID up by task and
// address, and insert it when the look-up finds nothing. Each pair is one round through the
// session (cached prepared statements, the (RootUrl, Url) index). The cost must grow about
// linearly with the table: the larger run reports its times against the smaller one and, on
// SQLite, fails when four times the pairs take more than five times the processor time.
//
// SQLite always; PostgreSQL through psqlODBC when VANTREL_PG_PORT and its companions are set
// (tests/support/start-postgres.sh), with fewer pairs since each one is two server round trips.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "store/db_session.h"

namespace {

using vantrel::DbSession;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string PgConnectionString(const std::string& database) {
  return "Provider=" + Env("VANTREL_PG_DRIVER") + ";Server=127.0.0.1," + Env("VANTREL_PG_PORT") +
         ";Database=" + database + ";uid=" + Env("VANTREL_PG_USER") +
         ";pwd=" + Env("VANTREL_PG_PASSWORD");
}

// Runs `pairs` look-up-then-insert pairs on a fresh session; false when one of them failed.
bool RecordPairs(DbSession& db, std::int64_t pairs) {
  const std::string root = "http://www.example.com/";
  for (std::int64_t i = 0; i < pairs; ++i) {
    std::string url = root + "gallery/" + std::to_string(i % 997) + "/page_" + std::to_string(i) +
                      ".html";
    std::string parent = root + "gallery/" + std::to_string(i % 997) + "/index.html";
    if (!db.QueryIntColumn("SELECT ID FROM t_Url WHERE RootUrl = ? AND Url = ?", {root, url}, "ID")
             .empty()) {
      return false;  // every address is new: a hit means the table is not what we think
    }
    if (!db.Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth) VALUES (?,?,?,?)",
                    {url, root, parent, std::int32_t{2}})) {
      return false;
    }
  }
  return true;
}

// Wall and processor time of one run. The machine may be shared, so the linearity check uses the
// processor time of this thread, which other processes' load does not inflate.
struct RunTime {
  double wall = 0;
  double cpu = 0;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename Body>
RunTime Timed(Body body) {
  auto wall_start = std::chrono::steady_clock::now();
  double cpu_start = ThreadCpuSeconds();
  body();
  RunTime t;
  t.cpu = ThreadCpuSeconds() - cpu_start;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  return t;
}

// The smallest run of each backend, to judge the larger runs against.
std::map<std::string, RunTime>& Baselines() {
  static std::map<std::string, RunTime> baselines;
  return baselines;
}

// `enforce`: fail when four times the pairs cost more than five times the processor time.
void Report(benchmark::State& state, const std::string& backend, std::int64_t pairs,
            const RunTime& t, std::int64_t smallest, bool enforce) {
  state.SetIterationTime(t.wall);
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["wall_us_per_pair"] = t.wall * 1e6 / static_cast<double>(pairs);
  state.counters["cpu_us_per_pair"] = t.cpu * 1e6 / static_cast<double>(pairs);
  if (pairs == smallest) {
    Baselines()[backend] = t;
    return;
  }
  if (Baselines().count(backend) == 0) return;
  const RunTime& base = Baselines()[backend];
  double wall_ratio = t.wall / base.wall;
  double cpu_ratio = t.cpu / base.cpu;
  state.counters["wall_vs_smallest"] = wall_ratio;
  state.counters["cpu_vs_smallest"] = cpu_ratio;
  double allowed = 5.0 * static_cast<double>(pairs) / (4.0 * static_cast<double>(smallest));
  if (enforce && cpu_ratio > allowed) {
    std::fprintf(stderr, "%s: %lld pairs took %.2f times the processor time of %lld (allowed %.2f)\n",
                 backend.c_str(), static_cast<long long>(pairs), cpu_ratio,
                 static_cast<long long>(smallest), allowed);
    state.SkipWithError("cost grows faster than linearly");
  }
}

void BM_SqliteRecordSubUrl(benchmark::State& state) {
  const std::int64_t pairs = state.range(0);
  for (auto _ : state) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("vantrel-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "bench.db").string();
    RunTime t;
    bool ok = false;
    {
      DbSession db;
      if (db.Connect("Provider=SQLite;Server=;Database=" + file + ";uid=;pwd=")) {
        t = Timed([&] { ok = RecordPairs(db, pairs); });
      }
    }
    std::filesystem::remove_all(dir);
    if (!ok) {
      state.SkipWithError("SQLite session failed");
      return;
    }
    Report(state, "sqlite", pairs, t, 100000, true);
  }
}
// The database file name must fit the configuration's 31 bytes only when it comes from the
// file; here it is passed directly, so a full temporary path is fine.
BENCHMARK(BM_SqliteRecordSubUrl)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PostgreSqlRecordSubUrl(benchmark::State& state) {
  const std::int64_t pairs = state.range(0);
  if (Env("VANTREL_PG_PORT").empty()) {
    state.SkipWithError("VANTREL_PG_PORT is not set (start PostgreSQL with tests/support/services.sh)");
    return;
  }
  for (auto _ : state) {
    std::string database = "vt_bench_" + std::to_string(std::random_device{}());
    DbSession admin;
    if (!admin.Connect(PgConnectionString(Env("VANTREL_PG_DB"))) ||
        !admin.Execute("CREATE DATABASE " + database)) {
      state.SkipWithError("cannot create a PostgreSQL database");
      return;
    }
    RunTime t;
    bool ok = false;
    {
      DbSession db;
      if (db.Connect(PgConnectionString(database))) {
        t = Timed([&] { ok = RecordPairs(db, pairs); });
      }
    }
    admin.Execute("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    if (!ok) {
      state.SkipWithError("PostgreSQL session failed");
      return;
    }
    // Most of a pair's time is spent in the server, where this process's clock does not see it;
    // the growth is reported, not judged.
    Report(state, "postgresql", pairs, t, 10000, false);
  }
}
BENCHMARK(BM_PostgreSqlRecordSubUrl)
    ->Arg(10000)
    ->Arg(40000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
