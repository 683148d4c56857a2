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
#include "text/encoding.h"

namespace vantrel {

namespace {

constexpr char kProxyFileMissing[] = "代理库文件【ProxyServer.txt】不存在！";
constexpr char kProxyFileFailed[] = "使用代理库代理服务器失败！";
constexpr char kProxyPoolUsedUp[] = "代理池中代理均无效，已自动转为不使用任何代理！";
constexpr char kProxyLineSkipped[] = "代理库文件【ProxyServer.txt】中的无效行已跳过：第";
constexpr char kLineLabel[] = "行 ";
// What was wrong with the proxy file, after the file's full path.
constexpr char kProxyFileUnreadable[] = "（无法读取）";
constexpr char kProxyFileEmpty[] = "（文件为空）";
constexpr char kProxyFileNoProxy[] = "（没有可用的代理服务器）";

constexpr const char* kProxyFile = ".//ProxyServer.txt";
constexpr std::chrono::milliseconds kUsedUpPause{3000};
constexpr std::chrono::milliseconds kStopCheckInterval{20};

// The proxy file's full path, for messages: the user learns which file to mend.
std::string ProxyFilePath() {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(kProxyFile, ec);
  return ec ? std::string(kProxyFile) : path.lexically_normal().string();
}

// A message about the proxy file: `head`, the file's full path, and what was wrong (`what`).
std::string ProxyFileMessage(const char* head, const char* what = "") {
  std::string message = head;
  message += ' ';
  message += ProxyFilePath();
  message += what;
  return message;
}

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

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ProxyLineUsable(const std::string& line) {
  std::string text = TrimBlanks(line);
  const std::size_t scheme = text.find("://");
  if (scheme != std::string::npos) text = text.substr(scheme + 3);
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon > 6) return false;
  for (char c : text.substr(0, colon))
    if (static_cast<unsigned char>(c) <= ' ' || c == '/') return false;
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

bool PickRandomProxy(std::vector<std::string>& lines, std::string& proxy, MessageSink& messages) {
  proxy.clear();
  if (!ProxyFileExists()) {
    messages.ShowMessage(ProxyFileMessage(kProxyFileMissing));
    return false;
  }
  const std::size_t first = lines.size();
  if (!ReadProxyLines(lines)) {
    messages.ShowMessage(ProxyFileMessage(kProxyFileFailed, kProxyFileUnreadable));
    return false;
  }
  if (lines.size() == first) {
    messages.ShowMessage(ProxyFileMessage(kProxyFileFailed, kProxyFileEmpty));
    return false;
  }
  // The pick is among the whole list, the lines of earlier calls in this dialog included. A
  // generator of its own, seeded from the clock, leaves other threads' random numbers alone and
  // reaches every line of a long file with equal chance.
  std::mt19937_64 generator(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  // Blank and malformed lines are never the pick.
  std::vector<std::size_t> usable;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (ProxyLineUsable(lines[i])) usable.push_back(i);
  if (usable.empty()) {
    messages.ShowMessage(ProxyFileMessage(kProxyFileFailed, kProxyFileNoProxy));
    return false;
  }
  std::uniform_int_distribution<std::size_t> position(0, usable.size() - 1);
  proxy = TrimBlanks(lines[usable[position(generator)]]);
  return true;
}

std::vector<std::string> ProxyRotation::LoadPool() {
  std::vector<std::string> warnings;
  if (!ProxyFileExists()) return warnings;
  std::vector<std::string> lines;
  ReadProxyLines(lines);  // a failure keeps the lines read so far, silently
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (ProxyLineUsable(lines[i])) {
      pool_.push_back(TrimBlanks(lines[i]));
    } else {
      warnings.push_back(kProxyLineSkipped + std::to_string(i + 1) + kLineLabel + lines[i]);
    }
  }
  return warnings;
}

ProxySwitch ProxyRotation::SwitchToNext(const std::function<bool()>& give_up,
                                        const std::function<void(const std::string&)>& show_message,
                                        bool fallback_direct, const std::string* failed) {
  EventLock lock(switch_lock_);
  if (give_up()) return ProxySwitch::kNone;
  if (failed != nullptr && Current() != *failed) return ProxySwitch::kNext;
  if (Current().empty()) return ProxySwitch::kNone;
  if (index_ + 1 < static_cast<std::int64_t>(pool_.size())) {
    ++index_;
    SetCurrent(pool_[static_cast<std::size_t>(index_)]);
    return ProxySwitch::kNext;
  }
  // Going direct shows the user's own address to every site: only when allowed.
  if (!fallback_direct) return ProxySwitch::kExhausted;
  if (!pool_.empty()) ++index_;
  SetCurrent("");
  show_message(kProxyPoolUsedUp);
  // The pause ends early once the task gives up, so that deleting the task or closing the
  // program is not held up.
  const auto until = std::chrono::steady_clock::now() + kUsedUpPause;
  while (!give_up()) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStopCheckInterval));
  }
  return ProxySwitch::kDirect;
}

}  // namespace vantrel
