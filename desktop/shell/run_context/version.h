// The program's version as the package information carries it: a semantic version, read strictly.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvex_desktop::run_context {

// MAJOR.MINOR.PATCH, then optionally "-" and a pre-release, then optionally "+" and build
// metadata, each a list of dot-separated identifiers of ASCII letters, digits and "-".
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without its "-"; empty when there is none
  std::string build;        // without its "+"; empty when there is none

  // The version text exactly as a semantic version is written. The three numbers have no leading
  // zeros and fit 64 bits; a numeric pre-release identifier has no leading zero either; no
  // identifier is empty. Anything else, white space included, is refused with a short reason
  // ("expected MAJOR.MINOR.PATCH").
  static std::expected<SemanticVersion, std::string> parse(std::string_view text);

  std::string to_string() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Precedence as semantic versioning orders it: the three numbers, then a pre-release below none,
// pre-releases identifier by identifier (numbers numerically and below words, words in ASCII
// order, a shorter list below a longer one it begins); build metadata does not count. Negative,
// zero or positive as `a` is lower than, as high as, or higher than `b`.
int precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace orvex_desktop::run_context
