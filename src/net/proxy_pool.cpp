#include "net/proxy_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <sys/types.h>

#include "base/front_end.h"
#include "text/gbk.h"

namespace vantrel {

namespace {

VANTREL_GBK_TEXT(kProxyFileMissing, "代理库文件【ProxyServer.txt】不存在！")
VANTREL_GBK_TEXT(kProxyFileFailed, "使用代理库代理服务器失败！")
VANTREL_GBK_TEXT(kProxyPoolUsedUp, "代理池中代理均无效，已自动转为不使用任何代理！")

constexpr const char* kProxyFile = ".//ProxyServer.txt";
constexpr std::chrono::milliseconds kUsedUpPause{3000};
constexpr std::chrono::milliseconds kStopCheckInterval{20};

bool ProxyFileExists() {
  std::error_code ec;
  return std::filesystem::exists(kProxyFile, ec);
}

// Appends each line of the proxy file to `lines`, without its line end (LF, or CR LF); a last line
// without line end counts, blanks stay, an empty line is an entry. The bytes are kept as they
// are. False when the file cannot be opened or a read fails; the lines read so far stay.
bool ReadProxyLines(std::vector<std::string>& lines) {
  std::FILE* file = std::fopen(kProxyFile, "rbe");
  if (file == nullptr) return false;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  for (ssize_t n; (n = ::getline(&buffer, &capacity, file)) > 0;) {
    std::size_t length = static_cast<std::size_t>(n);
    if (buffer[length - 1] == '\n') {
      --length;
      if (length > 0 && buffer[length - 1] == '\r') --length;
    }
    lines.emplace_back(buffer, length);
  }
  const bool ok = !std::ferror(file);
  std::free(buffer);
  std::fclose(file);
  return ok;
}

}  // namespace

bool PickRandomProxy(std::vector<std::string>& lines, std::string& proxy, MessageSink& messages) {
  proxy.clear();
  if (!ProxyFileExists()) {
    messages.ShowMessage(kProxyFileMissing());
    return false;
  }
  const std::size_t first = lines.size();
  if (!ReadProxyLines(lines) || lines.size() == first) {
    messages.ShowMessage(kProxyFileFailed());
    return false;
  }
  // The pick is among the whole list, the lines of earlier calls in this dialog included. A
  // generator of its own, seeded from the clock, leaves other threads' random numbers alone and
  // reaches every line of a long file with equal chance.
  std::mt19937_64 generator(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<std::size_t> position(0, lines.size() - 1);
  proxy = lines[position(generator)];
  return true;
}

void ProxyRotation::LoadPool() {
  if (!ProxyFileExists()) return;
  ReadProxyLines(pool_);  // a failure keeps the lines read so far, silently
}

bool ProxyRotation::SwitchToNext(const std::function<bool()>& give_up,
                                 const std::function<void(const std::string&)>& show_message) {
  EventLock lock(switch_lock_);
  if (give_up()) return false;
  if (pool_.empty() || Current().empty()) return false;
  ++index_;
  if (index_ < static_cast<std::int64_t>(pool_.size())) {
    SetCurrent(pool_[static_cast<std::size_t>(index_)]);
    return true;
  }
  SetCurrent("");
  show_message(kProxyPoolUsedUp());
  // The pause ends early once the task gives up, so that deleting the task or closing the
  // program is not held up.
  const auto until = std::chrono::steady_clock::now() + kUsedUpPause;
  while (!give_up()) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStopCheckInterval));
  }
  return true;
}

}  // namespace vantrel
