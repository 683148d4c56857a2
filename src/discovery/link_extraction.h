// The link passes: each finds, in the source of one page, every address that follows one text
// pattern: picture addresses, and any other address that is a page link. The passes
// are textual: no HTML parsing, no case folding, no white space around patterns; a link's
// character references are decoded and it is completed against the page's own address.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/page_analysis.h"
#include "text/page_entry.h"
#include "text/web_address.h"

namespace vantrel {

// The five passes, in the order the collector runs them.
enum class LinkPass {
  kHrefEquals,      // "href=": the value after the opening quotation mark
  kHrefColon,       // "href:": as "href="
  kWindowLocation,  // "window.location=": as "href="
  kHttp,            // "http:": from the pattern to the nearer apostrophe or double quotation mark
  kHttps,           // "https": from the pattern to the next byte equal to the one before it
};
inline constexpr LinkPass kLinkPasses[] = {LinkPass::kHrefEquals, LinkPass::kHrefColon,
                                           LinkPass::kWindowLocation, LinkPass::kHttp,
                                           LinkPass::kHttps};

std::string_view PatternOf(LinkPass pass);

// Runs one pass over the page queued under `entry`: every picture address, and every page link
// while the page's children are within the maximum depth, completed, goes to `found` in order.
void FindLinks(LinkPass pass, std::string_view source, const PageEntry& entry, const DiscoveryOptions& options,
               std::vector<FoundLink>& found);

// The pages a page shows in its frames: the src of every <frame> and <iframe> tag, in the order
// of the page, completed and checked as the passes' links are (a page within the maximum depth,
// or a picture), to `found`.
void FindFrameLinks(std::string_view source, const PageEntry& entry, const DiscoveryOptions& options,
                    std::vector<FoundLink>& found);

// Completes a link found on the page at `page_address` as a browser does (RFC 3986 reference
// resolution, fragment dropped); empty for a link of another scheme (mailto:, javascript:, ...).
std::string ResolveLink(std::string_view link, std::string_view page_address);

// ResolveLink with the page's address split once, for all the links of one page.
using LinkResolver = AddressResolver;

// The link as the page means it: its character references (&amp; ...) decoded. Returns `link`
// itself when there is nothing to decode, otherwise a view of `buffer`.
std::string_view CleanLink(std::string_view link, std::string& buffer);

// Receives each link cut out of a text, as a view into that text; returns false to end the scan.
using LinkVisitor = std::function<bool(std::string_view link)>;

// The cutting of one pass, without handing anything on: every link of `pass` in `source`, in
// order. An occurrence of "https" at the very first byte has no delimiter before it and is
// skipped.
void ScanLinks(LinkPass pass, std::string_view source, const LinkVisitor& visit);

// The src of every <frame> and <iframe> tag (in lower or upper case), as written, in the order
// of the text.
void ScanFrameSources(std::string_view source, const LinkVisitor& visit);

// Every tag named one of `names` (lower case; found in lower or upper case) in `source`, from its
// "<" up to its ">", in the order of the text, until `visit` returns false.
void ForEachTag(std::string_view source, std::initializer_list<std::string_view> names,
                const std::function<bool(std::string_view tag)>& visit);

// The value of the attribute `name` (lower case; found in any case) in the text of one tag
// ("<link rel=... href=..."): quoted or bare, empty when the tag has no such attribute.
std::string_view TagAttribute(std::string_view tag, std::string_view name);

// The cut of the attribute passes for any pattern ("href=", "src=", ...), found in lower case
// or in upper case ("SRC="): the byte after the pattern is taken for the opening quotation mark;
// the value runs to the next apostrophe when that byte was one, otherwise to the next double
// quotation mark, and is empty when no closing mark follows. An attribute of a tag written
// without quotation marks (an attribute name and "=" for pattern, a name that follows a blank,
// and a value that is not a quotation mark) is read as a browser reads it, up to a blank or ">",
// unless that holds a quotation mark, "<" or "`". The next search starts at the value itself.
void ScanQuotedValues(std::string_view source, std::string_view pattern, const LinkVisitor& visit);

}  // namespace vantrel
