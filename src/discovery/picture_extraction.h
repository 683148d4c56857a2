// The picture pass: the picture addresses in the "src=" and "background=" values of one analysed
// page (a task that takes modern pictures also reads srcset lists, data-original=, <object data=>
// and style url(...) values, the url(...) values of the style sheets the page links, and the
// pictures a page declares: social-card <meta> tags, <link rel="image_src">, <video poster>,
// data-lazy-src and data-srcset, whatever their addresses look like). With the task's
// use-block-markers flag set, only the regions of the page that the block markers of its host
// enclose are scanned.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/page_analysis.h"
#include "store/block_marker.h"
#include "text/page_entry.h"

namespace vantrel {

// The picture pass over a page (queued under `entry`, titled `title`): adds its scans to
// `findings` (see PageFindings): the whole page with the style sheets it links, or in block mode
// each block the markers of the page's host enclose.
void FindPagePictures(std::string_view source, const std::string& title, const PageEntry& entry,
                      const DiscoveryOptions& options, const std::vector<BlockMarker>& markers, bool markers_readable,
                      PageFindings& findings);

// The cutting of the picture pass alone, for a task with or without modern pictures: every
// picture address in the text (src= values, then background= values), references decoded, not
// completed. Modern adds the largest
// candidate of each srcset= (and data-srcset=) list, data-original= and data= (<object>) values
// and url(...) values outside /* comments */, then the declared pictures in the order of the text, without the address
// test and without those already handed on: the content of <meta property="og:image"> (also
// og:image:url and og:image:secure_url) and <meta name="twitter:image"> (also twitter:image:src),
// the href of <link rel="image_src">, <video poster=>, data-lazy-src= and the largest candidate
// of data-srcset=. Cut-out text holding markup ("<", ">", quotation marks) is no address.
// The scan ends when `visit` returns false.
void ScanPictureLinks(std::string_view text, bool modern, const std::function<bool(std::string_view)>& visit);

// The href of every <link> tag whose rel names a style sheet, as written in the page.
void ScanStyleSheetLinks(std::string_view source, const std::function<bool(std::string_view)>& visit);

// The sheets a style sheet imports: @import url(x), url('x'), url("x"), "x" and 'x'.
void ScanStyleImports(std::string_view sheet, const std::function<bool(std::string_view)>& visit);

// The cutting of the picture pass alone: every picture address (as cut out, not completed) in
// the "src=" and "background=" values of `text`, in order.
void ScanPictureSources(std::string_view text, const std::function<bool(std::string_view)>& visit);

}  // namespace vantrel
