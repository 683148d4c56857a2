#include "discovery/picture_extraction.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "discovery/forward_finder.h"
#include "discovery/link_extraction.h"
#include "discovery/url_filters.h"
#include "net/page_fetcher.h"
#include "text/encoding.h"
#include "text/link_kinds.h"

namespace vantrel {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Calls `visit` with every block of `source` that `marker` encloses: the text after each head
// marker up to the next tail marker, or an empty block where no tail marker follows. The text
// between a tail marker and the next head marker is never part of a block.
template <typename Visit>
void ForEachBlock(std::string_view source, const BlockMarker& marker, Visit&& visit) {
  ForwardFinder heads(source, marker.head);
  ForwardFinder tails(source, marker.tail);
  std::size_t rest = 0;  // where the text still to be searched begins
  for (std::size_t head = heads.Find(rest); head != npos; head = heads.Find(rest)) {
    rest = head + marker.head.size();
    std::size_t tail = tails.Find(rest);
    if (tail == npos) {
      // No region closes here; the next head marker is looked for right after this one.
      visit(std::string_view());
    } else {
      visit(source.substr(rest, tail - rest));
      rest = tail;
    }
  }
}

}  // namespace

namespace {

// The candidate of a srcset list with the largest "w" or "x" descriptor (a candidate without
// one counts as "1x"); the first of equals. Empty for an empty list.
std::string_view LargestCandidate(std::string_view list) {
  std::string_view best;
  double best_size = -1;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (IsHtmlBlank(list[i]) || list[i] == ',')) ++i;
    const std::size_t url_start = i;
    while (i < list.size() && !IsHtmlBlank(list[i])) ++i;
    std::string_view url = list.substr(url_start, i - url_start);
    std::string_view descriptor;
    if (!url.empty() && url.back() == ',') {
      while (!url.empty() && url.back() == ',') url.remove_suffix(1);
    } else {
      const std::size_t comma = list.find(',', i);
      const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
      descriptor = list.substr(i, end - i);
      i = end;
    }
    if (url.empty()) continue;
    while (!descriptor.empty() && IsHtmlBlank(descriptor.front())) descriptor.remove_prefix(1);
    while (!descriptor.empty() && IsHtmlBlank(descriptor.back())) descriptor.remove_suffix(1);
    double size = 1;
    if (descriptor.size() > 1 && (descriptor.back() == 'w' || descriptor.back() == 'x')) {
      // A descriptor that is no number counts as none.
      const std::string number(descriptor.substr(0, descriptor.size() - 1));
      char* end = nullptr;
      const double value = std::strtod(number.c_str(), &end);
      if (end != nullptr && *end == '\0' && value > 0) size = value;
    }
    if (size > best_size) {
      best_size = size;
      best = url;
    }
  }
  return best;
}

// Where a comment the CSS way ("/*" to the next "*/") lies: the comments of a text, in order,
// asked from positions that only move forward. In a style sheet a comment that is never closed
// runs to the end; in a page (a "/*" of a script, say) such an opener is no comment.
class StyleComments {
 public:
  StyleComments(std::string_view text, bool unclosed_runs_to_end)
      : text_(text), unclosed_runs_to_end_(unclosed_runs_to_end), open_(text.find("/*")) {}

  // The end of the comment that holds `at` (past its "*/"), or `at` when none does. Comments
  // that end before `at` are passed over for good.
  std::size_t SkipFrom(std::size_t at) {
    while (open_ != npos && open_ < at) {
      const std::size_t close = text_.find("*/", open_ + 2);
      if (close == npos) {
        open_ = npos;
        return unclosed_runs_to_end_ ? text_.size() : at;
      }
      open_ = text_.find("/*", close + 2);
      if (close + 2 > at) return close + 2;
    }
    return at;
  }

  // The text up to `end` was a value, not CSS: a "/*" inside it opens no comment.
  void PassValue(std::size_t end) {
    if (open_ != npos && open_ < end) open_ = text_.find("/*", end);
  }

 private:
  std::string_view text_;
  bool unclosed_runs_to_end_;
  std::size_t open_;  // the next "/*" not yet passed over
};

// Every "url(...)" of the text outside comments: the value between the parentheses, without
// quotation marks and blanks around it. A commented-out rule names no picture the page shows.
void ScanStyleUrls(std::string_view text, bool style_sheet, const std::function<bool(std::string_view)>& visit) {
  ForwardFinder occurrences(text, "url(");
  StyleComments comments(text, style_sheet);
  std::size_t at = occurrences.Find(0);
  while (at != npos) {
    const std::size_t after_comment = comments.SkipFrom(at);
    if (after_comment != at) {
      at = occurrences.Find(after_comment);
      continue;
    }
    std::size_t begin = at + 4;
    while (begin < text.size() && IsHtmlBlank(text[begin])) ++begin;
    std::size_t end;
    if (begin < text.size() && (text[begin] == '"' || text[begin] == '\'')) {
      end = text.find(text[begin], begin + 1);
      ++begin;
    } else {
      end = text.find(')', begin);
      while (end != std::string_view::npos && end > begin && IsHtmlBlank(text[end - 1])) --end;
    }
    if (end == std::string_view::npos) return;  // "(" never closed: nothing more to read
    comments.PassValue(end);
    if (!visit(text.substr(begin, end - begin))) return;
    at = occurrences.Find(at + 4);
  }
}

}  // namespace

namespace {

// Whether a <meta> tag's property (or name) says its content is the page's picture for social
// cards: og:image (with its :url and :secure_url spellings), twitter:image, twitter:image:src.
bool NamesSocialPicture(std::string_view tag) {
  static constexpr std::string_view kNames[] = {"og:image", "og:image:url", "og:image:secure_url", "twitter:image",
                                                "twitter:image:src"};
  for (std::string_view attribute : {std::string_view("property"), std::string_view("name")}) {
    std::string_view value = TagAttribute(tag, attribute);
    while (!value.empty() && IsHtmlBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsHtmlBlank(value.back())) value.remove_suffix(1);
    for (std::string_view name : kNames)
      if (EqualsAsciiNoCase(value, name)) return true;
  }
  return false;
}

// Whether a rel value holds the word "image_src" (any case) among its blank-separated words.
bool NamesImageSource(std::string_view rel) {
  constexpr std::string_view kWord = "image_src";
  std::size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && IsHtmlBlank(rel[i])) ++i;
    const std::size_t start = i;
    while (i < rel.size() && !IsHtmlBlank(rel[i])) ++i;
    if (EqualsAsciiNoCase(rel.substr(start, i - start), kWord)) return true;
  }
  return false;
}

// The values that name a picture by what they are rather than by how the address looks:
// social-card <meta> tags, <link rel="image_src">, <video poster>, and the lazy-loading
// attributes data-lazy-src and data-srcset (of which the largest candidate). In the order of the
// text; each cut is a view into `text`.
struct DeclaredPicture {
  std::size_t at;
  std::string_view cut;
  bool list;  // a srcset list
};

std::vector<DeclaredPicture> DeclaredPictures(std::string_view text) {
  std::vector<DeclaredPicture> found;
  auto add = [&](std::string_view cut, bool list) {
    if (!cut.empty()) found.push_back({static_cast<std::size_t>(cut.data() - text.data()), cut, list});
  };
  ForEachTag(text, {"meta", "link", "video"}, [&](std::string_view tag) {
    const char kind = static_cast<char>(tag.size() > 1 ? tag[1] | 0x20 : 0);  // m, l or v
    if (kind == 'm' && NamesSocialPicture(tag))
      add(TagAttribute(tag, "content"), false);
    else if (kind == 'l' && NamesImageSource(TagAttribute(tag, "rel")))
      add(TagAttribute(tag, "href"), false);
    else if (kind == 'v')
      add(TagAttribute(tag, "poster"), false);
    return true;
  });
  ScanQuotedValues(text, "data-lazy-src=", [&](std::string_view cut) {
    add(cut, false);
    return true;
  });
  ScanQuotedValues(text, "data-srcset=", [&](std::string_view cut) {
    add(cut, true);
    return true;
  });
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return found;
}

}  // namespace

void ScanPictureLinks(std::string_view text, bool modern, const std::function<bool(std::string_view)>& visit) {
  std::string decoded;
  auto test = modern ? &IsModernPictureUrl : &IsPictureUrl;
  // What was handed on, so that a declared picture the textual scans already found (a
  // data-lazy-src="x.jpg" is also a "src=" value) is not handed on twice.
  std::unordered_set<std::string> offered;
  auto offer = [&](std::string_view cut) {
    const std::string_view link = CleanLink(cut, decoded);
    if (!test(link) || IsMarkupDebris(link, true)) return true;
    if (modern) offered.emplace(link);
    return visit(link);
  };
  bool going = true;
  ScanQuotedValues(text, "src=", [&](std::string_view cut) { return going = offer(cut); });
  if (!going) return;
  // <body background="paper.gif">, and the same on tables and cells in older pages.
  ScanQuotedValues(text, "background=", [&](std::string_view cut) { return going = offer(cut); });
  if (!modern || !going) return;
  std::string list;
  // "srcset=" also finds "data-srcset=", on <img> and on <source> alike.
  ScanQuotedValues(text, "srcset=", [&](std::string_view cut) {
    const std::string_view candidate = LargestCandidate(CleanLink(cut, list));
    return going = candidate.empty() || offer(candidate);
  });
  if (!going) return;
  ScanQuotedValues(text, "data-original=", [&](std::string_view cut) { return going = offer(cut); });
  if (!going) return;
  // <object data="x.svg">; <embed src> is read with the other "src=" values.
  ScanQuotedValues(text, "data=", [&](std::string_view cut) { return going = offer(cut); });
  if (!going) return;
  ScanStyleUrls(text, false, [&](std::string_view cut) { return going = offer(cut); });
  if (!going) return;
  // A declared picture is one whatever its address looks like ("/image?id=7" too).
  for (const DeclaredPicture& declared : DeclaredPictures(text)) {
    std::string_view link = CleanLink(declared.cut, decoded);
    if (declared.list) {
      link = LargestCandidate(link);
      // LargestCandidate points into `decoded`, which the next CleanLink reuses.
      list.assign(link);
      link = list;
    }
    while (!link.empty() && IsHtmlBlank(link.front())) link.remove_prefix(1);
    while (!link.empty() && IsHtmlBlank(link.back())) link.remove_suffix(1);
    if (link.empty() || IsMarkupDebris(link, true)) continue;
    if (!offered.emplace(link).second) continue;
    if (!visit(link)) return;
  }
}

namespace {

// Whether a rel value names a style sheet ("stylesheet", "alternate stylesheet", any case).
bool NamesStyleSheet(std::string_view rel) {
  constexpr std::string_view kWord = "stylesheet";
  for (std::size_t i = 0; i + kWord.size() <= rel.size(); ++i)
    if (EqualsAsciiNoCase(rel.substr(i, kWord.size()), kWord)) return true;
  return false;
}

}  // namespace

void ScanStyleSheetLinks(std::string_view source, const std::function<bool(std::string_view)>& visit) {
  ForEachTag(source, {"link"}, [&](std::string_view tag) {
    if (!NamesStyleSheet(TagAttribute(tag, "rel"))) return true;
    const std::string_view href = TagAttribute(tag, "href");
    return href.empty() || visit(href);
  });
}

void ScanStyleImports(std::string_view sheet, const std::function<bool(std::string_view)>& visit) {
  ForwardFinder imports(sheet, "@import");
  // A commented-out import is no sheet of the page's.
  StyleComments comments(sheet, true);
  std::size_t next = 0;  // where the next "@import" is looked for
  for (std::size_t at = imports.Find(next); at != npos; at = imports.Find(next)) {
    next = comments.SkipFrom(at);
    if (next != at) continue;
    next = at + 7;
    std::size_t begin = at + 7;
    while (begin < sheet.size() && IsHtmlBlank(sheet[begin])) ++begin;
    std::string_view rest = sheet.substr(begin);
    if (rest.size() >= 4 && EqualsAsciiNoCase(rest.substr(0, 4), "url(")) {
      std::size_t from = 4;
      while (from < rest.size() && IsHtmlBlank(rest[from])) ++from;
      std::size_t end = rest.find(')', from);
      if (end == std::string_view::npos) return;
      std::string_view value = rest.substr(from, end - from);
      while (!value.empty() && IsHtmlBlank(value.back())) value.remove_suffix(1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (!value.empty() && !visit(value)) return;
    } else if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      const std::size_t end = rest.find(rest.front(), 1);
      if (end == std::string_view::npos) return;
      if (end > 1 && !visit(rest.substr(1, end - 1))) return;
    }
  }
}

void ScanPictureSources(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  ScanPictureLinks(text, false, visit);
}

namespace {

// Every picture address of `text`, completed against the page's own address.
std::vector<std::string> ScanText(std::string_view text, const PageEntry& entry, bool modern) {
  std::vector<std::string> pictures;
  const LinkResolver resolve(entry.BaseAddress());
  ScanPictureLinks(text, modern, [&](std::string_view link) {
    std::string url = resolve(link);
    if (!url.empty()) pictures.push_back(std::move(url));  // else a data: picture or another scheme
    return true;
  });
  return pictures;
}

}  // namespace

void FindPagePictures(std::string_view source, const std::string& title, const PageEntry& entry,
                      const DiscoveryOptions& options, const std::vector<BlockMarker>& markers, bool markers_readable,
                      PageFindings& findings) {
  if (!options.use_block_markers) {
    findings.scans.push_back(PictureScan{title, ScanText(source, entry, options.modern_pictures)});
    if (!options.modern_pictures) return;
    // The style sheets the page links, for the task to read.
    const LinkResolver resolve(entry.BaseAddress());
    std::string decoded;
    ScanStyleSheetLinks(source, [&](std::string_view href) {
      std::string url = resolve(CleanLink(href, decoded));
      if (!url.empty()) findings.style_sheets.push_back(std::move(url));
      return true;
    });
    return;
  }

  // Block mode: a page yields pictures only through the markers of its host; markers that
  // cannot be read enclose nothing.
  if (!markers_readable) return;
  UrlParts parts;
  ParseUrl(entry.url, parts);
  for (const BlockMarker& marker : markers) {
    if (!Contains(parts.host, marker.host)) continue;
    // An empty marker would enclose nothing definite and the search would never move on.
    if (marker.head.empty() || marker.tail.empty()) continue;
    ForEachBlock(source, marker, [&](std::string_view block) {
      // A block is a text of its own: its title is the one it holds, if any.
      findings.scans.push_back(PictureScan{GetPageTitle(block), ScanText(block, entry, options.modern_pictures)});
    });
  }
}

StyleSheetFindings AnalyseStyleSheet(std::string_view sheet, const std::string& sheet_url, bool follow_imports) {
  StyleSheetFindings findings;
  const LinkResolver resolve(sheet_url);
  std::string decoded;
  if (follow_imports) {
    ScanStyleImports(sheet, [&](std::string_view link) {
      std::string url = resolve(link);
      if (!url.empty()) findings.imports.push_back(std::move(url));
      return true;
    });
  }
  ScanStyleUrls(sheet, true, [&](std::string_view cut) {
    const std::string_view link = CleanLink(cut, decoded);
    if (!IsModernPictureUrl(link) || IsMarkupDebris(link, true)) return true;
    std::string url = resolve(link);
    if (!url.empty()) findings.pictures.push_back(std::move(url));
    return true;
  });
  return findings;
}

}  // namespace vantrel
