// Where a task should do its work: through a package (installed, or to be installed) or in the
// browser, and why.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/route_jobs.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::manifest {
struct AppManifest;
}
namespace orvex_chat::core {
class ChatCore;
struct KnownPackage;
}  // namespace orvex_chat::core
namespace orvex_chat_lanes::lanes::registry {
struct Step;
}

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

  // The line the task's brief gets for this plan: for a package to use or to install, and for
  // the browser when the person asked for it; none when ambiguous or when no package fits.
  std::optional<std::string> rule() const;
  // {"via", then "package" and "by", or "reason" (and "packages" when ambiguous)}.
  orvex_json::Value to_json() const;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// A package that could do a task.
struct Candidate {
  std::string id;
  std::string name;
  std::vector<std::string> commands;  // in the manifest's order; none for a package not installed
  jobs::Index index;

  // An installed package; named by its id when the manifest gives no name.
  static Candidate installed(const orvex_wm_types::manifest::AppManifest& manifest);
  // A package known to the registry but not installed: indexed by its name (2) and
  // description (1).
  static Candidate known(const orvex_chat::core::KnownPackage& package);

  // The plain words of the id and the name that name the package, without those many packages
  // share (app, chat, issue, search, …); sorted, each once.
  std::vector<std::string> keys() const;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The plain words of a text: lower-cased, split into runs of letters and digits, each made
// singular.
std::vector<std::string> words(std::string_view text);

// A word of at least 4 characters ending in "s" but not "ss" without its last "s"; any other word
// as it is.
std::string singular(std::string_view word);

// What finding by job gives: nothing, the one candidate (pointing into the list searched), or the
// ids of several that tie, highest score first.
using JobMatch = std::variant<std::monostate, const Candidate*, Ambiguous>;

// The candidates found by job for the text, taken in order of id.
JobMatch by_job(std::string_view text, std::span<const Candidate> candidates);

// The plan to install the candidate, found by job.
Plan install(const Candidate& candidate);

// The plan for a task's text: the browser when the text asks for it; else an installed package,
// by the keys of its name, then by job; else a known package not installed, the same two ways;
// else the browser, because several packages tie or none fits.
Plan decide(std::string_view text, std::span<const Candidate> installed, std::span<const Candidate> known);

// The plan for a task's text over the packages the chat environment has installed and knows.
Plan plan_for(orvex_chat::core::ChatCore& chat, std::string_view text);

// How a task's scripts followed its plan: {"plan", "used" ("package", "browser", "both" or
// "neither"), "browserReason" (why the browser was used, or null when it was not)}.
orvex_json::Value outcome(const Plan& plan, std::span<const registry::Step> steps);

}  // namespace orvex_chat_lanes::lanes::route
