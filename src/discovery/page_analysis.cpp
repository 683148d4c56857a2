/*
 * Turns away empty pages and pages off the start address's site, then gathers title, links, frames
 * and pictures into one result.
 */
#include "discovery/page_analysis.h"

#include "discovery/link_extraction.h"
#include "discovery/picture_extraction.h"
#include "net/page_fetcher.h"
#include "text/web_address.h"

namespace vantrel {

PageFindings AnalysePage(std::string_view source, const PageEntry& entry, const DiscoveryOptions& options,
                         const std::vector<BlockMarker>& markers, bool markers_readable) {
  PageFindings findings;
  if (source.empty()) return findings;
  if (!IsSameSite(HostOf(entry.root_url), HostOf(entry.url))) return findings;
  findings.analysed = true;
  findings.title = GetPageTitle(source);
  // kLinkPassCount must equal the length of kLinkPasses; a larger count would read past its end.
  for (std::size_t pass = 0; pass < kLinkPassCount; ++pass)
    FindLinks(kLinkPasses[pass], source, entry, options, findings.passes[pass]);
  FindFrameLinks(source, entry, options, findings.frames);
  // The title argument refers into findings itself, so the callee must not change findings.title.
  FindPagePictures(source, findings.title, entry, options, markers, markers_readable, findings);
  return findings;
}

}  // namespace vantrel
