// Ignore rules in git's line syntax: the lines of .gitignore, .ignore and .git/info/exclude files,
// and exclusion patterns that a caller gives.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/walk/pattern.h"

namespace orvex_walk {

// What a list of rules says of a path.
enum class Verdict : std::uint8_t {
  none,     // no rule matches it
  ignored,  // the last matching rule excludes it
  kept,     // the last matching rule is a "!" rule, which takes it back
};

class IgnoreRules {
 public:
  // The rules of an ignore file, line by line as git reads them: a UTF-8 byte order mark and a
  // carriage return before the line feed are dropped; blank lines and lines starting with "#" are
  // skipped; trailing spaces go unless escaped with a backslash; a leading "!" takes matching paths
  // back ("\!" and "\#" start a name with those characters); a trailing "/" matches folders only;
  // a pattern with no other "/" matches a name at any depth below the file's folder, one with a
  // "/" (a leading one included) matches the path relative to that folder. Wildcards compare bytes.
  // A line that is not a valid pattern never matches, as in git.
  static IgnoreRules parse(std::string_view text);

  // Adds an exclusion pattern, a line of the same syntax that can only exclude: "!" and "#" are
  // part of the name. Why it is refused, for a pattern that is empty or not valid.
  std::expected<void, std::string> exclude(std::string_view pattern);

  // The verdict of the last rule that matches `path` ('/'-separated, relative to the folder the
  // rules belong to), `is_dir` telling whether it names a folder.
  Verdict match(std::string_view path, bool is_dir) const;

  bool empty() const noexcept { return rules_.empty(); }

 private:
  struct Rule {
    // A rule over the whole path compares the pattern's text before its first wildcard as it is,
    // and matches the rest of the pattern against the rest of the path as a pattern of its own, as
    // git does: "a**/b" is then "a" followed by "**/b". A rule over a name has no such prefix.
    std::string prefix;
    PathPattern pattern;  // the rest; none when the pattern has no wildcard
    bool wildcards = true;
    bool negated = false;
    bool dir_only = false;
    bool name_only = false;  // matched against the last component alone

    bool matches(std::string_view path, std::string_view name) const;
  };
  // The rule of one line; none for a line that holds none. `from_file`: comments and "!" count.
  static std::expected<std::optional<Rule>, std::string> rule(std::string_view line, bool from_file);

  std::vector<Rule> rules_;
};

}  // namespace orvex_walk
