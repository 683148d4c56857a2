#include "discovery/link_extraction.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "discovery/forward_finder.h"
#include "discovery/url_filters.h"
#include "net/page_fetcher.h"
#include "text/encoding.h"
#include "text/link_kinds.h"
#include "text/web_address.h"

namespace vantrel {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// "http:": the link runs from the pattern to the nearer of the next apostrophe and the next
// double quotation mark; then the search goes on one byte further.
void ScanToNearerQuote(std::string_view source, const LinkVisitor& visit) {
  constexpr std::string_view pattern = "http:";
  ForwardFinder occurrences(source, pattern);
  ForwardFinder apostrophes(source, "'");
  ForwardFinder quotes(source, "\"");
  for (std::size_t at = occurrences.Find(0); at != npos; at = occurrences.Find(at + 1)) {
    std::size_t apostrophe = apostrophes.Find(at);
    std::size_t quote = quotes.Find(at);
    std::size_t end = apostrophe < quote ? apostrophe : quote;  // npos when neither follows
    std::string_view link = end == npos ? std::string_view() : source.substr(at, end - at);
    if (!visit(link)) return;
  }
}

// "https": the byte just before the pattern (normally the opening quotation mark or the "=")
// closes the link; then the search goes on one byte further.
void ScanToByteBefore(std::string_view source, const LinkVisitor& visit) {
  constexpr std::string_view pattern = "https";
  ForwardFinder occurrences(source, pattern);
  std::array<std::optional<ForwardFinder>, 256> delimiters;
  std::array<char, 256> bytes{};
  for (std::size_t at = occurrences.Find(0); at != npos; at = occurrences.Find(at + 1)) {
    // Only an occurrence at the first byte of the page has nothing in front of it; later
    // occurrences never stand at the start of the text still being searched.
    if (at == 0) continue;
    auto delimiter = static_cast<unsigned char>(source[at - 1]);
    if (!delimiters[delimiter]) {
      bytes[delimiter] = source[at - 1];
      delimiters[delimiter].emplace(source, std::string_view(&bytes[delimiter], 1));
    }
    std::size_t end = delimiters[delimiter]->Find(at);
    std::string_view link = end == npos ? std::string_view() : source.substr(at, end - at);
    if (!visit(link)) return;
  }
}

}  // namespace

std::string_view PatternOf(LinkPass pass) {
  switch (pass) {
    case LinkPass::kHrefEquals: return "href=";
    case LinkPass::kHrefColon: return "href:";
    case LinkPass::kWindowLocation: return "window.location=";
    case LinkPass::kHttp: return "http:";
    case LinkPass::kHttps: return "https";
  }
  return "";
}

namespace {

bool IsAttributeNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':';
}

// Whether the occurrence at `at` stands where a tag's attribute does: the attribute name it ends
// ("data-src=" for "src=") follows a blank. "x.src=" in a script does not.
bool StartsAttribute(std::string_view source, std::size_t at) {
  std::size_t name = at;
  while (name > 0 && IsAttributeNameByte(source[name - 1])) --name;
  return name > 0 && IsHtmlBlank(source[name - 1]);
}

// The unquoted attribute value that starts at `value`, as a browser reads it (up to a blank or
// ">"); empty when there is none or it holds a quotation mark, "<" or "`" (then it is no value
// a page meant).
std::string_view UnquotedValue(std::string_view source, std::size_t value) {
  std::size_t end = value;
  while (end < source.size() && !IsHtmlBlank(source[end]) && source[end] != '>') {
    const char c = source[end];
    if (c == '"' || c == '\'' || c == '<' || c == '`') return {};
    ++end;
  }
  return source.substr(value, end - value);
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

void ScanQuotedValues(std::string_view source, std::string_view pattern, const LinkVisitor& visit) {
  // The pattern in the two spellings pages use for attributes: "src=" and "SRC=".
  const std::string upper_pattern = UpperAscii(pattern);
  ForwardFinder lower(source, pattern);
  ForwardFinder upper(source, upper_pattern);
  auto next = [&](std::size_t from) { return std::min(lower.Find(from), upper.Find(from)); };
  ForwardFinder apostrophes(source, "'");
  ForwardFinder quotes(source, "\"");
  // Only an attribute's name may stand before the "=" ("window.location=" is a script's).
  const bool attribute_pattern =
      pattern.size() > 1 && pattern.back() == '=' &&
      std::all_of(pattern.begin(), pattern.end() - 1, [](char c) { return IsAttributeNameByte(c); });
  std::size_t at = next(0);
  while (at != npos) {
    std::size_t opening = at + pattern.size();  // may be the end of the text: no opening byte
    if (attribute_pattern && opening < source.size() && source[opening] != '"' && source[opening] != '\'' &&
        StartsAttribute(source, at)) {
      // <img src=a.png alt=x>: an attribute written without quotation marks.
      const std::string_view link = UnquotedValue(source, opening);
      if (!link.empty()) {
        if (!visit(link)) return;
        at = next(opening);
        continue;
      }
    }
    std::size_t value = opening + 1 <= source.size() ? opening + 1 : source.size();
    bool apostrophe = opening < source.size() && source[opening] == '\'';
    std::size_t end = (apostrophe ? apostrophes : quotes).Find(value);
    std::string_view link = end == npos ? std::string_view() : source.substr(value, end - value);
    if (!visit(link)) return;
    at = next(value);
  }
}

void ScanLinks(LinkPass pass, std::string_view source, const LinkVisitor& visit) {
  switch (pass) {
    case LinkPass::kHttp: return ScanToNearerQuote(source, visit);
    case LinkPass::kHttps: return ScanToByteBefore(source, visit);
    default: return ScanQuotedValues(source, PatternOf(pass), visit);
  }
}

std::string_view CleanLink(std::string_view link, std::string& buffer) {
  if (!MayHoldCharacterReferences(link)) return link;
  buffer = DecodeCharacterReferences(link);
  return buffer;
}

std::string ResolveLink(std::string_view link, std::string_view page_address) {
  return ResolveAddress(page_address, link);
}

namespace {

// One link cut out of `source` by a pass: kept in `found`, completed, when it names a picture or
// a page within the maximum depth.
void TakeLink(std::string_view cut, std::string_view source, bool absolute_only, const DiscoveryOptions& options,
              std::int32_t child_depth, const LinkResolver& resolve, std::string& decoded,
              std::vector<FoundLink>& found) {
  // Both tests look at the link as written in the page (references decoded), before it is
  // completed.
  const std::string_view link = CleanLink(cut, decoded);
  const bool picture = IsPictureFor(options.modern_pictures, link);
  // Text cut out of code listings and scripts ("/https</span", 'mai'+'lto:') names nothing;
  // nor does a cut of the scheme passes that is no absolute address ("https" from a class name
  // "nav-https-...").
  if (IsMarkupDebris(link, picture) || IsConcatenatedPiece(source, cut) ||
      (absolute_only && !IsAbsoluteWebAddress(link)))
    return;
  // The passes run on the deepest pages too: their page links go nowhere, but an <a href> to
  // a picture (the full-size picture behind a thumbnail) is a picture of the page like any
  // other.
  if (!picture && !(IsPageLink(link) && child_depth <= options.max_depth)) return;
  std::string url = resolve(link);
  if (url.empty()) return;  // mailto:, javascript:, a data: picture, ...: nothing to fetch
  found.push_back(FoundLink{std::move(url), picture, child_depth});
}

}  // namespace

void FindLinks(LinkPass pass, std::string_view source, const PageEntry& entry, const DiscoveryOptions& options,
               std::vector<FoundLink>& found) {
  const std::int32_t child_depth = entry.depth + 1;
  // Every pass completes against the page's own address (after redirects), scheme and port
  // included.
  const LinkResolver resolve(entry.BaseAddress());
  std::string decoded;
  const bool absolute_only = pass == LinkPass::kHttp || pass == LinkPass::kHttps;
  ScanLinks(pass, source, [&](std::string_view cut) {
    TakeLink(cut, source, absolute_only, options, child_depth, resolve, decoded, found);
    return true;
  });
}

std::string_view TagAttribute(std::string_view tag, std::string_view name) {
  for (std::size_t i = 1; i + name.size() <= tag.size(); ++i) {
    if (!IsHtmlBlank(tag[i - 1]) || !EqualsAsciiNoCase(tag.substr(i, name.size()), name)) continue;
    std::size_t at = i + name.size();
    while (at < tag.size() && IsHtmlBlank(tag[at])) ++at;
    if (at >= tag.size() || tag[at] != '=') continue;
    ++at;
    while (at < tag.size() && IsHtmlBlank(tag[at])) ++at;
    if (at >= tag.size()) return {};
    if (tag[at] == '"' || tag[at] == '\'') {
      const std::size_t end = tag.find(tag[at], at + 1);
      return end == std::string_view::npos ? std::string_view() : tag.substr(at + 1, end - at - 1);
    }
    // A bare value runs to a blank or to the end of the tag; a "/" ends it only where it closes
    // the tag ("<link href=a.css/>"), since a bare path begins with one ("poster=/p.jpg").
    std::size_t end = at;
    while (end < tag.size() && !IsHtmlBlank(tag[end]) && tag[end] != '>' &&
           !(tag[end] == '/' && end + 1 == tag.size()))
      ++end;
    return tag.substr(at, end - at);
  }
  return {};
}

void ForEachTag(std::string_view source, std::initializer_list<std::string_view> names,
                const std::function<bool(std::string_view tag)>& visit) {
  std::vector<std::pair<std::size_t, std::string_view>> tags;
  for (std::string_view name : names) {
    // The tag name in the two spellings pages use.
    std::string lower(1, '<');
    lower.append(name);
    for (const std::string& opening : {lower, UpperAscii(lower)}) {
      ForwardFinder finder(source, opening);
      for (std::size_t at = finder.Find(0); at != npos; at = finder.Find(at + opening.size())) {
        const std::size_t after = at + opening.size();
        // "<frame" is not "<frameset", nor "<link" "<linkage".
        if (after < source.size() && !IsHtmlBlank(source[after]) && source[after] != '>' && source[after] != '/')
          continue;
        const std::size_t close = source.find('>', after);
        if (close == npos) break;
        tags.emplace_back(at, source.substr(at, close - at));
      }
    }
  }
  std::sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, tag] : tags)
    if (!visit(tag)) return;
}

void ScanFrameSources(std::string_view source, const LinkVisitor& visit) {
  ForEachTag(source, {"frame", "iframe"}, [&](std::string_view tag) {
    const std::string_view value = TagAttribute(tag, "src");
    return value.empty() || visit(value);
  });
}

void FindFrameLinks(std::string_view source, const PageEntry& entry, const DiscoveryOptions& options,
                    std::vector<FoundLink>& found) {
  const LinkResolver resolve(entry.BaseAddress());
  std::string decoded;
  ScanFrameSources(source, [&](std::string_view cut) {
    TakeLink(cut, source, false, options, entry.depth + 1, resolve, decoded, found);
    return true;
  });
}

}  // namespace vantrel
