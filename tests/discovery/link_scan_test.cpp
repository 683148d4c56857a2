// The cut rules of the link passes and of the picture pass, as tables, and the walking scan
// checked against a literal reading of the rules (copy the rest of the text after every link,
// search the copy again) on many generated texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "discovery/forward_finder.h"
#include "discovery/link_extraction.h"
#include "discovery/picture_extraction.h"
#include "text/encoding.h"

namespace vantrel {
namespace {

// The largest std::size_t, so std::min over two search results picks the match that exists, and
// gives npos only when both searches failed.
constexpr std::size_t npos = std::string::npos;

// Collects what a pass reports, in order, copying each view into a string of its own. The callback
// answers true on each link so that the pass goes on to the next one; the tables below count on
// getting them all.
std::vector<std::string> Scan(LinkPass pass, std::string_view source) {
  std::vector<std::string> links;
  ScanLinks(pass, source, [&](std::string_view link) {
    links.emplace_back(link);
    return true;
  });
  return links;
}

using Links = std::vector<std::string>;

// Compares the whole list for each row, so two kinds of nothing stay apart: {""} means the pattern
// was found but its value could not be closed or is empty, while {} means that no link was
// reported at all.
TEST(LinkScanTest, CutRulesOfEachPass) {
  struct Case {
    const char* name;
    LinkPass pass;
    std::string source;
    Links expected;
  };
  // In the script row a.href=c.html;b="d" the name follows a dot and not a blank, so the value is
  // not read as an unquoted attribute. The c is dropped as if it were the opening mark, and the
  // link runs up to the next double quote, giving .html;b= as its text.
  const Case cases[] = {
      {"double quotes", LinkPass::kHrefEquals, R"(<a href="a.html">x</a>)", {"a.html"}},
      {"apostrophes", LinkPass::kHrefEquals, R"(<a href='b.html' title="t">)", {"b.html"}},
      {"apostrophe inside double quotes", LinkPass::kHrefEquals, R"(href="it's.html")", {"it's.html"}},
      {"double quote inside apostrophes", LinkPass::kHrefEquals, R"(href='say"hi"')", {"say\"hi\""}},
      // An attribute without quotation marks is read as a browser reads it.
      {"unquoted value", LinkPass::kHrefEquals, R"(<a href=c.html>x</a><img src="d.jpg">)", {"c.html"}},
      {"unquoted, then a blank", LinkPass::kHrefEquals, "<a\nhref=/c/d.html?x=1 title=t>", {"/c/d.html?x=1"}},
      {"unquoted, upper case", LinkPass::kHrefEquals, "<A HREF=C.HTML>", {"C.HTML"}},
      // Elsewhere the byte after the pattern is taken for the quotation mark, whatever it is.
      {"unquoted in a script", LinkPass::kHrefEquals, R"(a.href=c.html;b="d")", {".html;b="}},
      {"unquoted value holding a quote", LinkPass::kHrefEquals, R"(<a href=c'd.html>x' y")", {"'d.html>x' y"}},
      {"blank after =", LinkPass::kHrefEquals, R"(<a href= "c.html">)", {""}},
      {"unquoted window.location", LinkPass::kWindowLocation, R"( window.location=x.html;")", {".html;"}},
      {"no closing mark", LinkPass::kHrefEquals, R"(<a href="abc)", {""}},
      {"pattern at the very end", LinkPass::kHrefEquals, "x href=", {""}},
      {"two links", LinkPass::kHrefEquals, R"(href="a" href='b')", {"a", "b"}},
      {"next search starts at the value", LinkPass::kHrefEquals, R"(href="href="x")", {"href=", "x"}},
      {"upper case", LinkPass::kHrefEquals, R"(HREF="a" HRef="b")", {"a"}},
      {"space before =", LinkPass::kHrefEquals, R"(href ="a")", {}},
      {"href:", LinkPass::kHrefColon, R"({href:"p.html", href:'q.html'})", {"p.html", "q.html"}},
      {"window.location", LinkPass::kWindowLocation, R"(window.location='x.html';)", {"x.html"}},
      {"window.location with spaces", LinkPass::kWindowLocation, R"(window.location = 'x')", {}},
      {"nearer quote: double first", LinkPass::kHttp, R"("http://a/b.jpg" x 'y')", {"http://a/b.jpg"}},
      {"nearer quote: apostrophe first", LinkPass::kHttp, R"(http://a/x' then ")", {"http://a/x"}},
      {"only a double quote follows", LinkPass::kHttp, R"(go http://a/b" end)", {"http://a/b"}},
      {"no quote follows", LinkPass::kHttp, "see http://a/b", {""}},
      {"redirect parameter", LinkPass::kHttp, R"(<a href="http://a/go?u=http://b/c">)",
       {"http://a/go?u=http://b/c", "http://b/c"}},
      {"https is not http:", LinkPass::kHttp, R"("https://a/")", {}},
      {"delimiter before the pattern", LinkPass::kHttps, R"(<img src="https://a/b.jpg">)", {"https://a/b.jpg"}},
      // Unquoted: "=" is the delimiter, so the link runs over the next attribute name.
      {"unquoted attribute", LinkPass::kHttps, R"(<img src=https://a/b.jpg alt=x>)",
       {"https://a/b.jpg alt"}},
      {"delimiter absent", LinkPass::kHttps, "=https://a", {""}},
      {"first byte of the page", LinkPass::kHttps, "https://a/ 'https://b/c'", {"https://b/c"}},
      {"only at the first byte", LinkPass::kHttps, "https://a/", {}},
  };
  // The row's name is printed on a mismatch, since the loop checks them all from one line and goes
  // on after a failure.
  for (const auto& c : cases) EXPECT_EQ(Scan(c.pass, c.source), c.expected) << c.name;
}

// Patterns and quotation marks are ASCII, and no byte of a multi-byte UTF-8 character equals an
// ASCII one, so a search by bytes cannot match inside a character. The last text also has two
// attributes with no blank between them, which quoted values do not need.
TEST(LinkScanTest, ReadsLinksAmongCharactersBeyondAscii) {
  EXPECT_EQ(Scan(LinkPass::kHrefEquals, "中href=\"a\""), Links{"a"});
  EXPECT_EQ(Scan(LinkPass::kHrefEquals, "href=\"图片/한국.html\"文"), Links{"图片/한국.html"});
  EXPECT_EQ(Scan(LinkPass::kHrefEquals, "href=\"😀\"href=\"b\""), (Links{"😀", "b"}));
}

// Frames and iframes come out mixed, as they stand on the page and not grouped by tag. Tag and
// attribute names count in either letter case, values may be unquoted, and a frame without a
// source adds nothing, not even an empty link.
TEST(LinkScanTest, FramesInThePageOrder) {
  Links found;
  ScanFrameSources(R"(<frameset cols="20%,*"><frame src="a.html"><FRAME SRC=b.html NAME=x></frameset>)"
                   R"(<iframe title="t" src='c.html'></iframe><frame name="no-src"><IFRAME SRC="d.html">)"
                   // A custom element whose name begins like a frame's is none.
                   R"(<frame-view src="e.html"></frame-view>)",
                   [&](std::string_view link) {
                     found.emplace_back(link);
                     return true;
                   });
  EXPECT_EQ(found, (Links{"a.html", "b.html", "c.html", "d.html"}));
}

// A value counts by its ending: x.js is left out, and so is c.jpg?w=1, because the query follows
// the extension. The name may be data-src as well as src, and the backgrounds of body and td count
// too, while the unquoted assignment in the script gives no link.
TEST(LinkScanTest, PicturePassTakesPictureValuesOfSrc) {
  std::vector<std::string> found;
  ScanPictureSources(R"(<img src="a.jpg"><script src="x.js"></script><img data-src='b.png'>)"
                     R"(<img src="c.jpg?w=1"><img src=d.gif><IMG SRC="e.PNG"><img data-src=/f.jpg>)"
                     R"(<script>img.src=g.jpg;</script><body background="paper.gif"><TD BACKGROUND=cell.png>)",
                     [&](std::string_view link) {
                       found.emplace_back(link);
                       return true;
                     });
  EXPECT_EQ(found, (Links{"a.jpg", "b.png", "d.gif", "e.PNG", "/f.jpg", "paper.gif", "cell.png"}));
}

// A source list yields one address, its largest candidate: 1080w wins over 480w and 720w, and 2x
// wins over an entry without a descriptor. The src values come before the lists, so f.png precedes
// s2.avif although it stands later on the page. The &amp; in a query is decoded, and data:
// addresses, an empty list and the url() of a style sheet are left out.
TEST(LinkScanTest, ModernPicturesAddListsStylesAndQueries) {
  const std::string page =
      R"html(<img src="a.JPG"><img src="b.webp?w=1&amp;h=2"><picture>)html"
      R"html(<source srcset="s1.avif 480w, s2.avif 1080w, s3.avif 720w">)html"
      R"html(<img src="f.png" srcset="x1.jpg, x2.jpg 2x"></picture><img data-srcset='d1.jpg 1x,d2.jpg 3x'>)html"
      R"html(<img data-original="o.svg"><div style="background:url( 'bg.png' )"></div>)html"
      R"html(<style>.a{background-image:url(st.gif)} .b{background:url("x.css")}</style>)html"
      R"html(<img src="data:image/png;base64,AAAA"><img srcset="">)html";
  auto scan = [&](bool modern) {
    Links found;
    ScanPictureLinks(page, modern, [&](std::string_view link) {
      found.emplace_back(link);
      return true;
    });
    return found;
  };
  EXPECT_EQ(scan(true), (Links{"a.JPG", "b.webp?w=1&h=2", "f.png", "s2.avif", "x2.jpg", "d2.jpg",
                               "o.svg", "bg.png", "st.gif"}));
  EXPECT_EQ(scan(false), (Links{"a.JPG", "f.png"}));  // the classic forms, in any letter case
}

// The object's a.svg comes last though it stands first on the page, because data values are
// reported after the src values. The same test on the ending applies to them, which drops
// movie.swf.
TEST(LinkScanTest, ModernPicturesTakeObjectDataAndEmbedSource) {
  const std::string page = R"(<object data="a.svg" type="image/svg+xml"></object><embed src="b.SVG">)"
                           R"(<object data="movie.swf"></object><img src="c.JPG">)";
  Links found;
  ScanPictureLinks(page, true, [&](std::string_view link) {
    found.emplace_back(link);
    return true;
  });
  EXPECT_EQ(found, (Links{"b.SVG", "c.JPG", "a.svg"}));
}

// A link tag counts when stylesheet is one of the words of its rel, whichever attribute comes
// first, so an alternate sheet is taken and a preload is not. For imports, both the url() and the
// plain quoted form count, a media word after the address is ignored, and a background's url() is
// no import.
TEST(LinkScanTest, StyleSheetLinksAndImports) {
  // Takes the scanner as a parameter, so that both style scans are collected through the same
  // callback.
  auto collect = [](auto scan, std::string_view text) {
    Links found;
    scan(text, [&](std::string_view link) {
      found.emplace_back(link);
      return true;
    });
    return found;
  };
  const std::string page =
      R"(<link rel="stylesheet" href="a.css"><link href='b.css' rel='alternate stylesheet'>)"
      R"(<link rel="icon" href="favicon.ico"><link rel=stylesheet href=c.css><link data-rel="stylesheet" href="d.css">)"
      R"(<LINK REL="StyleSheet" HREF="e.css" /><link rel="preload" href="f.css" as="style">)"
      R"(<link-card rel="stylesheet" href="g.css"></link-card>)";
  EXPECT_EQ(collect(ScanStyleSheetLinks, page), (Links{"a.css", "b.css", "c.css", "e.css"}));

  const std::string sheet = R"(@import url("one.css"); @import url(two.css) screen; @import 'three.css';)"
                            R"(@import "four.css"; @IMPORT url(x.css); @import url( 'five.css' );)"
                            R"(.a{background:url(p.png)})";
  EXPECT_EQ(collect(ScanStyleImports, sheet), (Links{"one.css", "two.css", "three.css", "four.css", "five.css"}));
}

// The first occurrence of an attribute pattern in lower or in upper case.
std::size_t FindEitherCase(const std::string& text, const std::string& pattern) {
  std::string upper = pattern;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only all-lower and all-upper spellings match: HRef is found by neither search, as the "upper
  // case" row of the table expects.
  return std::min(text.find(pattern), text.find(upper));
}

// The rules as they read: cut, copy the rest, search the copy from its start.
Links LiteralScan(LinkPass pass, std::string source) {
  const std::string pattern(PatternOf(pass));
  Links links;
  // Kept for the attribute passes, because the blank before a name may already have been cut off.
  // In "href= href=x>" the first round takes the blank for a quotation mark and leaves "href=x>";
  // only the dropped text shows that a blank precedes the second name, so x is read as an unquoted
  // value.
  std::string dropped;  // the text before the copy
  std::size_t i = pass == LinkPass::kHttp || pass == LinkPass::kHttps ? source.find(pattern)
                                                                        : FindEitherCase(source, pattern);
  bool first = true;
  while (i != npos) {
    if (pass == LinkPass::kHttp || pass == LinkPass::kHttps) {
      // A match at the first byte has no byte before it to serve as delimiter, so it is passed
      // over without a link. This can only happen at the start of the page: later copies begin one
      // byte into the previous match, which keeps source[i - 1] below within range.
      if (pass == LinkPass::kHttps && first && i == 0) {
        source = source.substr(1);
        i = source.find(pattern);
        first = false;
        continue;
      }
      // Must be read before the next line cuts the text at the match, which removes this byte.
      std::string close = pass == LinkPass::kHttps ? std::string(1, source[i - 1]) : "";
      source = source.substr(i);
      std::size_t end;
      if (pass == LinkPass::kHttp) {
        std::size_t a = source.find("'"), q = source.find("\"");
        end = std::min(a, q);
      } else {
        end = source.find(close);
      }
      links.push_back(end == npos ? "" : source.substr(0, end));
      source = source.substr(1);
    } else {
      std::size_t j = i + pattern.size();
      // Unquoted: an attribute's name after a blank (in the whole text, before the copy too)
      // and a value up to a blank or ">" that holds no quotation mark, "<" or "`".
      const std::string whole = dropped + source;
      std::size_t name = dropped.size() + i;
      // Walks back to the start of the full attribute name, so " a-href=" is judged by the blank
      // before a-href and not by the hyphen. In "a.href=" the walk stops at the dot, and the value
      // falls to the quotation mark rule.
      while (name > 0 && (std::isalnum(static_cast<unsigned char>(whole[name - 1])) != 0 ||
                          std::string("-_:").find(whole[name - 1]) != npos))
        --name;
      const bool after_blank = name > 0 && std::string(" \t\n\r\f").find(whole[name - 1]) != npos;
      // The script pass is excluded by name because its pattern ends in "=" too; href: is excluded
      // by its last byte.
      if (pass != LinkPass::kWindowLocation && pattern.back() == '=' && after_blank && j < source.size() &&
          source[j] != '"' && source[j] != '\'') {
        const std::size_t end = source.find_first_of(" \t\n\r\f>", j);
        const std::string value = source.substr(j, end == npos ? npos : end - j);
        // An empty value, as when a blank follows the "=", or one holding a quotation mark is not
        // accepted here and goes on to the quotation mark rule below.
        if (!value.empty() && value.find_first_of("\"'<`") == npos) {
          links.push_back(value);
          dropped += source.substr(0, j);
          // The copy starts at the value and not behind it, so a pattern inside the value is still
          // found.
          source = source.substr(j);
          i = FindEitherCase(source, pattern);
          continue;
        }
      }
      bool apostrophe = j < source.size() && source[j] == '\'';
      dropped += source.substr(0, std::min(j + 1, source.size()));
      // With the pattern at the very end of the text, j equals the size and substr(j + 1) would
      // throw std::out_of_range. The empty copy instead yields one empty link and ends the loop.
      source = j + 1 <= source.size() ? source.substr(j + 1) : "";
      std::size_t end = source.find(apostrophe ? "'" : "\"");
      links.push_back(end == npos ? "" : source.substr(0, end));
    }
    first = false;
    i = pass == LinkPass::kHttp || pass == LinkPass::kHttps ? source.find(pattern) : FindEitherCase(source, pattern);
  }
  return links;
}

// Glues random pieces until the text has at least the given length; the last piece may overshoot
// it. Whole patterns are mixed with fragments such as "h", "s" and "a-", so that matches also
// arise across joins, next to quotation marks and inside longer names.
std::string RandomText(std::mt19937& rng, std::size_t length) {
  static const std::vector<std::string> pieces = {
      "href=", "href:", "window.location=", "http:", "https", "http://a/", "'", "\"", "=",
      "中", "😀", "é", "x", " ", "h", "s", "/", ".jpg", "src=", "HREF=", "SRC=", ">", "\n", "a-", "<"};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string text;
  while (text.size() < length) text += pieces[pick(rng)];
  return text;
}

TEST(LinkScanTest, WalkingScanEqualsTheLiteralRules) {
  // The fixed seed makes a run repeatable, so a failing text comes up again.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 10 to 159 bytes, each used in 20 of the 3000 rounds.
    const std::string text = RandomText(rng, 10 + round % 150);
    for (LinkPass pass : kLinkPasses)
      ASSERT_EQ(Scan(pass, text), LiteralScan(pass, text))
          << "pass " << PatternOf(pass) << " on " << ::testing::PrintToString(text);
  }
}

TEST(ForwardFinderTest, AnswersAsAFreshSearchFromEachStart) {
  std::mt19937 rng(7);
  // The last needle is written as two literals because a hex escape takes every hex digit that
  // follows, so the letter a would otherwise become part of it.
  const std::string needles[] = {"'", "\"", "\x81", "ab", "\xB0\xA1", "\xA1" "a"};
  // Seven different bytes over 40 places make the needles frequent, including halves of the
  // two-byte ones standing alone.
  const std::string alphabet = "ab'\"\x81\xB0\xA1";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    for (int k = 0; k < 40; ++k) text += alphabet[letter(rng)];
    for (const std::string& needle : needles) {
      // One finder serves all the starts for its needle, so answers given after earlier calls are
      // checked and not just the first.
      ForwardFinder finder(text, needle);
      std::uniform_int_distribution<std::size_t> step(0, 4);
      // Starts never go back, but a step of 0 asks the same one again. They may reach one past the
      // size, where std::string::find gives npos and the finder has to agree.
      for (std::size_t from = 0; from <= text.size() + 1; from += step(rng))
        ASSERT_EQ(finder.Find(from), text.find(needle, from))
            << ::testing::PrintToString(text) << " needle " << ::testing::PrintToString(needle)
            << " from " << from;
    }
  }
}

}  // namespace
}  // namespace vantrel
