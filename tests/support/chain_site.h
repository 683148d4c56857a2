// A local site that keeps a task busy for a while: "/" links /p1.html, each /pN.html links
// /p(N+1).html and shows one picture, up to `pages`; every answer takes `delay`.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {

inline std::unique_ptr<LocalHttpServer> StartChainSite(int pages, std::chrono::milliseconds delay) {
  return std::make_unique<LocalHttpServer>([pages, delay](httplib::Server& s) {
    s.Get(R"(/(p(\d+)\.html)?)", [pages, delay](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      const int n = req.matches[2].length() > 0 ? std::stoi(req.matches[2].str()) : 0;
      std::string body = "<html><head><title>chain</title></head><body>";
      if (n < pages) body += "<a href=\"/p" + std::to_string(n + 1) + ".html\">next</a>";
      body += "<img src=\"/img/" + std::to_string(n) + ".jpg\"></body></html>";
      res.set_content(body, "text/html");
    });
    s.Get(R"(/img/(\d+)\.jpg)", [delay](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      res.set_content(AsJpeg("picture " + req.matches[1].str()), "image/jpeg");
    });
  });
}

}  // namespace vantrel::testing
