// The allowed values of a run's policy: command names with their namespaces and patterns, folders
// and hosts. Each is a `Scope`: every value, or only a sorted set of them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvex_policy::sets {

// Either every value or only the listed ones (possibly none). Values compare by their bytes.
template <class T>
class Scope {
 public:
  using Values = std::set<T, std::less<>>;

  static Scope any() { return Scope(std::nullopt); }
  static Scope only(Values values) { return Scope(std::move(values)); }

  bool is_any() const noexcept { return !values_; }
  // The listed values; null for the any-form.
  const Values* values() const noexcept { return values_ ? &*values_ : nullptr; }

  friend bool operator==(const Scope&, const Scope&) = default;

 private:
  explicit Scope(std::optional<Values> values) : values_(std::move(values)) {}
  std::optional<Values> values_;
};

// Command names ("fs.read"), whole namespaces (a word without a dot: "window") and dotted patterns
// whose segments may be exactly "*" ("app.*.*").
class CommandSet {
 public:
  static CommandSet any() { return CommandSet(Scope<std::string>::any()); }
  static CommandSet only(Scope<std::string>::Values entries) {
    return CommandSet(Scope<std::string>::only(std::move(entries)));
  }
  explicit CommandSet(Scope<std::string> scope) : scope_(std::move(scope)) {}

  const Scope<std::string>& scope() const noexcept { return scope_; }

  // Whether a command of this name may run: listed, under a listed namespace at any depth, or
  // matched segment by segment by a listed pattern.
  bool allows(std::string_view name) const;

  // Whether the set covers this entry of another set: a dotted name as `allows` says, a bare word
  // only when it is listed itself (a pattern or namespace never covers a bare word).
  static bool covered_by(std::string_view name, const CommandSet& set);

  // What both sets allow: each entry of one side that the other side covers.
  static CommandSet intersect(const CommandSet& a, const CommandSet& b);

  friend bool operator==(const CommandSet&, const CommandSet&) = default;

 private:
  Scope<std::string> scope_;
};

// Folders a run may read in and write in, in this order.
struct FsPolicy {
  Scope<std::string> read = Scope<std::string>::only({});
  Scope<std::string> write = Scope<std::string>::only({});
};

// Hosts a run may reach; an allowed host also allows its subdomains.
class NetPolicy {
 public:
  explicit NetPolicy(Scope<std::string> hosts) : hosts_(std::move(hosts)) {}
  const Scope<std::string>& hosts() const noexcept { return hosts_; }

  // Equal to an allowed host, or ending in "." and an allowed host; bytes compared as they are.
  bool allows_host(std::string_view host) const;

 private:
  Scope<std::string> hosts_;
};

}  // namespace orvex_policy::sets
