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
  return Glob(std::string(pattern) + "*", path);
}

}  // namespace

std::string RobotsToken(std::string_view user_agent) {
  const std::size_t end = user_agent.find_first_of("/ \t");
  return std::string(user_agent.substr(0, end));
}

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
      if (!in_agents) group_is_own = group_is_any = false;
      in_agents = true;
      if (value == "*") group_is_any = true;
      else if (EqualNoCase(RobotsToken(value), agent)) group_is_own = own_found = true;
      continue;
    }
    const bool allow = EqualNoCase(field, "allow");
    if (!allow && !EqualNoCase(field, "disallow")) continue;  // Sitemap, Crawl-delay, ...
    in_agents = false;
    if (value.empty()) continue;  // "Disallow:" with nothing allows everything
    if (group_is_own) own.push_back({allow, std::string(value)});
    if (group_is_any) any.push_back({allow, std::string(value)});
  }
  RobotsRules rules;
  rules.rules_ = own_found ? std::move(own) : std::move(any);
  return rules;
}

bool RobotsRules::AllowsEverything() const {
  return std::none_of(rules_.begin(), rules_.end(), [](const Rule& rule) { return !rule.allow; });
}

bool RobotsRules::Allows(std::string_view path) const {
  if (path.empty()) path = "/";
  std::size_t best = 0;
  bool allowed = true;
  for (const Rule& rule : rules_) {
    if (!Matches(rule.pattern, path)) continue;
    // The longest rule decides; at equal length, Allow wins.
    if (rule.pattern.size() > best || (rule.pattern.size() == best && rule.allow)) {
      best = rule.pattern.size();
      allowed = rule.allow;
    }
  }
  return allowed;
}

}  // namespace vantrel
