// Shell globs over '/'-separated relative paths, for callers that pick entries by name or path.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/walk/pattern.h"

namespace orvex_walk {

// A glob over a relative path (its bytes; "?" and classes take one UTF-8 character, or one byte
// that starts none): "*" and "?" never match "/"; "**" (or more stars) as a whole component
// matches zero or more components ("**/x", "a/**/b"), and at the end of a longer pattern one or
// more ("a/**" is what lies inside a, not a itself); "[...]" classes with ranges, "!"/"^" negation and POSIX classes
// ("[[:digit:]]"); a backslash escapes the next character. Case-sensitive; a glob without "/"
// matches a path of one component only.
class Glob {
 public:
  // The error text says what is wrong: "unclosed character class; missing ']'", "dangling '\\'"
  // or "unknown character class [:<name>:]".
  static std::expected<Glob, std::string> compile(std::string_view pattern);
  bool matches(std::string_view relative_path) const { return matcher_.matches(relative_path); }
  const std::string& pattern() const noexcept { return pattern_; }

 private:
  Glob(std::string pattern, PathPattern matcher) : pattern_(std::move(pattern)), matcher_(std::move(matcher)) {}
  std::string pattern_;
  PathPattern matcher_;
};

// A union of globs; an empty set matches nothing.
class GlobSet {
 public:
  void add(Glob glob) { globs_.push_back(std::move(glob)); }
  bool matches(std::string_view relative_path) const;
  bool empty() const noexcept { return globs_.empty(); }

 private:
  std::vector<Glob> globs_;
};

}  // namespace orvex_walk
