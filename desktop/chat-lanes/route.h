// Where a task should do its work: through a package (installed, or to be installed) or in the
// browser, and why.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::route {

// How a package was found for a task.
enum class By : std::uint8_t { name, job };

struct UsePackage {
  std::string package;
  std::vector<std::string> commands;  // its first 8 command names
  By by = By::name;
  friend bool operator==(const UsePackage&, const UsePackage&) = default;
};
struct InstallPackage {
  std::string package;
  std::string name;
  By by = By::name;
  friend bool operator==(const InstallPackage&, const InstallPackage&) = default;
};
// The person asked for the browser.
struct BrowserAsked {
  friend bool operator==(const BrowserAsked&, const BrowserAsked&) = default;
};
// Several packages tie.
struct Ambiguous {
  std::vector<std::string> packages;
  friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
};
struct NoPackage {
  friend bool operator==(const NoPackage&, const NoPackage&) = default;
};

struct Plan {
  std::variant<UsePackage, InstallPackage, BrowserAsked, Ambiguous, NoPackage> kind;

  // {"via", then "package" and "by", or "reason" (and "packages" when ambiguous)}.
  orvex_json::Value to_json() const;
  friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace orvex_chat_lanes::lanes::route
