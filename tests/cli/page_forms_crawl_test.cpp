// Every form in which a page names a picture, and nothing fetched that is no page: the built
// vantrel-crawl against a site on 127.0.0.1 whose server logs every request it answers.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "crawl_database.h"
#include "support/local_http.h"
#include "support/test_support.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

std::string PictureBytes(const std::string& name) {
  std::string bytes = "\x89PNG\r\n\x1a\n picture " + name + " ";
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i * 5 + name.size()));
  return bytes;
}

// The paths a server was asked for, each with its count.
class RequestLog {
 public:
  void Add(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++counts_[path];
  }
  int Count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  std::map<std::string, int> All() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// depth 1: /           style sheets (one twice, one off the site), pictures with upper-case
//                      extensions, <object>/<embed>, links to files that are no pages, a code
//                      listing and scripts holding address-like text
//                      and in a comment of its <style>, pages named "x.css_y.html" and "x.js_y.html"
// depth 2: /deep.html  at the maximum depth: the full-size picture behind a thumbnail, a page link
//          /plain.html (linked without quotation marks) a picture in an upper-case tag, unquoted
//          /framed.html (shown in an <iframe>) a picture
// /css/site.css imports more.css and theme.css (whose own import is one level too deep) and names
//                      a picture in a comment
void ServeFormsSite(httplib::Server& server, RequestLog& log, const std::string& other_site,
                    std::atomic<int>& download_pieces) {
  auto serve = [&server, &log](const std::string& path, const std::string& body, const std::string& type) {
    server.Get(path, [&log, path, body, type](const httplib::Request&, httplib::Response& res) {
      log.Add(path);
      res.set_content(body, type);
    });
  };
  serve("/",
        "<html><head><title>Forms</title>\n"
        "<link rel=\"stylesheet\" href=\"/css/site.css\">\n"
        "<LINK REL=StyleSheet HREF=\"css/site.css\">\n"
        "<link rel=\"stylesheet\" href=\"" + other_site + "/css/other.css\">\n"
        "</head><body>\n"
        "<img src=\"/img/upper.JPG\"><img src=\"/img/mixed.Png\">\n"
        "<object data=\"/img/object.svg\" type=\"image/svg+xml\"></object><embed src=\"/img/embed.svg\">\n"
        "<a href=\"/notes.txt\">notes</a> <a href=\"/src/pack.ZIP\">zip</a> <a href=\"/manual.pdf\">pdf</a>\n"
        "<a href=\"/download\">a download without an extension</a>\n"
        "<pre><code><span class=\"s\">\"https</span>://example.invalid/\"</code></pre>\n"
        "<a onclick=\"location.href='mai'+'lto:'+'x@example.invalid'\">mail</a>\n"
        "<li class=\"nav-https-example\">a class name holding a scheme</li>\n"
        "<a href=plain.html>plain</a><a href=\"/deep.html\">deep</a>\n"
        "<a href=\"/func.css_parse_error.html\">f</a><a href=\"/api.js_thing.html\">a</a>\n"
        "<a href=\"/print.css?x=1\">a style sheet</a><a href=\"/app.JS\">a script</a>\n"
        "<style>/* .old { background: url(/img/page-comment.png) } */</style>\n"
        "<IFRAME SRC=\"/framed.html\" WIDTH=1></IFRAME>\n"
        "</body></html>\n",
        "text/html");
  serve("/deep.html",
        "<html><head><title>Deep</title><link rel=\"stylesheet\" href=\"/css/site.css\"></head><body>\n"
        "<a href=\"/img/full.jpg\"><img src=\"/img/thumb.jpg\"></a> <a href=\"/deeper.html\">deeper</a>\n"
        "</body></html>\n",
        "text/html");
  // Written as older and minified pages write tags: upper case, no quotation marks.
  serve("/plain.html", "<HTML><TITLE>Plain</TITLE><IMG SRC=/img/bare.png ALT=bare></HTML>", "text/html");
  serve("/framed.html", "<html><title>Framed</title><img src=\"/img/framed.png\"></html>", "text/html");
  // Pages whose names hold ".css" and ".js" before their own extension.
  serve("/func.css_parse_error.html", "<html><title>f</title></html>", "text/html");
  serve("/api.js_thing.html", "<html><title>a</title></html>", "text/html");
  serve("/deeper.html", "<html><title>Deeper</title><img src=\"/img/deeper.jpg\"></html>", "text/html");
  serve("/css/site.css",
        "@import url(\"/css/more.css\");\n@import 'theme.css';\n"
        ".a { background: url(bg-plain.png) }\n.b { background: url('bg-single.gif') }\n"
        ".c { background-image: url( \"../img/bg-double.jpg\" ) }\n"
        "/* .old { background: url(commented.png) } */ .e { color: red }\n",
        "text/css");
  serve("/css/more.css", ".m { background: url(more.png) }", "text/css");
  serve("/css/theme.css", "@import \"deeper.css\";\n.t { background: url(theme.PNG) }", "text/css");
  serve("/css/deeper.css", ".d { background: url(too-deep.png) }", "text/css");
  for (const char* path : {"/notes.txt", "/src/pack.ZIP", "/manual.pdf"})
    serve(path, "<a href=\"/from-a-file.html\">not a page</a>", "text/plain");
  // A long answer that is no page: the crawl reads its headers and ends the transfer.
  server.Get("/download", [&log, &download_pieces](const httplib::Request&, httplib::Response& res) {
    log.Add("/download");
    const std::size_t size = 8 * 1024 * 1024;
    res.set_content_provider(size, "application/zip",
                             [&download_pieces](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                               const std::string piece(std::min<std::size_t>(length, 65536), 'z');
                               if (!sink.write(piece.data(), piece.size())) return false;
                               ++download_pieces;
                               (void)offset;
                               return true;
                             });
  });
  server.Get(R"(/(img|css)/([\w-]+\.\w+))", [&log](const httplib::Request& req, httplib::Response& res) {
    log.Add(req.path);
    const std::string name = req.matches[2].str();
    if (name.ends_with(".svg"))
      res.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\"><title>" + name + "</title></svg>", "image/svg+xml");
    else
      res.set_content(PictureBytes(name), "image/png");
  });
  // Whatever else is asked for is logged too (debris would land here) and answers 404.
  server.set_error_handler([&log](const httplib::Request& req, httplib::Response&) { log.Add(req.path); });
}

class PageFormsCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(work_.path() / "SQL_Config.ini")
        << "[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=test.db\n[AllocConsole]\nOpenConsole=false\n";
  }
  std::set<std::string> SavedFiles(int port) const {
    std::set<std::string> names;
    const fs::path folder = work_.path() / ("127.0.0.1_" + std::to_string(port) + "_") / "其他";
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  TempDir work_, runtime_, capture_;
};

TEST_F(PageFormsCrawl, TakesEveryPictureFormAndFetchesOnlyPages) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::set<std::string> saved;
    std::set<std::string> sheets_read;  // each exactly once
  };
  const std::set<std::string> classic = {"_img_upper.JPG", "_img_mixed.Png", "_img_thumb.jpg", "_img_full.jpg",
                                         "_img_bare.png", "_img_framed.png"};
  std::set<std::string> modern = classic;
  modern.insert({"_img_object.svg", "_img_embed.svg", "_css_bg-plain.png", "_css_bg-single.gif",
                 "_img_bg-double.jpg", "_css_more.png", "_css_theme.PNG"});
  const Case cases[] = {
      {"classic", {}, classic, {}},
      {"modern", {"--modern"}, modern, {"/css/site.css", "/css/more.css", "/css/theme.css"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestLog log, other_log;
    std::atomic<int> download_pieces{0};
    LocalHttpServer other([&other_log](httplib::Server& s) {
      s.set_error_handler([&other_log](const httplib::Request& req, httplib::Response&) { other_log.Add(req.path); });
    });
    // "localhost" is another site than "127.0.0.1", whatever the port.
    const std::string other_site = "http://localhost:" + std::to_string(other.port());
    LocalHttpServer site([&](httplib::Server& s) { ServeFormsSite(s, log, other_site, download_pieces); });

    std::vector<std::string> args = {"-C", work_.str(), "-q", "--depth", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(site.Url("/"));
    const ChildResult result = RunCrawlCommand(args, runtime_.str(), capture_.str());
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

    EXPECT_EQ(SavedFiles(site.port()), c.saved);
    std::ifstream saved(work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_") / "其他" / "_img_upper.JPG",
                        std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(saved)), {}), PictureBytes("upper.JPG"));

    // What was asked for: robots.txt and each page once, each style sheet once (modern only), nothing else.
    std::map<std::string, int> expected = {
        {"/", 1},         {"/deep.html", 1},  {"/plain.html", 1},
        {"/framed.html", 1}, {"/download", 1}, {"/robots.txt", 1},
        {"/func.css_parse_error.html", 1}, {"/api.js_thing.html", 1}};
    for (const std::string& sheet : c.sheets_read) expected[sheet] = 1;
    for (const std::string& file : c.saved) {
      std::string path = file;
      std::replace(path.begin(), path.end(), '_', '/');
      expected[path] = 1;
    }
    EXPECT_EQ(log.All(), expected);
    EXPECT_TRUE(other_log.All().empty());
    // The download was ended at its headers: a few pieces at most of its 128 went out.
    EXPECT_LE(download_pieces.load(), 4);

    // The answer that was no page is said once in the run log.
    std::ifstream log_file(work_.path() / "log.log", std::ios::binary);
    const std::string log_text((std::istreambuf_iterator<char>(log_file)), {});
    const std::string not_a_page = "不是网页，不再分析：" + site.Url("/download");
    const std::size_t said = log_text.find(not_a_page);
    EXPECT_NE(said, std::string::npos);
    EXPECT_EQ(log_text.find(not_a_page, said + 1), std::string::npos);
    fs::remove(work_.path() / "log.log");

    // Neither style sheets nor debris are recorded as pages; the answer that was no page is.
    const fs::path db = work_.path() / "test.db";
    const std::string root = site.Url("/");
    std::vector<std::string> urls = QueryColumn(db, "SELECT Url FROM t_Url WHERE RootUrl = '" + root + "' ORDER BY Url");
    EXPECT_EQ(urls,
              (std::vector<std::string>{root, site.Url("/api.js_thing.html"), site.Url("/deep.html"),
                                        site.Url("/download"), site.Url("/framed.html"),
                                        site.Url("/func.css_parse_error.html"), site.Url("/plain.html")}));
    fs::remove(db);
    fs::remove_all(work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_"));
  }
}

// A page whose pictures are only declared, in its social card (on another host) and in a lazy
// loader's attribute, with addresses that do not look like pictures: the modern crawl saves both,
// the classic one neither.
TEST_F(PageFormsCrawl, ModernCrawlSavesPicturesDeclaredInSocialCardsAndLazyAttributes) {
  for (const bool modern : {true, false}) {
    SCOPED_TRACE(modern ? "modern" : "classic");
    RequestLog log, other_log;
    auto serve_picture = [](RequestLog& requests) {
      return [&requests](const httplib::Request& req, httplib::Response& res) {
        requests.Add(req.path);
        res.set_content(PictureBytes(req.path), "image/png");
      };
    };
    LocalHttpServer other([&](httplib::Server& s) { s.Get("/cover", serve_picture(other_log)); });
    const std::string cover = "http://localhost:" + std::to_string(other.port()) + "/cover?id=1";
    LocalHttpServer site([&](httplib::Server& s) {
      s.Get("/", [&log, cover](const httplib::Request&, httplib::Response& res) {
        log.Add("/");
        res.set_content("<html><head><title>Lazy</title><meta property=\"og:image\" content=\"" + cover +
                            "\"></head><body><img class=\"lazy\" data-lazy-src=\"/photo/2\" alt=\"\"></body></html>",
                        "text/html");
      });
      s.Get("/photo/2", serve_picture(log));
    });

    std::vector<std::string> args = {"-C", work_.str(), "-q", "--depth", "1"};
    if (modern) args.push_back("--modern");
    args.push_back(site.Url("/"));
    const ChildResult result = RunCrawlCommand(args, runtime_.str(), capture_.str());
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

    EXPECT_EQ(log.Count("/photo/2"), modern ? 1 : 0);
    EXPECT_EQ(other_log.Count("/cover"), modern ? 1 : 0);
    const std::set<std::string> saved = SavedFiles(site.port());
    if (!modern) {
      EXPECT_TRUE(saved.empty());
      continue;
    }
    // Each saved with the bytes its server gave; recorded in the order of the page.
    std::multiset<std::string> contents;
    for (const std::string& name : saved) {
      std::ifstream in(work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_") / "其他" / name,
                       std::ios::binary);
      contents.insert(std::string((std::istreambuf_iterator<char>(in)), {}));
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{PictureBytes("/cover"), PictureBytes("/photo/2")}));
    EXPECT_EQ(QueryColumn(work_.path() / "test.db", "SELECT Picture FROM t_Picture ORDER BY ID"),
              (std::vector<std::string>{cover, site.Url("/photo/2")}));
    fs::remove(work_.path() / "test.db");
    fs::remove_all(work_.path() / ("127.0.0.1_" + std::to_string(site.port()) + "_"));
  }
}

}  // namespace
}  // namespace vantrel::testing
