// The hook endpoints of packages that run an agent: "/hooks/<package id>" on the local command
// port, where every post must carry a bearer token of that package. Each running instance of the
// package holds a token of its own, minted when it starts and forgotten when it is retired; any
// live token of the package opens its endpoint. Tokens live in memory only: a restart begins with
// none.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvex_app_host {

namespace hook_tokens {

// One per process; the core owns it.
class Registry {
 public:
  // A fresh token (32 of A-Z, a-z and 0-9 from the kernel's randomness), live for the package.
  std::string mint(std::string_view package);
  // Whether the token is live for that package, compared in a time that does not depend on where
  // it differs from a live one.
  bool matches(std::string_view package, std::string_view token) const;
  // Whether the package holds a live token.
  bool holds(std::string_view package) const;
  // Retires that one token; the package's entry goes with its last token.
  void forget(std::string_view package, std::string_view token);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::set<std::string>, std::less<>> live_;
};

}  // namespace hook_tokens

namespace hooks {

// "/hooks/" and the package id.
std::string path_for(std::string_view package);
// The package of a hook path: "/hooks/" and a non-empty name without "/"; none otherwise.
std::optional<std::string_view> app_of_path(std::string_view path);

}  // namespace hooks

}  // namespace orvex_app_host
