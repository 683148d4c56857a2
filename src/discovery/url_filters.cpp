#include "discovery/url_filters.h"

#include "text/gbk.h"

namespace vantrel {

std::string SiteKeyOf(const std::string& site_domain) {
  std::size_t dot = GbkFind(site_domain, ".");
  if (dot == std::string::npos) return site_domain;
  return site_domain.substr(dot);
}

}  // namespace vantrel
