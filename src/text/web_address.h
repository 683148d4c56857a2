// Web addresses as a browser completes and sends them. The crawler keeps every address in its
// readable form (UTF-8, blanks and all): that is what the database, the panels and the file
// names see. Only the request that goes out carries the percent-encoded form.
#pragma once

#include <string>
#include <string_view>

#include "text/encoding.h"

namespace vantrel {

// Completes `reference` against `base` (an absolute http or https address) the way RFC 3986
// section 5.2 resolves a reference: the base's scheme, host and port, dot segments removed, a
// leading "//" naming another host. The fragment is dropped and the "/" after the host is a
// single one. A reference with a scheme other than http or https (mailto:, javascript:, data:,
// ftp:, ...) gives an empty text: it names nothing the crawler can fetch. A base without a scheme
// is taken as http.
std::string ResolveAddress(std::string_view base, std::string_view reference);

// The same, with the base split once for all the links of one page.
class AddressResolver {
 public:
  explicit AddressResolver(std::string_view base);
  std::string operator()(std::string_view reference) const;

 private:
  std::string scheme_;     // lower case, without ":"
  std::string authority_;  // host and port
  std::string path_;       // begins with "/" (an empty base path is "/")
  std::string query_;      // with its "?", or empty
  bool has_query_ = false;
  std::string prefix_;     // scheme "://" authority
  std::string folder_;     // prefix_ and the base path up to its last "/"
};

// RFC 3986 section 5.2.4: "." and ".." segments removed from a path.
std::string RemoveDotSegments(std::string_view path);

// DecodeCharacterReferences (text/encoding.h) decodes the references of an attribute value.

// True when the text holds a "&" (the only case in which decoding can change it).
inline bool MayHoldCharacterReferences(std::string_view text) {
  return text.find('&') != std::string_view::npos;
}

// The host an address names, as a site is compared: the text after "//" up to the next "/", "?"
// or "#", without user information, port and a closing "." (after a label), IPv6 brackets kept; ASCII letters in
// lower case, other bytes (a host in other letters) as they stand. Empty when the address has no "//".
std::string HostOf(std::string_view address);

// Whether a page on `host` belongs to the site of a task that started on `start_host`: the same
// host, or the same registrable domain by the Public Suffix List ("img.example.com" and
// "www.example.com" are one site, "example.co.uk" and "other.co.uk" are not). An IP address, a
// single-label host ("localhost") and a host that is itself a public suffix are each their own
// site. Hosts are compared as HostOf gives them (ports do not matter); non-ASCII hosts (UTF-8, as
// the addresses hold them) are compared by their lower-case Unicode form.
bool IsSameSite(std::string_view start_host, std::string_view host);

// An address's user name and password ("http://alice:pw@host/"), split off: `address` is the
// address without them ("http://host/"), the form that is stored and shown; the login is for the
// request only. An address without them comes back unchanged, with an empty login.
struct AddressLogin {
  std::string address;
  std::string user;
  std::string password;
  bool present = false;
};
AddressLogin SplitLogin(std::string_view address);

// "scheme://host[:port]" of an address, in lower case and without a login: the site a login
// belongs to. Empty for a text without "://".
std::string OriginOf(std::string_view address);

// The form of a readable (UTF-8) address that goes into a request line: blanks, control bytes and
// every byte from 0x80 on (after conversion to UTF-8) are percent-encoded, except in the host,
// which goes out in its ASCII form ("xn--..."); a "%" is left as it is, so an address that was
// already encoded is not encoded twice.
std::string RequestForm(std::string_view address);

}  // namespace vantrel
