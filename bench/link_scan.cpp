// The page scans of a crawl: the five link passes and the picture pass over generated pages of
// 1 MiB and 16 MiB with about one link per 100 bytes, half of them pictures. Each link is cut
// out, classified (picture or page link) and completed against the page's address, as the
// passes do before they hand it to the picture store or to sub-URL recording; those two are left
// out here (their cost is database and network work, measured elsewhere). The scans walk the
// page once, so the 16 MiB page must cost at most 20 times the 1 MiB page: the run ends with
// that ratio and fails when it is exceeded.
//
// For scale, the whole collector runs once more on the 1 MiB page for a real task on a SQLite
// file: every picture recorded in t_Picture (downloads are skipped: the task's run has ended, so
// the store records and goes no further), every page link reported to the log file, console and
// panel. That figure is database and log-file work far more than scanning.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <filesystem>
#include <fstream>

#include "discovery/link_extraction.h"
#include "crawl/page_recording.h"
#include "discovery/picture_extraction.h"
#include "discovery/url_filters.h"
#include "base/front_end.h"
#include "crawl/crawl_task.h"
#include "app/task_host.h"
#include "crawl/task_records.h"
#include "text/encoding.h"

namespace {

using namespace vantrel;

// About 100 bytes per link, every second link a picture, spread over the shapes each pass finds;
// the filler holds Chinese characters (UTF-8) between the links.
// The modern page has the same shape with two of the ten link forms in the shapes only a task
// with modern pictures reads: a srcset list and a style url(...).
std::string MakePage(std::size_t bytes, bool modern = false) {
  const std::string filler = "图片网页";  // 12 bytes
  std::string page = "<html><head><title>" + std::string("测试页") + "</title></head><body>\n";
  page.reserve(bytes + 256);
  for (std::size_t n = 0; page.size() < bytes; ++n) {
    const std::string id = std::to_string(n);
    switch (n % 10) {
      case 0: page += "<a href=\"/dir/page" + id + ".html\">" + filler + "</a><p>" + filler + filler + "</p>"; break;
      case 1: page += "<img src=\"/img/p" + id + ".jpg\" alt=\"" + filler + "\"><p>" + filler + filler + "</p>"; break;
      case 2: page += "<div onclick=\"window.location='go" + id + ".html'\">" + filler + filler + "</div>"; break;
      case 3:
        if (modern)
          page += "<img srcset=\"pics/a" + id + ".webp 1x, pics/a" + id + "-2.webp 2x\"><span>" + filler + filler + "</span>";
        else
          page += "<img src='pics/a" + id + ".png' width=1><span>" + filler + filler + filler + "</span>";
        break;
      case 4: page += "<script>var m={href:\"/m/" + id + ".html\"};</script>" + filler + filler + filler; break;
      case 5: page += "<img data-src=\"http://cdn.site.test/b" + id + ".gif\"><i>" + filler + filler + filler + "</i>"; break;
      case 6: page += "<a href='http://www.site.test/abs" + id + ".html'>" + filler + filler + "</a>"; break;
      case 7: page += "<img src=\"https://www.site.test/s" + id + ".jpeg\"><b>" + filler + filler + filler + "</b>"; break;
      case 8: page += "<link href=\"/css/s" + id + ".css\" rel=stylesheet>" + filler + filler + filler; break;
      case 9:
        if (modern)
          page += "<div style=\"background:url('/bg/i" + id + ".AVIF?v=2&amp;q=1')\">" + filler + filler + "</div>";
        else
          page += "<img src=\"/icons/i" + id + ".ico\" title=\"" + filler + "\"><u>" + filler + filler + "</u>";
        break;
    }
    page += "\n";
  }
  return page;
}

const std::string& Page(std::size_t mib, bool modern = false) {
  static std::map<std::pair<std::size_t, bool>, std::string> pages;
  auto it = pages.find({mib, modern});
  if (it == pages.end()) it = pages.emplace(std::make_pair(mib, modern), MakePage(mib << 20, modern)).first;
  return it->second;
}

struct Counts {
  std::size_t pictures = 0;
  std::size_t pages = 0;
  std::size_t bytes = 0;  // of completed addresses, so nothing is optimised away
};

constexpr const char* kPageAddress = "http://www.site.test/dir/index.html";

// The five link passes as the collector runs them, without the hand-over.
Counts ScanAllPasses(const std::string& page, bool modern = false) {
  Counts counts;
  std::string decoded;
  for (LinkPass pass : kLinkPasses) {
    const LinkResolver resolve(kPageAddress);
    ScanLinks(pass, page, [&](std::string_view cut) {
      const std::string_view link = CleanLink(cut, decoded);
      if (modern ? IsModernPictureUrl(link) : IsPictureUrl(link)) {
        counts.bytes += resolve(link).size();
        ++counts.pictures;
      } else if (IsPageLink(link)) {
        counts.bytes += resolve(link).size();
        ++counts.pages;
      }
      return true;
    });
  }
  return counts;
}

Counts ScanPictures(const std::string& page, bool modern = false) {
  Counts counts;
  const LinkResolver resolve(kPageAddress);
  ScanPictureLinks(page, modern, [&](std::string_view link) {
    counts.bytes += resolve(link).size();
    ++counts.pictures;
    return true;
  });
  return counts;
}

// CPU seconds of this thread: the machine may be shared, and the ratio is about the work done.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// By MiB, the last run's mean CPU time; [0] for the plain passes, [1] with modern pictures.
std::map<std::size_t, double> seconds_per_page[2];

void RunPasses(benchmark::State& state, bool modern) {
  const std::size_t mib = static_cast<std::size_t>(state.range(0));
  const std::string& page = Page(mib, modern);
  Counts links, pictures;
  double total = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    links = ScanAllPasses(page, modern);
    pictures = ScanPictures(page, modern);
    total += ThreadSeconds() - start;
    benchmark::DoNotOptimize(links.bytes + pictures.bytes);
  }
  seconds_per_page[modern ? 1 : 0][mib] = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["links"] = static_cast<double>(links.pictures + links.pages);
  state.counters["picture_links"] = static_cast<double>(links.pictures);
  state.counters["src_pictures"] = static_cast<double>(pictures.pictures);
}
void BM_LinkAndPicturePasses(benchmark::State& state) { RunPasses(state, false); }
BENCHMARK(BM_LinkAndPicturePasses)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The same with modern pictures: srcset lists, style url(...), extensions read before "?".
void BM_ModernPicturePasses(benchmark::State& state) { RunPasses(state, true); }
BENCHMARK(BM_ModernPicturePasses)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

class QuietMessages : public MessageSink {
 public:
  void ShowMessage(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
};
class QuietConsole : public ConsoleSink {
 public:
  void Open() override {}
  void Close() override {}
  void Write(const std::string&) override {}
};

void BM_CollectUrlsWithDatabase(benchmark::State& state) {
  const std::size_t mib = static_cast<std::size_t>(state.range(0));
  const std::string& page = Page(mib);
  const auto dir = std::filesystem::temp_directory_path() / ("vantrel-link-scan-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ofstream("SQL_Config.ini") << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=bench.db\n";
  {
    QuietMessages messages;
    QuietConsole console;
    SetProcessMessageSink(&messages);
    TaskHost host(messages, console);
    TaskParams record;
    record.url = "http://www.site.test/";
    record.depth = 3;
    record.category = "";
    record.main_window = &host;
    record.save_folder = (dir / "task").string();
    PageEntry entry;
    entry.url = "http://www.site.test/dir/index.html";
    entry.parent_url = "http://www.site.test/";
    entry.depth = 2;
    entry.site_domain = "site.test";
    entry.root_url = record.url;
    for (auto _ : state) {
      state.PauseTiming();
      CrawlTask task(record, false);
      task.Db().ConnectFromConfig();
      task.Db().Execute("DELETE FROM t_Picture");
      task.SetRunEnd(EndReason::kTimeOver);  // record pictures, download nothing
      std::filesystem::remove("log.log");
      state.ResumeTiming();
      CollectUrls(task, page, entry);
    }
    host.Shutdown();
    SetProcessMessageSink(nullptr);
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_CollectUrlsWithDatabase)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  int status = 0;
  for (int modern = 0; modern < 2; ++modern) {
    auto& seconds = seconds_per_page[modern];
    if (!seconds.count(1) || !seconds.count(16)) continue;
    const double ratio = seconds[16] / seconds[1];
    std::printf("%s16 MiB page / 1 MiB page (CPU time): %.2fx (limit 20x)\n",
                modern ? "modern pictures: " : "", ratio);
    if (ratio > 20.0) status = 1;
  }
  return status;
}
