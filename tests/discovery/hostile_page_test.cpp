// The analysis and recording of a hostile page: one 16 MiB line holding 500,000 "src=" picture links,
// whose downloads fail at once (nothing listens at their address). The pass ends, and memory
// stays within a small multiple of the page. Each link costs a lookup of the known pictures and a
// line in the run log, so the pass takes about half a minute: that is the case being shown.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "discovery/discovery_fixture.h"
#include "crawl/page_recording.h"
#include "support/local_http.h"

namespace vantrel {
namespace {

// The peak resident size of this process since the last ResetPeak(), in KiB.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class HostilePageTest : public testing::DiscoveryFixture {};

TEST_F(HostilePageTest, HalfAMillionPictureLinksOnOneLineEndWithBoundedMemory) {
  constexpr int kLinks = 500000;
  constexpr std::size_t kPageBytes = 16u << 20;
  const std::string picture = "http://" + testing::DeadLocalAddress() + "/p.jpg";
  std::string page = "<html><title>t</title>";
  page.reserve(kPageBytes);
  const std::string link = "<img src=\"" + picture + "\">";
  for (int i = 0; i < kLinks; ++i) page += link;
  page.append(kPageBytes - std::min(kPageBytes, page.size()), 'x');
  ASSERT_GE(page.size(), kPageBytes);

  CrawlTask& task = MakeTask();
  task.Log().SetConsole(&console, false);  // the recording console would keep every line in memory
  const PageEntry entry{"", "http://www.site.test/", 1, "site.test", "http://www.site.test/", ""};

  ResetPeak();
  const long before = PeakKib();
  const auto start = std::chrono::steady_clock::now();
  CollectUrls(task, page, entry);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = PeakKib();
  std::printf("picture pass: %.1f s, peak resident %ld KiB (%ld KiB before)\n", seconds, peak,
              before);
  // Its server never gives it: it is forgotten after its failed try (so no row stays), and tried
  // once in the run, however many links name it.
  EXPECT_EQ(Pictures().size(), 0u);
  EXPECT_EQ(task.FailedPictureFetches(), 1);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)peak;  // the sanitizers' own shadow and quarantine memory make the figure meaningless
#else
  // The page, the addresses found on it, the panel's lines: a few pages' worth.
  EXPECT_LT(peak - before, 8 * static_cast<long>(kPageBytes / 1024));
#endif
}

}  // namespace
}  // namespace vantrel
