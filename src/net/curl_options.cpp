#include "net/curl_options.h"

#include "net/page_fetcher.h"
#include "text/web_address.h"

namespace vantrel {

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
