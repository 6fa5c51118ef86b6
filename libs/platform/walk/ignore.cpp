#include "libs/platform/walk/ignore.h"

#include <algorithm>
#include <utility>

namespace orvex_walk {

namespace {

// The line without its trailing spaces, except those escaped with a backslash (git keeps an
// escaped space and what follows it).
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = 0;  // the length up to the last byte that is not an unescaped trailing space
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') continue;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    keep = i + 1;
  }
  return line.substr(0, keep);
}

}  // namespace

std::expected<std::optional<IgnoreRules::Rule>, std::string> IgnoreRules::rule(std::string_view line, bool from_file) {
  if (from_file) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('#')) return std::nullopt;
  }
  line = trim_trailing_spaces(line);
  Rule rule;
  if (from_file && line.starts_with('!')) {
    rule.negated = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    rule.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) {
    if (from_file) return std::nullopt;
    return std::unexpected("empty pattern");
  }
  rule.name_only = line.find('/') == std::string_view::npos;
  if (!rule.name_only) {
    if (line.starts_with('/')) line.remove_prefix(1);
    const std::size_t wildcard = std::min(line.find_first_of("*?[\\"), line.size());
    rule.prefix = line.substr(0, wildcard);
    line.remove_prefix(wildcard);
    rule.wildcards = !line.empty();
    if (!rule.wildcards) return rule;
  }
  auto pattern = rule.name_only ? PathPattern::name(line, Unit::byte) : PathPattern::path(line, Unit::byte);
  if (!pattern) {
    if (from_file) return std::nullopt;
    return std::unexpected(std::move(pattern.error()));
  }
  rule.pattern = std::move(*pattern);
  return rule;
}

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (auto rule = IgnoreRules::rule(line, true); rule && *rule) rules.rules_.push_back(std::move(**rule));
  }
  return rules;
}

std::expected<void, std::string> IgnoreRules::exclude(std::string_view pattern) {
  auto rule = IgnoreRules::rule(pattern, false);
  if (!rule) return std::unexpected(std::move(rule.error()));
  rules_.push_back(std::move(**rule));
  return {};
}

bool IgnoreRules::Rule::matches(std::string_view path, std::string_view name) const {
  if (name_only) return pattern.matches(name);
  if (!path.starts_with(prefix)) return false;
  return wildcards ? pattern.matches(path.substr(prefix.size())) : path.size() == prefix.size();
}

Verdict IgnoreRules::match(std::string_view path, bool is_dir) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->matches(path, name)) return it->negated ? Verdict::kept : Verdict::ignored;
  }
  return Verdict::none;
}

}  // namespace orvex_walk
