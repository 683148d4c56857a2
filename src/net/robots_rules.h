// The rules of one host's robots.txt for this crawler: the group naming its product token
// ("vantrel-picture"), or else the group for every robot ("*"). An address is allowed unless its
// longest matching rule is a Disallow; "*" in a rule matches any run of bytes and a final "$"
// the end of the address, as RFC 9309 says. Rules and paths are compared in one percent-encoded
// form: bytes outside printable ASCII are escaped (a rule written "/图片/" matches the request
// "/%E5%9B%BE%E7%89%87/"), escapes of unreserved characters are read as the character, and the
// hex digits of every other escape are compared without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/fetch_policy.h"

namespace vantrel {

class RobotsRules {
 public:
  // No rules: everything is allowed.
  RobotsRules() = default;
  // `agent` is the crawler's product token, matched without regard to case.
  static RobotsRules Parse(std::string_view text, std::string_view agent);
  // Nothing allowed: a host whose robots.txt could not be read (a 5xx answer, no answer), with
  // the reason ("HTTP 503", "time-out") and, when the host gave no answer at all, how the
  // request failed.
  static RobotsRules Unreachable(std::string reason, FetchFailure no_answer = FetchFailure::kNone);
  bool unreachable() const { return unreachable_; }
  const std::string& unreachable_reason() const { return unreachable_reason_; }
  FetchFailure no_answer() const { return no_answer_; }
  // `path` is the address's path with its query ("/a/b.jpg?x=1"), as requested. When the path is
  // kept out, `rule` (when given) gets the rule that did it, as written ("Disallow: /private/"),
  // or stays empty for a host whose file could not be read.
  bool Allows(std::string_view path, std::string* rule = nullptr) const;
  // No Disallow rule: every address is allowed, whatever its path.
  bool AllowsEverything() const;

 private:
  struct Rule {
    bool allow;
    std::string pattern;  // in the compared form
    std::string written;  // as the file has it
  };
  std::vector<Rule> rules_;
  bool unreachable_ = false;
  std::string unreachable_reason_;
  FetchFailure no_answer_ = FetchFailure::kNone;
};

// `path` in the form rules and paths are compared in (see above).
std::string NormaliseRobotsPath(std::string_view path);

// The robots.txt product token of a user agent: the text up to the first "/" or blank.
std::string RobotsToken(std::string_view user_agent);

}  // namespace vantrel
