#include "text/web_address.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace vantrel {
namespace {

struct Case {
  const char* reference;
  const char* expected;  // "" : dropped
};

// The examples of RFC 3986 section 5.4 on the base http://a/b/c/d;p?q, as a crawler reads them:
// the fragment is dropped, and a scheme other than http(s) names nothing to fetch.
TEST(ResolveAddressTest, ResolvesTheStandardExamples) {
  const Case cases[] = {
      // normal examples
      {"g:h", ""},  // another scheme
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},
      {"g#s/../x", "http://a/b/c/g"},
      {"http:g", "http://a/b/c/g"},  // the backward-compatible reading, as browsers do
  };
  const AddressResolver resolve("http://a/b/c/d;p?q");
  for (const Case& c : cases) {
    EXPECT_EQ(resolve(c.reference), c.expected) << c.reference;
    EXPECT_EQ(ResolveAddress("http://a/b/c/d;p?q", c.reference), c.expected) << c.reference;
  }
}

TEST(ResolveAddressTest, KeepsThePagesSchemeAndPortAndDropsOtherSchemes) {
  const Case cases[] = {
      {"c.jpg", "https://h:8443/a/c.jpg"},
      {"../c.jpg", "https://h:8443/c.jpg"},
      {"/x/c.jpg", "https://h:8443/x/c.jpg"},
      {"//cdn.example.org/a.jpg", "https://cdn.example.org/a.jpg"},
      {"http://other/x.html", "http://other/x.html"},
      {"HTTPS://Other/x.html", "https://Other/x.html"},
      {"http://other////a/../b/./c.html", "http://other/b/c.html"},
      {"p.html#top", "https://h:8443/a/p.html"},
      {"  p.html\n", "https://h:8443/a/p.html"},
      {"p.html #top", "https://h:8443/a/p.html"},
      {"mailto:someone@example.org", ""},
      {"javascript:void(0)", ""},
      {"tel:+123", ""},
      {"data:image/png;base64,iVBOR", ""},
      {"ftp://files.example.org/a.jpg", ""},
      {"http:g", ""},  // "http:g" on an https page names no host
      {"http://", ""},
      {"my pic.jpg", "https://h:8443/a/my pic.jpg"},  // stays readable
  };
  const AddressResolver resolve("https://h:8443/a/b.html");
  for (const Case& c : cases) EXPECT_EQ(resolve(c.reference), c.expected) << c.reference;
}

TEST(ResolveAddressTest, CleansTheBaseAndKeepsGbkText) {
  // A base spelled with extra "/" and dot segments completes to clean addresses.
  EXPECT_EQ(ResolveAddress("http://127.0.0.1:18777////sec00/../sec01/index.html", "../sec02/a.html"),
            "http://127.0.0.1:18777/sec02/a.html");
  EXPECT_EQ(ResolveAddress("http://h", "a.html"), "http://h/a.html");
  EXPECT_EQ(ResolveAddress("//www.h.test/d/", "a.html"), "http://www.h.test/d/a.html");
  EXPECT_EQ(ResolveAddress("no-host.html", "a.html"), "");
  // A page of another scheme completes nothing, itself included; absolute web links still stand.
  EXPECT_EQ(ResolveAddress("htthttp://www.e/d.jpe.", ""), "");
  EXPECT_EQ(ResolveAddress("ftp://h/d/p.html", "a.html"), "");
  EXPECT_EQ(ResolveAddress("ftp://h/d/p.html", "//y.example/a.html"), "");
  EXPECT_EQ(ResolveAddress("ftp://h/d/p.html", "http://x/a.html"), "http://x/a.html");
  const std::string picture = std::string("图片/猫 1.jpg");
  EXPECT_EQ(ResolveAddress("http://h/d/p.html", picture), "http://h/d/" + picture);
}

TEST(DecodeCharacterReferencesTest, DecodesKnownReferencesAndLeavesBrokenOnes) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"a.jpg?w=1&amp;h=2", "a.jpg?w=1&h=2"},
      {"&lt;&gt;&quot;&#39;&apos;", "<>\"''"},
      {"&#x27;&#X41;&#65;&#x2f;", "'AA/"},
      {"&amp;amp;", "&amp;"},  // decoded once
      {std::string("&#x56FE;&#29255;"), std::string("图片")},
      {"a&b", "a&b"},
      {"&amp", "&amp"},
      {"&foo;", "&foo;"},
      {"&#;&#x;&#xg1;", "&#;&#x;&#xg1;"},
      {"&#0;&#xD800;&#1114112;", "&#0;&#xD800;&#1114112;"},
      {"&&amp;", "&&"},
      {"plain.jpg", "plain.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeCharacterReferences(c.text), c.expected) << c.text;
}

TEST(RequestFormTest, EncodesWhatARequestLineCannotCarry) {
  const struct {
    std::string address, expected;
  } cases[] = {
      {"http://h/a b.jpg", "http://h/a%20b.jpg"},
      {"http://h/a%20b.jpg", "http://h/a%20b.jpg"},  // not encoded twice
      {"http://h/a%2Fb?x=%41", "http://h/a%2Fb?x=%41"},
      {"http://h/" + std::string("图") + ".jpg", "http://h/%E5%9B%BE.jpg"},
      {"http://h/a\x01\tb\x7F", "http://h/a%01%09b%7F"},
      {"http://h/p.html?a=1&b=2", "http://h/p.html?a=1&b=2"},
      // a host in other letters goes out in its ASCII form, its path percent-encoded
      {"http://" + std::string("例子.中国") + "/" + std::string("图") + ".jpg",
       "http://xn--fsqu00a.xn--fiqs8s/%E5%9B%BE.jpg"},
      {"http://u@" + std::string("例子.中国") + ":8080?" + std::string("图"), "http://u@xn--fsqu00a.xn--fiqs8s:8080?%E5%9B%BE"},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestForm(c.address), c.expected) << c.address;
}

TEST(SiteTest, HostOfDropsWhatDoesNotNameTheHost) {
  const Case cases[] = {
      {"http://www.Example.COM:8080/a/b.html", "www.example.com"},
      {"HTTP://user:pw@img.example.com/x", "img.example.com"},
      {"https://example.com.?q=1", "example.com"},
      {"http://[::1]:8080/", "[::1]"},
      {"http://127.0.0.1:81", "127.0.0.1"},
      {"http://h#top", "h"},
      {"/relative/path", ""},
      {"http://../x", ".."},  // dots alone name no label to drop them from
  };
  for (const auto& c : cases) EXPECT_EQ(HostOf(c.reference), c.expected) << c.reference;
}

TEST(SiteTest, OneSiteIsOneRegistrableDomain) {
  struct SiteCase {
    std::string start, host;
    bool same;
  };
  const SiteCase cases[] = {
      {"www.example.com", "img.example.com", true},
      {"www.example.com", "example.com", true},
      {"example.com", "a.b.example.com", true},
      {"www.example.com", "WWW.EXAMPLE.COM:8080", true},    // case and port do not matter
      {"www.example.com", "other.com", false},
      {"www.example.com", "example.com.evil.net", false},   // holds the start host as text only
      {"www.example.com", "notexample.com", false},
      {"www.example.com", "www.example.co", false},
      {"example.co.uk", "other.co.uk", false},              // a public suffix of two labels
      {"www.example.co.uk", "img.example.co.uk", true},
      {"a.github.io", "b.github.io", false},                // suffixes that the list names per user
      {"www.mysite.localhost", "unrelated.localhost", false},
      {"www.mysite.localhost", "img.mysite.localhost", true},
      {"localhost", "localhost:8081", true},                // a single label is its own site
      {"localhost", "www.localhost", false},
      {"intranet", "intranet.example.com", false},
      {"127.0.0.1", "127.0.0.1:9000", true},                // an IP address is its own site
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.1", "0.1", false},
      {"[::1]", "[::1]:8080", true},
      {"[::1]", "[::2]", false},
      {"", "", false},
      {"..", "..", true},
      {"example.com", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSameSite(c.start, c.host), c.same) << c.start << " / " << c.host;
    EXPECT_EQ(IsSameSite(c.host, c.start), c.same) << c.host << " / " << c.start;
  }
}

TEST(SiteTest, NonAsciiHostsAreComparedByTheirLowerCaseForm) {
  // The addresses hold GBK; the list is searched in lower-case UTF-8.
  const std::string start = std::string("www.例子.中国");
  EXPECT_TRUE(IsSameSite(start, std::string("图片.例子.中国")));
  EXPECT_FALSE(IsSameSite(start, std::string("别的.中国")));
  EXPECT_TRUE(IsSameSite(std::string("WWW.例子.中国"), std::string("img.例子.中国:8080")));
  EXPECT_TRUE(IsSameSite(std::string("www.bücher.de"), std::string("img.bücher.de")));
  EXPECT_FALSE(IsSameSite(std::string("www.bücher.de"), "img.bucher.de"));
  EXPECT_EQ(HostOf("http://" + std::string("例子.中国") + ":80/"), std::string("例子.中国"));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(SplitLoginTest, TakesTheLoginOutOfTheAddress) {
  struct Case {
    const char* address;
    const char* without;
    const char* user;
    const char* password;
    bool present;
  };
  const Case cases[] = {
      {"http://alice:S3cretPw@127.0.0.1:8080/a?b=c", "http://127.0.0.1:8080/a?b=c", "alice", "S3cretPw", true},
      {"https://alice@host/", "https://host/", "alice", "", true},
      {"http://alice:p@ss@host", "http://host", "alice", "p@ss", true},  // the last "@" ends the login
      {"http://a%40b:p%3Aw@host/", "http://host/", "a%40b", "p%3Aw", true},
      {"http://:pw@host/", "http://host/", "", "pw", true},
      {"http://host/path@x", "http://host/path@x", "", "", false},  // an "@" after the host is no login
      {"http://host/?to=a@b", "http://host/?to=a@b", "", "", false},
      {"http://host/#me@there", "http://host/#me@there", "", "", false},
      {"host@example", "host@example", "", "", false},  // no scheme: nothing to split
      {"http://例子.cn/", "http://例子.cn/", "", "", false},
      {"http://用户:密码@例子.cn/", "http://例子.cn/", "用户", "密码", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const AddressLogin split = SplitLogin(c.address);
    EXPECT_EQ(split.address, c.without);
    EXPECT_EQ(split.user, c.user);
    EXPECT_EQ(split.password, c.password);
    EXPECT_EQ(split.present, c.present);
  }
}

TEST(SplitLoginTest, OriginIsSchemeHostAndPortWithoutTheLogin) {
  EXPECT_EQ(OriginOf("HTTP://Alice:pw@Example.ORG:8080/Path?Q"), "http://example.org:8080");
  EXPECT_EQ(OriginOf("https://example.org"), "https://example.org");
  EXPECT_EQ(OriginOf("https://example.org/a@b"), "https://example.org");
  EXPECT_EQ(OriginOf("example.org/"), "");
}

}  // namespace
}  // namespace vantrel
