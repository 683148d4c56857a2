// The address tests and the link completion: byte-exact, case-sensitive, GBK-aware.
#include <gtest/gtest.h>

#include <string>

#include "discovery/link_extraction.h"
#include "discovery/url_collector.h"
#include "discovery/url_filters.h"

namespace vantrel {
namespace {

struct AddressCase {
  std::string address;
  bool expected;
};

TEST(UrlFiltersTest, IsPageLinkRejectsScriptsAndStyleSheets) {
  const AddressCase cases[] = {
      {"http://h/index.jsp", false},     // ".js" anywhere
      {"http://h/data.json", false},
      {"http://h/a.CSS", true},          // case-sensitive
      {"http://h/style.css?v=2", false}, // four bytes at the last "." are ".css"
      {"http://h/x.cssx", false},
      {"http://h/x.cs", true},
      {"readme", true},                  // no "." at all
      {"http://h/dir.css/page", false},  // at most four bytes from the last "."
      {"http://h/a.cs/x.html", true},
      {"", true},
      {"http://h/page.html", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPageLink(c.address), c.expected) << c.address;
}

TEST(UrlFiltersTest, IsPictureUrlTakesExactExtensionsOnly) {
  const AddressCase cases[] = {
      {"http://h/a.jpg", true},
      {"http://h/a.tiff", true},
      {"a.jpeg", true},
      {"/x/a.bmp", true},
      {"a.gif", true},
      {"a.png", true},
      {"a.ico", true},
      {"http://h/a.JPG", false},        // case-sensitive
      {"http://h/a.jpg?w=1", false},    // contains "="
      {"http://h/a.jpg#top", false},
      {"http://h/dir.d/img", false},    // the last "." is in a folder name
      {".jpg", false},                  // its dot is the first byte
      {"x.jpg", true},
      {"http://h/a.js.jpg", false},     // ".js" anywhere
      {"a.jpg ", false},
      {"", false},
      {"noext", false},
      {"p\x81=a.jpg", true},            // that "=" is the second byte of a character
  };
  for (const auto& c : cases) EXPECT_EQ(IsPictureUrl(c.address), c.expected) << c.address;
}

TEST(UrlFiltersTest, KeysRunFromTheFirstDot) {
  EXPECT_EQ(SiteKeyOf("example.com"), ".com");
  EXPECT_EQ(SiteKeyOf("a.b.example.com"), ".b.example.com");
  EXPECT_EQ(SiteKeyOf("localhost"), "localhost");
  EXPECT_EQ(SiteKeyOf(""), "");
  EXPECT_EQ(PageKeyOf("www.example.com"), ".example.com");
  EXPECT_EQ(PageKeyOf("host:8080"), "host:8080");
  EXPECT_EQ(PageKeyOf(""), "");
}

TEST(ResolveLinkTest, CompletesAgainstThePageFolder) {
  struct Case {
    std::string link, host, path, scheme, prefix, expected;
  };
  const Case cases[] = {
      // The page h with path /a/p.html: its folder carries two "/" after the host.
      {"b.jpg", "h", "/a/p.html", "http", "http://", "http://h//a/b.jpg"},
      {"/c.html", "h", "/a/p.html", "http", "http://", "http://h/c.html"},
      {"http://x/y.html", "h", "/a/p.html", "http", "http://", "http://x/y.html"},
      {"", "h", "/a/p.html", "http", "http://", "http://h//a/"},
      {"https://x/y", "h", "/a/p.html", "http", "http://", "https://x/y"},
      {"https://x/y", "h", "/a/", "https", "https://", "https://x/y"},
      {"http://x/y", "h", "/a/", "https", "https://", "https://h//a/http://x/y"},
      {"b.jpg", "h", "", "http", "http://", "http://h/b.jpg"},
      {"//cdn/x.jpg", "h", "/p", "http", "http://", "http://h//cdn/x.jpg"},
      {"../x.html", "h", "/a/b/", "http", "http://", "http://h//a/b/../x.html"},
      {"HTTP://X/", "h", "/", "http", "http://", "http://h//HTTP://X/"},
      {"httpd.html", "h", "/", "http", "http://", "httpd.html"},
      {"?q", "h:81", "/a/p.html", "http", "http://", "http://h:81//a/?q"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveLink(c.link, c.host, c.path, c.scheme, c.prefix), c.expected)
        << c.link << " on " << c.host << c.path;
}

}  // namespace
}  // namespace vantrel
