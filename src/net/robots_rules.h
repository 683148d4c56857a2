// The rules of one host's robots.txt for this crawler: the group naming its product token
// ("vantrel-picture"), or else the group for every robot ("*"). An address is allowed unless its
// longest matching rule is a Disallow; "*" in a rule matches any run of bytes and a final "$"
// the end of the address, as the common robots.txt conventions say.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class RobotsRules {
 public:
  // No rules: everything is allowed.
  RobotsRules() = default;
  // `agent` is the crawler's product token, matched without regard to case.
  static RobotsRules Parse(std::string_view text, std::string_view agent);
  // `path` is the address's path with its query ("/a/b.jpg?x=1"), as requested.
  bool Allows(std::string_view path) const;
  // No Disallow rule: every address is allowed, whatever its path.
  bool AllowsEverything() const;

 private:
  struct Rule {
    bool allow;
    std::string pattern;
  };
  std::vector<Rule> rules_;
};

// The robots.txt product token of a user agent: the text up to the first "/" or blank.
std::string RobotsToken(std::string_view user_agent);

}  // namespace vantrel
