// The analysis of a page is a function of its text, its entry and the task's options: what it
// returns says everything the task will record, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/page_analysis.h"

namespace vantrel {
namespace {

PageEntry PageAt(std::int32_t depth, std::string url = "http://www.site.test/a/p.html") {
  PageEntry entry;
  entry.parent_url = "http://www.site.test/";
  entry.url = std::move(url);
  entry.depth = depth;
  entry.site_domain = "site.test";
  entry.root_url = "http://www.site.test/";
  return entry;
}

// Puts a link's kind and address into one string, so a single vector comparison checks kind,
// address, order and count together, and a duplicate or a missing link shows up as well.
std::vector<std::string> Urls(const std::vector<FoundLink>& links) {
  std::vector<std::string> urls;
  for (const FoundLink& link : links) urls.push_back((link.picture ? "picture " : "page ") + link.url);
  return urls;
}

// Each piece feeds a particular pass: plain href values the first, "href:" the second,
// window.location the third, and absolute http and https addresses the fourth and fifth. The last
// literal needs its own delimiter because url(bg.webp) is followed by a quote, and that pair of
// characters would end a plain raw string.
constexpr char kPage[] =
    "<TITLE>Cats &amp; dogs</TITLE>"
    R"(<a href="n.html">n</a><a href="big.jpg"><img src="small.jpg"></a>)"
    R"(<a href:"c.html">colon</a><script>window.location="w.html"</script>)"
    R"(<a href='http://www.site.test/abs.html'>abs</a><a href="https://img.site.test/s.png">s</a>)"
    R"html(<link rel="stylesheet" href="/style.css"><div style="background:url(bg.webp)"></div>)html";

TEST(PageAnalysisTest, FindsTheTitleTheLinksOfEachPassAndThePictures) {
  DiscoveryOptions options;
  // A page at depth 2 has children at depth 3, which the limit still admits, so page links are
  // expected here.
  options.max_depth = 3;
  const PageFindings found = AnalysePage(kPage, PageAt(2), options);
  ASSERT_TRUE(found.analysed);
  EXPECT_EQ(found.title, "Cats & dogs");
  using Urls_ = std::vector<std::string>;
  // The first pass takes either quote style and absolute addresses too, so abs.html and s.png come
  // back in the fourth and fifth passes: a pass does not leave out what another has found.
  // small.jpg is missing because it is embedded and not linked; it belongs to the scan below.
  EXPECT_EQ(Urls(found.passes[0]),
            (Urls_{"page http://www.site.test/a/n.html", "picture http://www.site.test/a/big.jpg",
                   "page http://www.site.test/abs.html", "picture https://img.site.test/s.png"}));
  EXPECT_EQ(Urls(found.passes[1]), Urls_{"page http://www.site.test/a/c.html"});
  EXPECT_EQ(Urls(found.passes[2]), Urls_{"page http://www.site.test/a/w.html"});
  EXPECT_EQ(Urls(found.passes[3]), Urls_{"page http://www.site.test/abs.html"});
  EXPECT_EQ(Urls(found.passes[4]), Urls_{"picture https://img.site.test/s.png"});
  // Page links and picture links alike carry the page's depth plus one, here 2 + 1.
  for (const auto& pass : found.passes)
    for (const FoundLink& link : pass) EXPECT_EQ(link.depth, 3) << link.url;
  // Without block markers the whole text is one scan, which carries the page's own title.
  ASSERT_EQ(found.scans.size(), 1u);
  EXPECT_EQ(found.scans[0].title, found.title);
  EXPECT_EQ(found.scans[0].pictures, std::vector<std::string>{"http://www.site.test/a/small.jpg"});
  EXPECT_TRUE(found.style_sheets.empty());  // modern pictures only

  // Modern pictures: style url(...) values, and the sheets the page links for the task to read.
  options.modern_pictures = true;
  const PageFindings modern = AnalysePage(kPage, PageAt(2), options);
  EXPECT_EQ(modern.scans[0].pictures,
            (std::vector<std::string>{"http://www.site.test/a/small.jpg", "http://www.site.test/a/bg.webp"}));
  EXPECT_EQ(modern.style_sheets, std::vector<std::string>{"http://www.site.test/style.css"});

  // At the maximum depth the passes hand on picture links only.
  options.modern_pictures = false;
  // The page now stands at the limit of 3, so a child would be at 4. The second pass held only
  // c.html, a page link, and ends up empty, while the scan of embedded pictures does not depend on
  // depth.
  const PageFindings deepest = AnalysePage(kPage, PageAt(3), options);
  EXPECT_EQ(Urls(deepest.passes[0]),
            (Urls_{"picture http://www.site.test/a/big.jpg", "picture https://img.site.test/s.png"}));
  EXPECT_TRUE(deepest.passes[1].empty());
  EXPECT_EQ(deepest.scans[0].pictures, found.scans[0].pictures);

  // Nothing for an empty page or a page of another site.
  EXPECT_FALSE(AnalysePage("", PageAt(2), options).analysed);
  // The text is the one analysed above, so the address alone decides: its host is not of
  // site.test.
  EXPECT_FALSE(AnalysePage(kPage, PageAt(2, "http://elsewhere.test/p.html"), options).analysed);
}

// Pictures a page declares for social cards, posters and lazy loading are pictures by what the
// page says of them, whatever their address looks like and on any host; modern pictures only.
TEST(PageAnalysisTest, ModernPicturesTakeTheDeclaredPicturesInPageOrder) {
  struct Case {
    const char* name;
    const char* page;
    // Expected values are completed addresses: content="u" on /a/p.html becomes /a/u, while
    // "/share?id=7" keeps its path.
    std::vector<std::string> modern;   // without "http://www.site.test" in front
    std::vector<std::string> classic;
  };
  using V = std::vector<std::string>;
  // In the row on page order, /p/x.png comes first although its tag is third, because the address
  // scan finds it before the declared pictures are added. The later image_src link to the same
  // address adds no second entry.
  const Case cases[] = {
      {"og:image", R"(<meta property="og:image" content="/share?id=7">)", V{"/share?id=7"}, V{}},
      {"og:image on another host, attributes in any order and case",
       R"(<META CONTENT='https://cdn.other.test/c' PROPERTY='OG:Image'>)", V{"https://cdn.other.test/c"}, V{}},
      {"og:image spellings", R"(<meta property="og:image:url" content="u"><meta property="og:image:secure_url" content="s">)",
       V{"/a/u", "/a/s"}, V{}},
      {"twitter cards", R"(<meta name="twitter:image" content="t1"><meta name=twitter:image:src content=t2>)",
       V{"/a/t1", "/a/t2"}, V{}},
      {"other meta tags are no pictures",
       R"(<meta property="og:title" content="x.jpg"><meta name="description" content="y.png"><meta property="og:image">)",
       V{}, V{}},
      {"link rel image_src", R"(<link rel="image_src" href="/thumb?s=1"><link rel="icon" href="/fav?x">)",
       V{"/thumb?s=1"}, V{}},
      {"video poster", R"(<video poster="poster.php?v=3" src="clip.mp4"></video><VIDEO POSTER=/p4>)",
       V{"/a/poster.php?v=3", "/p4"}, V{}},
      {"data-lazy-src beside a placeholder", R"(<img src="blank.gif" data-lazy-src="/photo/9">)",
       V{"/a/blank.gif", "/photo/9"}, V{"/a/blank.gif"}},
      {"a lazy picture that looks like one is found once", R"(<img data-lazy-src="a.jpg">)", V{"/a/a.jpg"},
       V{"/a/a.jpg"}},
      {"data-srcset: the largest candidate", R"(<img data-srcset="/r?w=320 320w, /r?w=1280 1280w, /r?w=640 640w">)",
       V{"/r?w=1280"}, V{}},
      {"character references decoded", R"(<meta property="og:image" content="/i?a=1&amp;b=2">)", V{"/i?a=1&b=2"},
       V{}},
      {"declared pictures in the order of the page, after the address scans",
       R"(<img data-lazy-src="/p/1"><meta property="og:image" content="/p/0"><img src="/p/x.png">)"
       R"(<video poster="/p/2"></video><link rel="image_src" href="/p/x.png">)",
       V{"/p/x.png", "/p/1", "/p/0", "/p/2"}, V{"/p/x.png"}},
      {"data: pictures and markup are no addresses",
       R"(<meta property="og:image" content="data:image/png;base64,AAAA"><video poster="a<b">)", V{}, V{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveryOptions options;
    for (const bool modern : {true, false}) {
      options.modern_pictures = modern;
      const PageFindings found = AnalysePage(std::string("<title>t</title>") + c.page, PageAt(2), options);
      ASSERT_EQ(found.scans.size(), 1u);
      std::vector<std::string> pictures;
      for (const std::string& url : found.scans[0].pictures) {
        const std::string front = "http://www.site.test";
        // Searching backwards from position 0 can match only at the front, so this is a prefix
        // test. Addresses on other hosts stay whole.
        pictures.push_back(url.rfind(front, 0) == 0 ? url.substr(front.size()) : url);
      }
      EXPECT_EQ(pictures, modern ? c.modern : c.classic) << (modern ? "modern" : "classic");
    }
  }
}

TEST(PageAnalysisTest, BlockModeScansTheBlocksOfThePagesHostWithTheirOwnTitles) {
  DiscoveryOptions options;
  options.use_block_markers = true;
  const std::string page = R"(<title>page</title><img src="out.jpg"><b><title>first</title><img src="1.jpg"></b>)"
                           R"(<i><img src="2.jpg"></i><b><img src="3.jpg"></b>)";
  const std::vector<BlockMarker> markers = {
      {"site.test", "<b>", "</b>"}, {"elsewhere.test", "<i>", "</i>"}, {"www.site", "<i>", "</i>"}};
  const PageFindings found = AnalysePage(page, PageAt(2), options, markers);
  // Scans are grouped by marker row and follow page order only within a row, so 3.jpg precedes
  // 2.jpg although it stands later in the page. out.jpg lies in no block and is not scanned.
  ASSERT_EQ(found.scans.size(), 3u);
  EXPECT_EQ(found.scans[0].title, "first");
  EXPECT_EQ(found.scans[0].pictures, std::vector<std::string>{"http://www.site.test/a/1.jpg"});
  // A block without a title gets an empty one; neither the page's title nor that of the block
  // before is carried over.
  EXPECT_EQ(found.scans[1].title, "");
  EXPECT_EQ(found.scans[1].pictures, std::vector<std::string>{"http://www.site.test/a/3.jpg"});
  EXPECT_EQ(found.scans[2].pictures, std::vector<std::string>{"http://www.site.test/a/2.jpg"});
  // Markers that could not be read enclose nothing.
  EXPECT_TRUE(AnalysePage(page, PageAt(2), options, markers, false).scans.empty());
}

TEST(PageAnalysisTest, StyleSheetPicturesAndImports) {
  const StyleSheetFindings sheet = AnalyseStyleSheet(
      R"css(@import url("more.css"); @import 'print.css'; a{background:url(../i/a.png)} b{background:url('x.txt')})css",
      "http://www.site.test/css/site.css", true);
  // Addresses complete against the sheet's own address: "../i/a.png" from /css/ gives /i/a.png.
  // x.txt is dropped because its extension is no picture's.
  EXPECT_EQ(sheet.pictures, std::vector<std::string>{"http://www.site.test/i/a.png"});
  EXPECT_EQ(sheet.imports,
            (std::vector<std::string>{"http://www.site.test/css/more.css", "http://www.site.test/css/print.css"}));
  // The last argument decides whether imports are gathered at all.
  EXPECT_TRUE(AnalyseStyleSheet("@import url(more.css);", "http://www.site.test/s.css", false).imports.empty());
  // Commented-out imports are no sheets of the page's.
  EXPECT_EQ(AnalyseStyleSheet("/* @import url(old.css); */ @import 'a.css'; /*@import 'b.css';*//**/@import 'c.css';",
                              "http://www.site.test/s.css", true)
                .imports,
            (std::vector<std::string>{"http://www.site.test/a.css", "http://www.site.test/c.css"}));
}

TEST(PageAnalysisTest, UrlsInCommentsNameNoPicture) {
  const struct {
    const char* text;
    std::vector<std::string> sheet;  // read as a style sheet
    std::vector<std::string> page;   // the same text inside a page's <style>
  } cases[] = {
      {"/* a{background:url(old.png)} */ b{background:url(new.png)}", {"new.png"}, {"new.png"}},
      {"a{background:url(x.png) /* url(y.png) */ url('z.png')}", {"x.png", "z.png"}, {"x.png", "z.png"}},
      {"/**/ a{background:url(x.png)} /* one */ /* two url(y.png) */", {"x.png"}, {"x.png"}},
      {"a{background:url('p/*.png')} b{background:url(q.png)} /* c{url(r.png)} */", {"p/*.png", "q.png"},
       {"p/*.png", "q.png"}},
      // A comment never closed runs to the end of a sheet; in a page it is a script's "/*", no comment.
      {"a{background:url(x.png)} /* b{background:url(y.png)}", {"x.png"}, {"x.png", "y.png"}},
  };
  DiscoveryOptions options;
  // The page half of each case depends on this option, as style url(...) values are read from a
  // page only with modern pictures on.
  options.modern_pictures = true;
  for (const auto& c : cases) {
    std::vector<std::string> sheet, page;
    // The same names are expected under /css/ for the sheet and under /a/ for the page, since each
    // text completes against the address it was read from.
    for (const std::string& name : c.sheet) sheet.push_back("http://www.site.test/css/" + name);
    for (const std::string& name : c.page) page.push_back("http://www.site.test/a/" + name);
    EXPECT_EQ(AnalyseStyleSheet(c.text, "http://www.site.test/css/s.css", false).pictures, sheet) << c.text;
    const PageFindings found = AnalysePage(std::string("<style>") + c.text + "</style>", PageAt(2), options);
    ASSERT_EQ(found.scans.size(), 1u);
    EXPECT_EQ(found.scans[0].pictures, page) << c.text;
  }
}

}  // namespace
}  // namespace vantrel
