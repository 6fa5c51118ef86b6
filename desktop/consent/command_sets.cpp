#include "desktop/consent/command_sets.h"

#include <cstddef>

namespace orvex_policy::sets {

namespace {

// A pattern matches a name with as many "."-separated segments, each pattern segment being "*"
// (any one segment, an empty one too) or equal to the name's.
bool pattern_matches(std::string_view pattern, std::string_view name) {
  for (;;) {
    const std::size_t p_dot = pattern.find('.');
    const std::size_t n_dot = name.find('.');
    const std::string_view p_seg = pattern.substr(0, p_dot);
    const std::string_view n_seg = name.substr(0, n_dot);
    if (p_seg != "*" && p_seg != n_seg) return false;
    if (p_dot == std::string_view::npos || n_dot == std::string_view::npos) {
      return p_dot == std::string_view::npos && n_dot == std::string_view::npos;
    }
    pattern.remove_prefix(p_dot + 1);
    name.remove_prefix(n_dot + 1);
  }
}

}  // namespace

bool CommandSet::allows(std::string_view name) const {
  const auto* entries = scope_.values();
  if (!entries) return true;
  if (entries->contains(name)) return true;
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && entries->contains(name.substr(0, dot))) return true;
  for (const std::string& entry : *entries) {
    if (entry.find('*') != std::string::npos && pattern_matches(entry, name)) return true;
  }
  return false;
}

bool CommandSet::covered_by(std::string_view name, const CommandSet& set) {
  const auto* entries = set.scope_.values();
  if (!entries) return true;
  if (name.find('.') != std::string_view::npos) return set.allows(name);
  return entries->contains(name);
}

CommandSet CommandSet::intersect(const CommandSet& a, const CommandSet& b) {
  if (a.scope_.is_any()) return b;
  if (b.scope_.is_any()) return a;
  Scope<std::string>::Values both;
  for (const std::string& entry : *a.scope_.values()) {
    if (covered_by(entry, b)) both.insert(entry);
  }
  for (const std::string& entry : *b.scope_.values()) {
    if (covered_by(entry, a)) both.insert(entry);
  }
  return only(std::move(both));
}

bool NetPolicy::allows_host(std::string_view host) const {
  const auto* allowed = hosts_.values();
  if (!allowed) return true;
  for (const std::string& h : *allowed) {
    if (host == h) return true;
    if (host.size() > h.size() && host.ends_with(h) && host[host.size() - h.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace orvex_policy::sets
