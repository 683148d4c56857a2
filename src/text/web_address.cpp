#include "text/web_address.h"

#include <idn2.h>
#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "text/encoding.h"

// Addresses are UTF-8, where every byte of a character beyond ASCII is 0x80 or more: the ASCII
// bytes this file looks for ("/", "?", "#", ":", "@", ".", "&", ";") are always characters of their
// own, so the texts are walked byte by byte.

namespace vantrel {

namespace {

struct Reference {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
  std::string_view query;  // with its "?"
  bool has_scheme = false;
  bool has_authority = false;
  bool has_query = false;
  bool may_hold_dots = false;  // the path begins with "." or holds "/."
};

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks around an attribute value are no part of the address (browsers strip them too).
std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// What the split asks of a byte, one table look-up per byte.
enum : unsigned char { kSchemeByte = 1, kSlash = 2, kQueryOrFragment = 4 };
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '-' || c == '.')
      table[c] |= kSchemeByte;
  }
  table['/'] |= kSlash;
  table['?'] |= kQueryOrFragment;
  table['#'] |= kQueryOrFragment;
  return table;
}();
unsigned char ClassOf(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// The split of RFC 3986 appendix B; the fragment is dropped. One walk over the text: links are
// short, and a library search per part costs more than the walk.
Reference Split(std::string_view text) {
  Reference r;
  // The fragment goes first, with the blanks before it ("a.jpg #top"): what is left then ends
  // where the address ends, so a completed address completes to itself.
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    text = text.substr(0, hash);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r' || text.back() == '\f'))
      text.remove_suffix(1);
  }
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (n > 0 && IsAsciiAlpha(text[0])) {
    std::size_t j = 1;
    while (j < n && (ClassOf(text[j]) & kSchemeByte)) ++j;
    if (j < n && text[j] == ':') {
      r.has_scheme = true;
      r.scheme = text.substr(0, j);
      i = j + 1;
    }
  }
  if (i + 1 < n && text[i] == '/' && text[i + 1] == '/') {
    std::size_t j = i + 2;
    while (j < n && !(ClassOf(text[j]) & (kSlash | kQueryOrFragment))) ++j;
    r.has_authority = true;
    r.authority = text.substr(i + 2, j - i - 2);
    i = j;
  }
  std::size_t j = i;
  r.may_hold_dots = j < n && text[j] == '.';
  for (; j < n; ++j) {
    const unsigned char cls = ClassOf(text[j]);
    if (cls & (kSlash | kQueryOrFragment)) {
      if (cls & kQueryOrFragment) break;
      if (j + 1 < n && text[j + 1] == '.') r.may_hold_dots = true;
    }
  }
  r.path = text.substr(i, j - i);
  if (j < n && text[j] == '?') {
    const std::size_t hash = text.find('#', j);
    r.has_query = true;
    r.query = text.substr(j, hash == std::string_view::npos ? std::string_view::npos : hash - j);
  }
  return r;
}

// "http" or "https" for a scheme that is one of them in any letter case; empty for any other.
std::string_view WebScheme(std::string_view scheme) {
  auto same = [scheme](std::string_view lower) {
    if (scheme.size() != lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i)
      if ((scheme[i] | 0x20) != lower[i]) return false;
    return true;
  };
  if (same("http")) return "http";
  if (same("https")) return "https";
  return {};
}

// The host and port of an authority, without a user name and password before them: a login
// written into an address found on a page is not this crawler's to send, store or show.
std::string_view WithoutLogin(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

std::string Compose(std::string_view scheme, std::string_view authority, std::string path,
                    std::string_view query) {
  // "http://h////a" names the same page as "http://h/a" on every server the crawler meets.
  std::size_t slashes = 0;
  while (slashes < path.size() && path[slashes] == '/') ++slashes;
  if (slashes > 1) path.erase(0, slashes - 1);
  std::string result;
  result.reserve(scheme.size() + 3 + authority.size() + path.size() + query.size());
  result.append(scheme).append("://").append(authority).append(path).append(query);
  return result;
}

}  // namespace

std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto drop_last_segment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../") {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t end = in.find('/', 1);
      const std::size_t n = end == std::string_view::npos ? in.size() : end;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

AddressResolver::AddressResolver(std::string_view base) {
  Reference b = Split(Trim(base));
  b.authority = WithoutLogin(b.authority);
  scheme_ = b.has_scheme ? std::string(WebScheme(b.scheme)) : std::string("http");
  // A page address of another scheme completes nothing, as a page without a host.
  if (!scheme_.empty()) authority_ = std::string(b.authority);
  path_ = b.path.empty() ? std::string("/") : RemoveDotSegments(b.path);
  std::size_t slashes = 0;
  while (slashes < path_.size() && path_[slashes] == '/') ++slashes;
  if (slashes > 1) path_.erase(0, slashes - 1);
  if (path_.empty() || path_.front() != '/') path_ = "/" + path_;
  query_ = std::string(b.query);
  has_query_ = b.has_query;
  prefix_ = scheme_ + "://" + authority_;
  folder_ = prefix_ + path_.substr(0, path_.rfind('/') + 1);
}

std::string AddressResolver::operator()(std::string_view text) const {
  Reference r = Split(Trim(text));
  r.authority = WithoutLogin(r.authority);
  if (!r.has_scheme && !r.has_authority && !authority_.empty() && !r.path.empty() &&
      !r.may_hold_dots) {
    // The common shapes, "a/b.jpg" and "/a/b.jpg": one concatenation, nothing to clean.
    const std::string& front = r.path.front() == '/' ? prefix_ : folder_;
    std::string result;
    result.reserve(front.size() + r.path.size() + r.query.size());
    result.append(front).append(r.path).append(r.query);
    return result;
  }
  std::string_view scheme = scheme_;
  if (!r.has_scheme && scheme.empty()) return {};  // a page of another scheme completes nothing
  if (r.has_scheme) {
    scheme = WebScheme(r.scheme);
    if (scheme.empty()) return {};
    if (r.has_authority) {
      if (r.authority.empty()) return {};
      if (!r.may_hold_dots && r.path.substr(0, 2) != "//") {
        // An absolute address that is clean already.
        std::string result;
        result.reserve(scheme.size() + 3 + r.authority.size() + r.path.size() + r.query.size());
        result.append(scheme).append("://", 3).append(r.authority).append(r.path).append(r.query);
        return result;
      }
      return Compose(scheme, r.authority, RemoveDotSegments(r.path), r.query);
    }
    // "http:g" on an http page is a relative reference, as browsers read it; with the other
    // web scheme it would name no host at all.
    if (scheme != scheme_) return {};
  }
  if (r.has_authority) {
    if (r.authority.empty()) return {};
    return Compose(scheme, r.authority, RemoveDotSegments(r.path), r.query);
  }
  if (authority_.empty()) return {};  // a page address without a host completes nothing
  if (r.path.empty()) return Compose(scheme, authority_, path_, r.has_query ? r.query : query_);
  if (r.path.front() == '/') return Compose(scheme, authority_, RemoveDotSegments(r.path), r.query);
  // Merge: the base path up to its last "/", then the reference.
  std::string merged(path_, 0, path_.rfind('/') + 1);
  merged.append(r.path);
  return Compose(scheme, authority_, RemoveDotSegments(merged), r.query);
}

std::string ResolveAddress(std::string_view base, std::string_view reference) {
  return AddressResolver(base)(reference);
}

namespace {

// A host as sites compare it (see HostOf), from the text between "//" and the path.
std::string CleanHost(std::string_view authority) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const auto c = static_cast<unsigned char>(authority[i]);
    if (c == '@') start = i + 1;
  }
  std::string_view host = authority.substr(start);
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close != std::string_view::npos) host = host.substr(0, close + 1);
  } else {
    for (std::size_t i = 0; i < host.size(); ++i) {
      const auto c = static_cast<unsigned char>(host[i]);
      if (c == ':') {
        host = host.substr(0, i);
        break;
      }
    }
  }
  // "example.com." is "example.com"; a host of dots alone stays as it is.
  if (host.size() > 1 && host.back() == '.' && host[host.size() - 2] != '.') host.remove_suffix(1);
  std::string out(host);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsIpAddress(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;  // IPv6
  for (const char c : host)
    if (!IsAsciiDigit(c) && c != '.') return false;
  return !host.empty();
}

// The host in the form the suffix list is searched in: lower-case UTF-8.
std::string ListForm(const std::string& host) {
  bool high = false;
  for (const char c : host) high = high || static_cast<unsigned char>(c) >= 0x80;
  if (!high) return host;
  char* lower = nullptr;
  if (psl_str_to_utf8lower(host.c_str(), "utf-8", nullptr, &lower) != PSL_SUCCESS || lower == nullptr)
    return host;
  std::string result(lower);
  psl_free_string(lower);
  return result;
}

// The ASCII form of a host in other letters (UTF-8), by IDNA2008 with the UTS #46 mapping;
// empty when the host is plain ASCII already or has no such form.
std::string AsciiHost(std::string_view host) {
  bool high = false;
  for (const char c : host) high = high || static_cast<unsigned char>(c) >= 0x80;
  if (!high) return {};
  const std::string text(host);
  for (const int flags : {IDN2_NONTRANSITIONAL, IDN2_TRANSITIONAL}) {
    char* ascii = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()), reinterpret_cast<std::uint8_t**>(&ascii),
                       flags) == IDN2_OK &&
        ascii != nullptr) {
      std::string result(ascii);
      idn2_free(ascii);
      return result;
    }
  }
  return {};
}

// Where the authority of "scheme://authority/..." begins and ends, or false.
bool AuthorityBounds(std::string_view address, std::size_t& begin, std::size_t& end) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  for (std::size_t i = 0; i < scheme_end; ++i) {
    const char c = address[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  begin = scheme_end + 3;
  end = address.find_first_of("/?#", begin);
  if (end == std::string_view::npos) end = address.size();
  return true;
}

// The last "@" of the authority [begin, end), or npos.
std::size_t LoginEnd(std::string_view address, std::size_t begin, std::size_t end) {
  std::size_t at = std::string_view::npos;
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (c == '@') {
      at = i;
    }
  }
  return at;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::string HostOf(std::string_view address) {
  const std::size_t slashes = address.find("//");
  if (slashes == std::string_view::npos) return {};
  std::string_view authority = address.substr(slashes + 2);
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const auto c = static_cast<unsigned char>(authority[i]);
    if (c == '/' || c == '?' || c == '#' || c == '\\') {
      authority = authority.substr(0, i);
      break;
    }
  }
  return CleanHost(authority);
}

bool IsSameSite(std::string_view start_host, std::string_view host) {
  const std::string a = CleanHost(start_host);
  const std::string b = CleanHost(host);
  if (a == b) return !a.empty();
  if (a.empty() || b.empty() || IsIpAddress(a) || IsIpAddress(b)) return false;
  if (a.find('.') == std::string::npos || b.find('.') == std::string::npos) return false;
  const std::string list_a = ListForm(a);
  const std::string list_b = ListForm(b);
  if (list_a == list_b) return true;
  const psl_ctx_t* list = psl_builtin();
  if (list == nullptr) return false;  // without the list only the start host itself is the site
  const char* domain_a = psl_registrable_domain(list, list_a.c_str());
  const char* domain_b = psl_registrable_domain(list, list_b.c_str());
  return domain_a != nullptr && domain_b != nullptr && std::strcmp(domain_a, domain_b) == 0;
}

AddressLogin SplitLogin(std::string_view address) {
  AddressLogin split;
  std::size_t begin = 0, end = 0;
  // The login ends at the authority's last "@": a password may hold one of its own.
  const std::size_t at = AuthorityBounds(address, begin, end) ? LoginEnd(address, begin, end) : std::string_view::npos;
  if (at == std::string_view::npos) {
    split.address = std::string(address);
    return split;
  }
  const std::string_view login = address.substr(begin, at - begin);
  const std::size_t colon = login.find(':');
  split.user = std::string(login.substr(0, colon));
  if (colon != std::string_view::npos) split.password = std::string(login.substr(colon + 1));
  split.present = true;
  split.address = std::string(address.substr(0, begin));
  split.address += address.substr(at + 1);
  return split;
}

std::string OriginOf(std::string_view address) {
  std::size_t begin = 0, end = 0;
  if (!AuthorityBounds(address, begin, end)) return {};
  const std::size_t at = LoginEnd(address, begin, end);
  if (at != std::string_view::npos) begin = at + 1;
  return Lower(address.substr(0, address.find("://") + 3)) + Lower(address.substr(begin, end - begin));
}

std::string RequestForm(std::string_view address) {
  bool plain = true;
  for (const char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) plain = false;
  }
  if (plain) return std::string(address);
  const std::string_view utf8 = address;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A host written in other letters than ASCII (IDN) cannot be percent-encoded: it goes out in
  // its ASCII form ("xn--..."), or as UTF-8 when it has none.
  std::size_t host_begin = 0;
  std::size_t host_end = 0;
  std::string ascii_host;
  if (const std::size_t slashes = utf8.find("//"); slashes != std::string::npos) {
    host_begin = slashes + 2;
    const std::size_t authority_end = std::min(utf8.find_first_of("/?#", host_begin), utf8.size());
    const std::size_t at = utf8.rfind('@', authority_end);
    if (at != std::string::npos && at >= host_begin) host_begin = at + 1;
    host_end = std::min(utf8.find(':', host_begin), authority_end);
    ascii_host = AsciiHost(std::string_view(utf8).substr(host_begin, host_end - host_begin));
  }
  std::string request;
  request.reserve(utf8.size() + 16);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char ch = utf8[i];
    const auto c = static_cast<unsigned char>(ch);
    if (i == host_begin && !ascii_host.empty()) {
      request += ascii_host;
      i = host_end - 1;
    } else if (c >= 0x80 && i >= host_begin && i < host_end) {
      request += ch;
    } else if (c <= 0x20 || c >= 0x7F) {
      request += '%';
      request += kHex[c >> 4];
      request += kHex[c & 0x0F];
    } else {
      request += ch;
    }
  }
  return request;
}

}  // namespace vantrel
