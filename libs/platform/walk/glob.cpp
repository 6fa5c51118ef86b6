#include "libs/platform/walk/glob.h"

#include <algorithm>

namespace orvex_walk {

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  auto matcher = PathPattern::path(pattern, Unit::utf8);
  if (!matcher) return std::unexpected(std::move(matcher.error()));
  return Glob(std::string(pattern), std::move(*matcher));
}

bool GlobSet::matches(std::string_view relative_path) const {
  return std::ranges::any_of(globs_, [&](const Glob& glob) { return glob.matches(relative_path); });
}

}  // namespace orvex_walk
