// The address tests and the link completion: byte-exact and case-sensitive.
#include <gtest/gtest.h>

#include <string>

#include "discovery/link_extraction.h"
#include "discovery/url_filters.h"

namespace vantrel {
namespace {

struct AddressCase {
  std::string address;
  bool expected;
};

TEST(UrlFiltersTest, IsPageLinkReadsTheExtensionOfTheLastPathSegment) {
  const AddressCase cases[] = {
      {"http://h/func.css_parse_error.html", true},  // ".css" or ".js" before the page's own extension
      {"http://h/property.widget.css-name.html", true},
      {"http://h/api.js_thing.html", true},
      {"http://h/notes.png.html", true},
      {"http://h/dir.css/page", true},               // a folder's name says nothing
      {"http://h/lib.js/index.html", true},
      {"http://h/x.cssx", true},
      {"http://h/index.jsp", true},                  // a page a server program writes
      {"http://h/a.css?x=1", false},                 // the query is no part of the path
      {"http://h/style.css#top", false},
      {"http://h/a.CSS", false},                     // any letter case
      {"http://h/app.js", false},
      {"http://h/app.mjs?v=3", false},
      {"http://h/data.json", false},
      {"http://h/show.php?f=a.css", true},
      {"http://h/x.cs", true},
      {"readme", true},                              // no "." at all
      {"http://h/a.cs/x.html", true},
      {"", true},
      {"http://h/page.html", true},
      {"http://cdn.js", true},                       // a host, not a file
      {"http://h/_sources/intro.rst.txt", false},    // files that are never pages
      {"http://h/dl/src.ZIP", false},
      {"http://h/manual.pdf?download=1", false},
      {"http://h/a.jpg?w=1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPageLink(c.address), c.expected) << c.address;
}

TEST(UrlFiltersTest, NonPageFilesAreKnownByTheExtensionOfTheirPath) {
  const AddressCase cases[] = {
      {"http://h/a.txt", true},          {"a.py", true},
      {"nb/x.ipynb", true},              {"http://h/a.tar.gz", true},
      {"http://h/movie.MP4", true},      {"http://h/a.pdf#page=2", true},
      {"http://h/picture.webp", true},   {"http://h/a.html", false},
      {"http://h/txt", false},           {"http://h/a.txt/", false},  // a folder
      {"http://h/a.txt.d/x", false},     {"http://h/show.php?f=a.zip", false},
      {"http://files.zip", false},       {"http://files.zip/", false},  // a host, not a file
      {"", false},                       {".txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNonPageFile(c.address), c.expected) << c.address;
}

TEST(UrlFiltersTest, IsPictureUrlTakesKnownExtensionsInAnyCase) {
  const AddressCase cases[] = {
      {"http://h/a.jpg", true},
      {"http://h/a.tiff", true},
      {"a.jpeg", true},
      {"/x/a.bmp", true},
      {"a.gif", true},
      {"a.png", true},
      {"a.ico", true},
      {"http://h/a.JPG", true},         // any letter case
      {"http://h/a.Png", true},
      {"http://h/a.JPEGX", false},
      {"http://h/a.jpg?w=1", false},    // contains "="
      {"http://h/a.jpg#top", false},
      {"http://h/dir.d/img", false},    // the last "." is in a folder name
      {".jpg", false},                  // its dot is the first byte
      {"x.jpg", true},
      {"http://h/a.js.jpg", false},     // ".js" anywhere
      {"a.jpg ", false},
      {"", false},
      {"noext", false},
      {"图=a.jpg", false},                // a "=" after a character beyond ASCII is still a "="
  };
  for (const auto& c : cases) EXPECT_EQ(IsPictureUrl(c.address), c.expected) << c.address;
}

TEST(UrlFiltersTest, MarkupDebrisIsNoAddress) {
  const struct {
    const char* link;
    bool page_debris;     // as a page link
    bool picture_debris;  // as a picture, whose name may hold blanks
  } cases[] = {
      {"/https</span", true, true},
      {"/d7/d1e/<a href=", true, true},
      {"lain.html>plain</a><a href=", true, true},
      {"a\"b.html", true, true},
      {"it's.html", true, true},
      {"my page.html", true, false},
      {"my photo.jpg", true, false},
      {"  /a b/c.html\t", true, false},
      {" /a.html ", false, false},  // blanks around it are trimmed
      {"/a.html?x=1&y=2", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMarkupDebris(c.link, false), c.page_debris) << c.link;
    EXPECT_EQ(IsMarkupDebris(c.link, true), c.picture_debris) << c.link;
  }
}

TEST(UrlFiltersTest, TheSchemePassesTakeAbsoluteAddressesOnly) {
  const AddressCase cases[] = {
      {"https://h/a.html", true}, {"http://h/", true},   {"https", false},
      {"https.html", false},      {"http:", false},       {"https:\\/\\/h\\/a", false},
      {"HTTP://h/", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsoluteWebAddress(c.address), c.expected) << c.address;
}

TEST(UrlFiltersTest, APieceOfAStringConcatenationIsNoAddress) {
  const struct {
    std::string source;
    std::size_t at, size;  // the cut
    bool piece;
  } cases[] = {
      {"location.href='mai'+'lto:'+x", 15, 3, true},
      {"href=\"a.html\" + b", 6, 6, true},
      {"href='a.html'  +b", 6, 6, true},
      {"href='a.html' title='+'", 6, 6, false},
      {"href='a.html'", 6, 6, false},
      {"href='a.html", 6, 6, false},  // no closing mark at all
  };
  for (const auto& c : cases) {
    const std::string_view source = c.source;
    EXPECT_EQ(IsConcatenatedPiece(source, source.substr(c.at, c.size)), c.piece) << c.source;
  }
  EXPECT_FALSE(IsConcatenatedPiece("abc", std::string_view()));
}

// The passes complete a link against the page's own address (the full table of completions is
// with the address helpers); these are the link shapes the old folder rule got wrong.
TEST(ResolveLinkTest, CompletesAgainstThePageAddress) {
  struct Case {
    std::string link, page, expected;
  };
  const Case cases[] = {
      {"b.jpg", "http://h/a/p.html", "http://h/a/b.jpg"},
      {"/c.html", "http://h/a/p.html", "http://h/c.html"},
      {"http://x/y.html", "http://h/a/p.html", "http://x/y.html"},
      {"", "http://h/a/p.html", "http://h/a/p.html"},
      {"b.jpg", "https://h:8443/a/", "https://h:8443/a/b.jpg"},
      {"b.jpg", "http://h", "http://h/b.jpg"},
      {"//cdn/x.jpg", "https://h/p", "https://cdn/x.jpg"},
      {"../x.html", "http://h/a/b/", "http://h/a/x.html"},
      {"HTTP://X/", "http://h/", "http://X/"},
      {"httpd.html", "http://h/", "http://h/httpd.html"},
      {"?q", "http://h:81/a/p.html", "http://h:81/a/p.html?q"},
      {"mailto:a@h", "http://h/", ""},
      // A login in a page's link is dropped: it is not the crawler's to send or keep.
      {"http://bob:secret@x:8080/p.html", "http://h/", "http://x:8080/p.html"},
      {"//carol:p%40ss@cdn/x.jpg", "https://h/p", "https://cdn/x.jpg"},
      {"HTTP://u@x/../a.html", "http://h/", "http://x/a.html"},
      {"a.html", "http://bob:secret@h/d/", "http://h/d/a.html"},
      {"http://@x/", "http://h/", "http://x/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveLink(c.link, c.page), c.expected) << c.link << " on " << c.page;
}

TEST(UrlFiltersTest, ModernPicturesAreReadFromThePathWithoutRegardToCase) {
  const struct {
    const char* address;
    bool expected;
  } cases[] = {
      {"a.jpg", true},         {"a.JPG", true},          {"b.webp", true},
      {"c.AVIF", true},        {"d.svg", true},          {"thumb.jpg?w=640&h=480", true},
      {"show.php?img=a.jpg", false},                     {"x.js?a.png", false},
      {"dir.d/img", false},    {".jpg", false},          {"a.tiff?", true},
      {"a.html", false},       {"a.webp#top", true},     {"http://h/api.js_v2/a.png", true},
      {"http://h.png", false}, {"http://h/a.png/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsModernPictureUrl(c.address), c.expected) << c.address;
  // The default test takes any letter case too, but no modern form and no query.
  EXPECT_TRUE(IsPictureUrl("a.JPG"));
  EXPECT_FALSE(IsPictureUrl("a.webp"));
  EXPECT_FALSE(IsPictureUrl("thumb.jpg?w=640"));
}

}  // namespace
}  // namespace vantrel
