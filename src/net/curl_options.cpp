#include "net/curl_options.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "net/page_fetcher.h"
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
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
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
