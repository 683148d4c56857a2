#include "net/curl_options.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "net/connection_cache.h"
#include "net/page_fetcher.h"
#include "net/transfer_rules.h"
#include "text/web_address.h"

namespace vantrel {

namespace {

std::mutex login_mutex;
std::map<std::string, std::pair<std::string, std::string>>& Logins() {
  static std::map<std::string, std::pair<std::string, std::string>> logins;
  return logins;
}
// Under login_mutex.
bool use_netrc = false;
std::string& NetrcFile() {
  static std::string file;
  return file;
}

// A login as written in an address is percent-encoded ("p%40ss" for "p@ss"); libcurl takes it
// as it is meant.
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// One share for every transfer of the process: the names looked up and the TLS sessions agreed,
// so a new connection to a host any thread has reached resumes its session instead of a full
// handshake and asks no resolver again. Connections themselves stay with each handle's own multi
// handle (libcurl does not allow sharing them across threads). Never freed: transfers may still
// end on other threads while the process exits.
class ProcessShare {
 public:
  ProcessShare() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    const bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(share_);
      share_ = nullptr;
    }
  }
  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ProcessShare*>(self)->MutexFor(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<ProcessShare*>(self)->MutexFor(data).unlock(); }
  std::mutex& MutexFor(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return index < kKinds ? mutexes_[index] : mutexes_[0];
  }

  static constexpr std::size_t kKinds = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::mutex mutexes_[kKinds];
};

CURLSH* Share() {
  static ProcessShare* share = new ProcessShare();
  return share->get();
}

// How long a handle's multi handle keeps the certificate store it read, so its later connections
// do not read the bundle again (a day, as long as a crawl may reasonably run).
constexpr long kCertificateStoreSeconds = 24L * 60 * 60;

}  // namespace

void UseNetrc(const std::string& file) {
  std::lock_guard lock(login_mutex);
  use_netrc = true;
  NetrcFile() = file;
}

void RememberLogin(const AddressLogin& login) {
  if (!login.present) return;
  const std::string origin = OriginOf(login.address);
  if (origin.empty()) return;
  std::lock_guard lock(login_mutex);
  Logins()[origin] = {PercentDecoded(login.user), PercentDecoded(login.password)};
}

bool ApplyTransferOptions(CURL* curl, const std::string& address, const TransferOptions& options) {
  // The address stays readable everywhere else; the request line gets its encoded form. libcurl
  // copies the text, so the local goes out of scope safely.
  const std::string request = RequestForm(address);
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, request.c_str()) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            // Addresses come from crawled pages: only the web's own schemes, also after a redirect.
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, kCertificateStoreSeconds) == CURLE_OK &&
            // HTTP/2 where a TLS server offers it; plain HTTP stays HTTP/1.1 (no upgrade round).
            curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) == CURLE_OK &&
            // A kept connection a middlebox would drop while idle is probed rather than found dead.
            curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
  // Without the share every transfer still works, only with its own lookups and handshakes.
  if (ok && Share() != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, Share());
  if (ok) {
    // libcurl keeps a login only for the host it was given for, also across redirects.
    std::lock_guard lock(login_mutex);
    const auto login = Logins().find(OriginOf(address));
    if (login != Logins().end()) {
      ok = curl_easy_setopt(curl, CURLOPT_USERNAME, login->second.first.c_str()) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_PASSWORD, login->second.second.c_str()) == CURLE_OK;
    } else if (use_netrc) {
      // libcurl looks the request's host up in the file, at each request and each redirect.
      ok = curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL)) == CURLE_OK &&
           (NetrcFile().empty() || curl_easy_setopt(curl, CURLOPT_NETRC_FILE, NetrcFile().c_str()) == CURLE_OK);
    }
  }
  if (ok && TrustedCertificatesFile() != nullptr)
    ok = curl_easy_setopt(curl, CURLOPT_CAINFO, TrustedCertificatesFile()) == CURLE_OK;
  // Without a proxy text libcurl reads the environment's proxy variables itself. With one, the
  // text is the proxy for every scheme and nothing bypasses it, whatever no_proxy says.
  if (ok && !options.proxy.empty())
    ok = curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_NOPROXY, "") == CURLE_OK;
  return ok;
}

bool HostGivenUp(ConnectionCache& cache, const std::string& address, FetchReport& report) {
  const FetchFailure why = cache.GivenUp(HostKey(address));
  if (why == FetchFailure::kNone) return false;
  report = {};
  report.failure = why;
  return true;
}

void NoteHostOutcome(ConnectionCache& cache, CURL* curl, const std::string& address, const std::string& proxy,
                     const FetchReport& report) {
  if (!proxy.empty()) return;
  long redirects = 0;
  char* last = nullptr;
  const bool redirected = curl != nullptr && curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
                          redirects > 0 && curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last) == CURLE_OK &&
                          last != nullptr && *last != '\0';
  const std::string host = HostKey(redirected ? std::string(last) : address);
  if (!host.empty()) cache.NoteAttempt(host, report.failure);
}

CURLMcode WaitForTransfers(CURLM* multi, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  int ready = 0;
  const CURLMcode waited = curl_multi_wait(multi, nullptr, 0, timeout_ms, &ready);
  if (waited != CURLM_OK || ready > 0 || std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(1))
    return waited;
  // Back at once with nothing ready: either something is due now, or libcurl had no socket to
  // watch (curl_multi_wait does not sleep then), and the wait is made where it does.
  long due = -1;
  if (curl_multi_timeout(multi, &due) != CURLM_OK || due == 0) return CURLM_OK;
  const int sleep_ms = due < 0 ? timeout_ms : static_cast<int>(std::min<long>(due, timeout_ms));
  return curl_multi_poll(multi, nullptr, 0, sleep_ms, nullptr);
}

CURLcode PerformOn(CURLM* multi, CURL* easy) {
  if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) return curl_easy_perform(easy);
  CURLcode result = CURLE_OK;
  bool done = false;
  int running = 1;
  while (true) {
    const CURLMcode performed = curl_multi_perform(multi, &running);
    if (performed != CURLM_OK) {
      result = performed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
      break;
    }
    if (running == 0) break;
    // libcurl itself waits at most a second at a time, so the progress callback is called at
    // least once a second.
    if (WaitForTransfers(multi, 1000) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      if (!done) result = message->data.result;
      done = true;
    }
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace vantrel
