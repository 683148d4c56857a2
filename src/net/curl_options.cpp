#include "net/curl_options.h"

#include <cctype>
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
    if (login != Logins().end())
      ok = curl_easy_setopt(curl, CURLOPT_USERNAME, login->second.first.c_str()) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_PASSWORD, login->second.second.c_str()) == CURLE_OK;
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

}  // namespace vantrel
