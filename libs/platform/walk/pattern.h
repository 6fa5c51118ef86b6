// The wildcard matcher under both the globs and the ignore rules: "*", "?", "[...]" classes and
// backslash escapes within a name, "**" components across a '/'-separated path.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_walk {

// What one "?" or one class takes from the text: one byte (git's rules compare bytes), or one
// UTF-8 character, where a byte that starts no well-formed sequence counts as a character of its own.
enum class Unit : std::uint8_t { byte, utf8 };

class PathPattern {
 public:
  // A pattern over a whole relative path, split into components at each '/' outside a class (an
  // escaped "\/" separates too): "*" and "?" stay within a component, a component of two or more
  // stars ("**") stands for zero or more components, and one that ends a pattern of several
  // components for one or more ("a/**" is everything inside a, not a itself). Stars inside a
  // component are a plain "*".
  static std::expected<PathPattern, std::string> path(std::string_view pattern, Unit unit);
  // A pattern over one name, which holds no '/': "**" is a plain "*".
  static std::expected<PathPattern, std::string> name(std::string_view pattern, Unit unit);

  // Whether the text (a path or a name, as compiled) matches. Case-sensitive.
  bool matches(std::string_view text) const;

 private:
  struct Range {
    char32_t low;
    char32_t high;
  };
  struct CharClass {
    bool negated = false;
    std::uint16_t named = 0;  // a bit per POSIX class ("[:digit:]") listed
    std::vector<Range> ranges;
  };
  struct Token {
    enum Kind : std::uint8_t { literal, any, star, set } kind;
    char byte = 0;              // literal
    std::uint32_t index = 0;    // set: index into classes_
  };
  // The shapes most patterns have get a direct comparison instead of the general matcher.
  struct Component {
    enum Shape : std::uint8_t {
      exact,     // text only
      any_name,  // "*"
      suffix,    // "*" then text
      prefix,    // text then "*"
      general,
      globstar,  // "**": zero or more components
    } shape = exact;
    std::string text;
    std::vector<Token> tokens;
  };

  // Parses the component that starts at `at`, up to the next separator outside a class (not taken).
  static std::expected<Component, std::string> component(std::string_view text, std::size_t& at, Unit unit,
                                                          bool name_only, std::vector<CharClass>& classes);
  bool component_matches(const Component& component, std::string_view name) const;
  bool tokens_match(const std::vector<Token>& tokens, std::string_view name) const;
  bool class_matches(const CharClass& set, char32_t value) const;

  Unit unit_ = Unit::byte;
  bool name_only_ = false;
  std::vector<Component> components_;
  std::vector<CharClass> classes_;
};

}  // namespace orvex_walk
