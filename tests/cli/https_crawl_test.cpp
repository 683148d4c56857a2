// The headless front end against a site that speaks only HTTPS, with a certificate of a
// certificate authority made for this test and trusted by the crawl alone (VANTREL_CA_FILE).
// The pages link to each other in every spelling real sites use; each page must be visited once
// and each picture saved once, under one clean address.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crawl_database.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

std::string PictureBytes(const std::string& path) {
  std::string bytes = "picture at " + path + " ";
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i * 5 + path.size()));
  return AsJpeg(bytes);
}

// An HTTPS site whose pages are given by path (a page "=> /to" redirects there); every other path
// holding /img/ or starting with /m/ is a picture. Counts the requests per path (as the server
// decodes it).
class HttpsSite {
 public:
  explicit HttpsSite(const fs::path& cert_dir, std::map<std::string, std::string> pages)
      : pages_(std::move(pages)),
        server_((cert_dir / "cert.pem").string(), (cert_dir / "key.pem").string(),
                [this](httplib::Server& s) { Serve(s); }) {}

  int port() const { return server_.port(); }
  std::string Url(const std::string& path) const { return server_.Url(path); }
  std::map<std::string, int> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // TLS handshakes the server completed, and how many of them resumed an earlier session.
  struct Handshakes {
    long completed = 0;
    long resumed = 0;
  };
  Handshakes TlsHandshakes() {
    SSL_CTX* context = dynamic_cast<httplib::SSLServer&>(server_.server()).ssl_context();
    return {SSL_CTX_sess_accept_good(context), SSL_CTX_sess_hits(context)};
  }

 private:
  void Serve(httplib::Server& s) {
    s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        ++requests_[req.path];
      }
      std::string page = PageFor(req.path);
      if (page.rfind("=> ", 0) == 0) {
        res.set_redirect(page.substr(3), 301);
      } else if (!page.empty()) {
        res.set_content(page, "text/html");
      } else if (req.path.find("/img/") != std::string::npos || req.path.rfind("/m/", 0) == 0) {
        std::string full = req.path;
        if (!req.params.empty()) {
          full += "?";
          for (const auto& [key, value] : req.params) full += key + "=" + value + ";";
        }
        res.set_content(PictureBytes(full), "image/jpeg");
      } else {
        res.status = 404;
      }
    });
  }
  std::string PageFor(const std::string& path) {
    auto it = pages_.find(path);
    if (it == pages_.end()) return {};
    std::string page = it->second;
    // "PORT" in a page stands for the server's port.
    for (std::size_t at = page.find("PORT"); at != std::string::npos; at = page.find("PORT", at))
      page.replace(at, 4, std::to_string(port()));
    return page;
  }

  std::map<std::string, std::string> pages_;
  std::mutex mutex_;
  std::map<std::string, int> requests_;
  LocalHttpServer server_;
};

class HttpsCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeLocalCertificateAuthority(certs_.path()));
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  ChildResult Run(std::vector<std::string> args) {
    ScopedEnv trust("VANTREL_CA_FILE", (certs_.path() / "ca.pem").string());
    args.insert(args.begin(), {"-C", work_.str(), "-q"});
    return RunCrawlCommand(args, runtime_.str(), capture_.str());
  }
  std::vector<std::string> Column(const std::string& sql) { return QueryColumn(work_.path() / "test.db", sql); }
  // Every saved file under the task folder, by name, with its bytes.
  std::map<std::string, std::string> SavedFiles(int port) {
    std::map<std::string, std::string> files;
    const fs::path dir = work_.path() / ("_127.0.0.1_" + std::to_string(port) + "_") / "其他";
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return files;
  }
  std::string LogText() {
    std::ifstream in(work_.path() / "log.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  TempDir certs_, work_, runtime_, capture_;
};

// Links in every spelling: relative, "./", "../", root-relative, protocol-relative, absolute with
// dot segments, fragments, mailto:, and pictures with "&amp;" and a blank in their names.
const std::map<std::string, std::string> kLinkedSite = {
    {"/", R"html(<html><head><title>Home</title></head><body>
<a href="sec/a.html">a</a> <a href="/sec/b.html#part">b</a> <a href="//127.0.0.1:PORT/c.html">c</a>
<a href='https://127.0.0.1:PORT/sec/../d.html'>d</a> <a href="mailto:owner@example.org">mail</a>
<a href="#top">top</a> <img src="img/1.jpg"> <img src="/img/2.png"></body></html>)html"},
    {"/sec/a.html", R"html(<html><head><title>A</title></head><body>
<a href="../c.html">c</a> <a href="./b.html">b</a> <a href="../sec/./a.html#self">a</a>
<img src="../img/3 three.gif"> <img src="../img/4&amp;four.jpg"> <img src="//127.0.0.1:PORT/img/1.jpg">
</body></html>)html"},
    {"/sec/b.html", R"html(<html><head><title>B</title></head><body>
<a href="a.html">a</a> <a href="https://127.0.0.1:PORT//sec/../c.html">c</a>
<img src="https://127.0.0.1:PORT/img/5.jpg"> <img src="/img/2.png">
</body></html>)html"},
    {"/c.html", R"html(<html><head><title>C</title></head><body><a href="/">home</a>
<a href="/d.html#x">d</a> <img src="img/6.jpg"> <img src="./img/../img/5.jpg"></body></html>)html"},
    {"/d.html", R"html(<html><head><title>D</title></head><body><a href="sec/a.html#x">a</a>
<img src="./img/7.jpg"> <img src='img/4&amp;four.jpg'></body></html>)html"},
};

TEST_F(HttpsCrawl, EveryPageOnceAndEveryPictureOnceUnderOneAddress) {
  HttpsSite site(certs_.path(), kLinkedSite);
  const std::string base = site.Url("");
  auto result = Run({"--depth", "3", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  const auto requests = site.Requests();
  for (const char* page : {"/sec/a.html", "/sec/b.html", "/c.html", "/d.html"})
    EXPECT_EQ(requests.count(page) ? requests.at(page) : 0, 1) << page;
  // The start page is read once, when the task is added (its title); the run begins from that
  // copy, and links back to it are never followed.
  EXPECT_EQ(requests.count("/") ? requests.at("/") : 0, 1);

  const std::set<std::string> pictures = {"/img/1.jpg", "/img/2.png", "/img/3 three.gif",
                                          "/img/4&four.jpg", "/img/5.jpg", "/img/6.jpg", "/img/7.jpg"};
  for (const std::string& picture : pictures)
    EXPECT_EQ(requests.count(picture) ? requests.at(picture) : 0, 1) << picture;
  // robots.txt is read once for the task.
  EXPECT_EQ(requests.count("/robots.txt") ? requests.at("/robots.txt") : 0, 1);
  // Nothing else was asked for: no spelling with "//", "..", "#" or "&amp;" reached the server.
  EXPECT_EQ(requests.size(), pictures.size() + 6);

  std::map<std::string, std::string> expected_files;
  for (const std::string& picture : pictures) {
    std::string name = picture;
    for (char& c : name)
      if (c == '/' || c == ' ') c = '_';
    expected_files[name] = PictureBytes(picture);
  }
  EXPECT_EQ(SavedFiles(site.port()), expected_files);

  // One row per page, each address clean; every address is https: nothing could have spoken
  // plain HTTP to the TLS port.
  const std::vector<std::string> urls = Column("SELECT Url FROM t_Url ORDER BY Url");
  EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()),
            (std::set<std::string>{base + "/", base + "/c.html", base + "/d.html", base + "/sec/a.html",
                                   base + "/sec/b.html"}));
  EXPECT_EQ(urls.size(), 5u);
  std::vector<std::string> saved = Column("SELECT Picture FROM t_Picture");
  std::set<std::string> want_pictures;
  for (const std::string& picture : pictures) want_pictures.insert(base + picture);
  EXPECT_EQ(std::set<std::string>(saved.begin(), saved.end()), want_pictures);
  EXPECT_EQ(saved.size(), pictures.size());
  const std::string log = LogText();
  EXPECT_EQ(log.find("http://"), std::string::npos);
  EXPECT_EQ(log.find("mailto"), std::string::npos);
  EXPECT_EQ(result.out.find("http://"), std::string::npos) << result.out;
}

// Current pages' picture forms, read only when asked for.
const std::map<std::string, std::string> kModernSite = {
    {"/", R"html(<html><head><title>Modern</title>
<style>.x { background: url(/m/st.gif) } .y { background: url("m/a.webp") }</style></head><body>
<img src="m/a.webp"> <img src="m/b.avif"> <img src="m/C.JPG">
<img src="m/t.jpg?w=640&amp;h=480"> <img src="m/t.jpg?w=320&amp;h=240">
<picture><source srcset="m/s-480.webp 480w, m/s-1080.webp 1080w">
<img src="m/s.jpg" srcset="m/s1.jpg 1x, m/s2.jpg 2x"></picture>
<div style="background-image:url('m/bg.png')"></div> <img data-original="m/lazy.svg">
</body></html>)html"},
};

TEST_F(HttpsCrawl, ModernPicturesOnlyWhenAskedForEachOnceWithItsOwnName) {
  HttpsSite plain_site(certs_.path(), kModernSite);
  auto plain = Run({"--depth", "1", plain_site.Url("/")});
  ASSERT_EQ(plain.exit_status, 0) << plain.out << plain.err;
  // Without --modern: the classic forms, in any letter case.
  EXPECT_EQ(SavedFiles(plain_site.port()),
            (std::map<std::string, std::string>{{"_m_C.JPG", PictureBytes("/m/C.JPG")},
                                                {"_m_s.jpg", PictureBytes("/m/s.jpg")}}));

  HttpsSite site(certs_.path(), kModernSite);
  auto result = Run({"--depth", "1", "--modern", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  const std::map<std::string, std::string> want = {
      {"_m_a.webp", PictureBytes("/m/a.webp")},
      {"_m_b.avif", PictureBytes("/m/b.avif")},
      {"_m_C.JPG", PictureBytes("/m/C.JPG")},
      {"_m_t_w=640&h=480.jpg", PictureBytes("/m/t.jpg?h=480;w=640;")},
      {"_m_t_w=320&h=240.jpg", PictureBytes("/m/t.jpg?h=240;w=320;")},
      {"_m_s-1080.webp", PictureBytes("/m/s-1080.webp")},
      {"_m_s.jpg", PictureBytes("/m/s.jpg")},
      {"_m_s2.jpg", PictureBytes("/m/s2.jpg")},
      {"_m_bg.png", PictureBytes("/m/bg.png")},
      {"_m_st.gif", PictureBytes("/m/st.gif")},
      {"_m_lazy.svg", PictureBytes("/m/lazy.svg")},
  };
  EXPECT_EQ(SavedFiles(site.port()), want);
  const auto requests = site.Requests();
  for (const auto& [path, count] : requests) {
    if (path == "/") continue;
    EXPECT_EQ(count, path == "/m/t.jpg" ? 2 : 1) << path;  // two sizes of t.jpg
  }
  EXPECT_EQ(requests.count("/m/s-480.webp"), 0u);
  EXPECT_EQ(requests.count("/m/s1.jpg"), 0u);
  EXPECT_EQ(Column("SELECT Picture FROM t_Picture WHERE RootUrl = '" + site.Url("/") + "'").size(),
            want.size());
}

// Pages that moved: the start address is sent on to /home/, and a folder address without its
// final "/" to the "/" form, as web servers do. Links are completed against the address each page
// was served from, as a browser completes them, so every page and picture is reached at its real
// address, once; the addresses pages were served from are recorded too, so a link naming one of
// them is not fetched again. One page a level, so the order of the visits is fixed.
const std::map<std::string, std::string> kMovedSite = {
    {"/", "=> /home/"},
    {"/home/", R"html(<html><head><title>Moved</title></head><body><a href="sec">sec</a>
<a href="/home/">home</a> <img src="img/1.jpg"></body></html>)html"},
    {"/home/sec", "=> /home/sec/"},
    {"/home/sec/", R"html(<html><head><title>Sec</title></head><body><a href="a.html">a</a>
<img src="img/3.jpg"></body></html>)html"},
    {"/home/sec/a.html", R"html(<html><head><title>A</title></head><body><a href="../../c.html">c</a>
<img src="img/4.jpg"></body></html>)html"},
    {"/c.html", R"html(<html><head><title>C</title></head><body><a href="/">start</a>
<a href="home/sec/">sec</a> <img src="/home/img/1.jpg"></body></html>)html"},
};

TEST_F(HttpsCrawl, LinksAreCompletedAgainstTheAddressAPageWasServedFrom) {
  HttpsSite site(certs_.path(), kMovedSite);
  const std::string base = site.Url("");
  auto result = Run({"--depth", "4", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  EXPECT_EQ(site.Requests(),
            (std::map<std::string, int>{{"/", 1}, {"/home/", 1}, {"/home/sec", 1}, {"/home/sec/", 1},
                                        {"/home/sec/a.html", 1}, {"/c.html", 1}, {"/home/img/1.jpg", 1},
                                        {"/home/sec/img/3.jpg", 1}, {"/home/sec/img/4.jpg", 1},
                                        {"/robots.txt", 1}}));
  const std::vector<std::string> urls = Column("SELECT Url FROM t_Url ORDER BY Url");
  EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()),
            (std::set<std::string>{base + "/", base + "/home/", base + "/home/sec", base + "/home/sec/",
                                   base + "/home/sec/a.html", base + "/c.html"}));
  EXPECT_EQ(urls.size(), 6u);
  EXPECT_EQ(SavedFiles(site.port()),
            (std::map<std::string, std::string>{{"_home_img_1.jpg", PictureBytes("/home/img/1.jpg")},
                                                {"_home_sec_img_3.jpg", PictureBytes("/home/sec/img/3.jpg")},
                                                {"_home_sec_img_4.jpg", PictureBytes("/home/sec/img/4.jpg")}}));
}

}  // namespace
}  // namespace vantrel::testing

namespace vantrel::testing {
namespace {

// Every connection after the first (the start check, robots.txt, the page and picture handles,
// each with its own kept connections) resumes the TLS session the process already agreed with the
// server instead of a full handshake, and every picture is saved. One transfer of each kind at a
// time, so no two connections start before the first session exists (the test server's sessions
// are single-use, which would make parallel first connections race).
TEST_F(HttpsCrawl, NewConnectionsResumeTheSessionAndSaveEveryPicture) {
  std::string page = "<html><head><title>Many</title></head><body>";
  std::set<std::string> pictures;
  for (int i = 0; i < 40; ++i) {
    const std::string picture = "/img/" + std::to_string(i) + ".jpg";
    page += "<img src=\"" + picture + "\">";
    pictures.insert(picture);
  }
  page += "</body></html>";
  HttpsSite site(certs_.path(), {{"/", page}});
  auto result = Run({"--depth", "1", "--connections", "1", site.Url("/")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  std::map<std::string, std::string> expected_files;
  for (const std::string& picture : pictures) {
    std::string name = picture;
    for (char& c : name)
      if (c == '/') c = '_';
    expected_files[name] = PictureBytes(picture);
  }
  EXPECT_EQ(SavedFiles(site.port()), expected_files);
  const auto handshakes = site.TlsHandshakes();
  EXPECT_GE(handshakes.completed, 3);
  EXPECT_EQ(handshakes.completed - handshakes.resumed, 1) << handshakes.completed << " " << handshakes.resumed;
}

}  // namespace
}  // namespace vantrel::testing
