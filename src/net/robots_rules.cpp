/*
 * Turns the text of a robots.txt into the Allow and Disallow rules that hold for one crawler, and
 * answers whether a path may be fetched under them. Parse collects the rules and Allows tests
 * them; both put their text through NormaliseRobotsPath, so a rule and a path that escape the same
 * byte differently still match. Unreachable builds an object without rules that refuses every
 * path, so its flag must be tested before the rules: an empty rule list alone allows everything.
 */
#include "net/robots_rules.h"

#include <algorithm>

#include <cstddef>

namespace vantrel {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Whether all of `text` matches `pattern`, where "*" stands for any run of bytes.
bool Glob(std::string_view pattern, std::string_view text) {
  // On a mismatch only the latest star is retried, taking one byte more each time. With "/a*b" and
  // "/axbxb" the first "b" fits but leaves text over, so `mark` moves on until the last "b" ends
  // both.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A rule matches the start of the path, or with a final "$" the whole of it.
bool Matches(std::string_view pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '$') return Glob(pattern.substr(0, pattern.size() - 1), path);
  // The joined string is a temporary that lives until Glob returns, so the view of it stays valid.
  return Glob(std::string(pattern) + "*", path);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendEscape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0f];
}

}  // namespace

std::string NormaliseRobotsPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // A "%" without two hex digits after it falls to the last branch and is copied unchanged.
    if (byte == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
      const auto escaped = static_cast<unsigned char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      // "%7Euser" becomes "~user", while "%2f" becomes "%2F" and stays distinct from a plain "/",
      // which separates path segments.
      if (IsUnreserved(escaped))
        out += static_cast<char>(escaped);
      else
        AppendEscape(out, escaped);
      i += 2;
    } else if (byte <= 0x20 || byte >= 0x7f) {
      AppendEscape(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

RobotsRules RobotsRules::Unreachable(std::string reason, FetchFailure no_answer) {
  RobotsRules rules;
  rules.unreachable_ = true;
  rules.unreachable_reason_ = std::move(reason);
  rules.no_answer_ = no_answer;
  return rules;
}

// Without a delimiter `end` is npos and the whole text is the token; "Name/1.0" gives "Name".
std::string RobotsToken(std::string_view user_agent) {
  const std::size_t end = user_agent.find_first_of("/ \t");
  return std::string(user_agent.substr(0, end));
}

// `agent` is compared whole, ignoring ASCII case, so it must be the bare token without a version.
RobotsRules RobotsRules::Parse(std::string_view text, std::string_view agent) {
  // Groups are runs of User-agent lines followed by their rules. The crawler's own group wins
  // over "*"; several groups naming it are merged.
  std::vector<Rule> own;
  std::vector<Rule> any;
  bool own_found = false;
  bool group_is_own = false;
  bool group_is_any = false;
  bool in_agents = false;  // the last field line was a User-agent
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view field = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualNoCase(field, "user-agent")) {
      // A User-agent line after a rule opens a new group; directly after another one it adds a
      // name to the same group.
      if (!in_agents) group_is_own = group_is_any = false;
      in_agents = true;
      if (value == "*") group_is_any = true;
      else if (EqualNoCase(RobotsToken(value), agent)) group_is_own = own_found = true;
      continue;
    }
    const bool allow = EqualNoCase(field, "allow");
    if (!allow && !EqualNoCase(field, "disallow")) continue;  // Sitemap, Crawl-delay, ...
    // An empty Disallow ends the run of agents too, so this comes before the test for an empty
    // value.
    in_agents = false;
    if (value.empty()) continue;  // "Disallow:" with nothing allows everything
    const Rule rule{allow, NormaliseRobotsPath(value), std::string(allow ? "Allow: " : "Disallow: ") + std::string(value)};
    if (group_is_own) own.push_back(rule);
    if (group_is_any) any.push_back(rule);
  }
  RobotsRules rules;
  // The flag decides, not the list: an own group without rules still overrides "*" and allows
  // everything.
  rules.rules_ = own_found ? std::move(own) : std::move(any);
  return rules;
}

bool RobotsRules::AllowsEverything() const {
  if (unreachable_) return false;
  // One Disallow is enough for false, even if a longer Allow outweighs it for some paths.
  return std::none_of(rules_.begin(), rules_.end(), [](const Rule& rule) { return !rule.allow; });
}

bool RobotsRules::Allows(std::string_view path, std::string* rule) const {
  if (unreachable_) return false;
  const std::string compared = NormaliseRobotsPath(path.empty() ? std::string_view("/") : path);
  const Rule* deciding = nullptr;
  // Length is that of the normalised pattern: for "/a/b/c", "Allow: /a/b" (4) beats "Disallow: /a"
  // (2) in either order.
  for (const Rule& candidate : rules_) {
    if (!Matches(candidate.pattern, compared)) continue;
    // The longest rule decides; at equal length, Allow wins.
    if (deciding == nullptr || candidate.pattern.size() > deciding->pattern.size() ||
        (candidate.pattern.size() == deciding->pattern.size() && candidate.allow))
      deciding = &candidate;
  }
  if (deciding == nullptr || deciding->allow) return true;
  // Written only when a rule refuses the path; an unreachable result leaves `rule` untouched.
  if (rule != nullptr) *rule = deciding->written;
  return false;
}

}  // namespace vantrel
