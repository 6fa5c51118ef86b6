// Command-line tools a package declares (`tools` of its manifest): semantic versions, version
// ranges and matching, the built-in system tools, tool ids and the validation of the tools map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_wm_types::manifest {

using Version = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// MAJOR.MINOR.PATCH, with a pre-release or build part ("-beta", "+5") dropped; none otherwise.
std::optional<Version> parse_semver(std::string_view text);

}  // namespace orvex_wm_types::manifest

namespace orvex_wm_types::manifest::tools {

struct Bound {
  enum Relation : std::uint8_t { AtLeast, Above, Below, AtMost } relation;
  Version version;
  friend bool operator==(const Bound&, const Bound&) = default;
};

// A list of bounds a version must all satisfy; an empty list admits every version.
struct VersionRange {
  std::vector<Bound> bounds;

  // ">=1.7 <2", "^1.7", "~1.2.3", "1.7.1", "1.x", "*": comparators separated by white space.
  static error::Result<VersionRange> parse(std::string_view text);
  bool matches(const Version& v) const;
  // A version text with a pre-release or build part never matches.
  bool matches_str(std::string_view version) const;
  friend bool operator==(const VersionRange&, const VersionRange&) = default;
};

// A program the operating system ships, declared like any tool but never downloaded.
struct BuiltinTool {
  std::string_view id;
  std::string_view program;
  std::string_view description;
};

std::optional<BuiltinTool> builtin(std::string_view id);
// Every built-in, in the table's order.
std::span<const BuiltinTool> builtins();
// 1 to 64 of a-z, 0-9 and "-", not starting with "-".
bool valid_id(std::string_view id);
// Checks the tools map entry by entry in id order; the first failure is the error.
std::expected<void, error::ApiError> validate(const std::map<std::string, std::string>& tools);

}  // namespace orvex_wm_types::manifest::tools
