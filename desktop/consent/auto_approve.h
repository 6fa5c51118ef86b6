// Auto-approval: whether a permission request may be approved once without showing the person a
// card. Only small, checkable actions inside the active project qualify (reads and new folders in
// its folders, worktrees of its own repository, reads by a coding agent, tools of MCP servers the
// person trusts), and only while the person has switched auto-approval on for that project and
// left the rule on. Everything else goes to the person with a reason that says why.
//
// Nothing here keeps state or fails: what it knows comes from the settings snapshot it is handed
// and from the file system and environment at the moment of the question, so a change to either
// is seen by the next request.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/settings/auto_approve.h"
#include "desktop/settings/settings.h"
#include "desktop/shared/permissions/permission.h"

namespace orvex_policy::permissions::auto_approve {

using orvex_settings::auto_approve::AutoApproveSettings;
using orvex_settings::auto_approve::Rule;

// Why a request always asks the person.
enum class Hazard : std::uint8_t {
  Destructive,
  ExternalEffect,
  Network,
  Secrets,
  OutsideWorkspace,
  Shell,
  Input,
  StandingGrant,
  Unknown,
};

struct HazardEntry {
  Hazard hazard;
  std::string_view key;    // how reports and package services name the hazard
  std::string_view label;  // what the person reads
};

// Every hazard, in the order of `Hazard`.
inline constexpr std::array<HazardEntry, 9> kHazards = {{
    {Hazard::Destructive, "destructive", "Deleting, removing or overwriting anything"},
    {Hazard::ExternalEffect, "externalEffect",
     "Sending messages or email, publishing, payments, or changing other services"},
    {Hazard::Network, "network", "Reaching the network"},
    {Hazard::Secrets, "secrets", "Secrets, keys, tokens, the clipboard, and hidden files"},
    {Hazard::OutsideWorkspace, "outsideWorkspace", "Anything outside this project's folders"},
    {Hazard::Shell, "shell", "Running programs, shells or terminals"},
    {Hazard::Input, "input", "Driving your keyboard and mouse"},
    {Hazard::StandingGrant, "standingGrant", "Anything longer than this one call"},
    {Hazard::Unknown, "unknown", "Anything Orvex does not recognise"},
}};

constexpr std::string_view key(Hazard h) { return kHazards[static_cast<std::size_t>(h)].key; }
constexpr std::string_view label(Hazard h) { return kHazards[static_cast<std::size_t>(h)].label; }

// What the rules know of the workbench, built afresh for every request.
struct WorkbenchContext {
  std::vector<std::filesystem::path> folders;  // the active project's source folders, resolved
  std::vector<std::filesystem::path> repos;    // the repositories of its git sources, resolved
  std::vector<std::string> trusted_mcp;        // MCP servers both enabled and trusted, stored order
  std::optional<std::string> project;          // the active workspace's id, when it exists
  std::optional<std::filesystem::path> home;     // HOME, resolved
  std::optional<std::filesystem::path> profile;  // the folder of the settings file, resolved
};

// One request as the rules see it.
struct AskFacts {
  std::string capability;
  std::string subject;
  std::string requester;
  WorkbenchContext context;
  bool one_off = false;  // the card offers a one-off answer

  static AskFacts of(const orvex_desktop_permissions::PermissionRequest& request, WorkbenchContext context);
};

// A request the named rule may approve once.
struct Approvable {
  Rule rule;
  friend bool operator==(const Approvable& a, const Approvable& b) { return a.rule == b.rule; }
};
// An action inside the project that is not trivial: never approved automatically.
struct NeedsReview {
  std::string reason;
  friend bool operator==(const NeedsReview&, const NeedsReview&) = default;
};
// A request that always goes to the person.
struct AlwaysAsks {
  std::string reason;
  Hazard hazard;
  friend bool operator==(const AlwaysAsks&, const AlwaysAsks&) = default;
};

using Classification = std::variant<Approvable, NeedsReview, AlwaysAsks>;

// The outcome of `decide`: the key of the approving rule, or why the request goes to the person.
struct Approved {
  std::string key;
  friend bool operator==(const Approved&, const Approved&) = default;
};
struct Declined {
  std::string reason;
  friend bool operator==(const Declined&, const Declined&) = default;
};
using Decision = std::variant<Approved, Declined>;

// The person's switches first (on, project active, on for it, not revoked), then the rules.
Decision decide(const AutoApproveSettings& settings, const AskFacts& facts);

// What kind of request this is, by its capability (exact, case kept) and then its subject. A rule
// approves only requests whose card offers a one-off answer.
Classification classify(const AskFacts& facts);

// A coding agent's tool request: capability "claude:" and the tool name, subject "<Tool>: <path>".
Classification agent_tool(const AskFacts& facts, std::string_view tool);

// A tool of an MCP server: approvable only when the server id equals a trusted id exactly.
Classification mcp_tool(std::span<const std::string> trusted, std::string_view server);

// Where an absolute path lies in the project: its path below the deepest project folder that
// holds it (empty for the folder itself), or why it cannot be placed.
std::expected<std::filesystem::path, AlwaysAsks> place(const AskFacts& facts, std::string_view path);

// A path the rule may approve when it lies in the project and names nothing hidden or secret.
Classification path_inside(const AskFacts& facts, std::string_view path, Rule rule);

// A write inside the project: at best needs review, since it may overwrite work.
Classification write_inside(const AskFacts& facts, std::string_view path);

// Why a path below a project folder is not for automatic approval: a part that is not a plain
// name, a hidden name or one that suggests a secret. None when every part is harmless.
std::optional<std::string> sensitive_below(const std::filesystem::path& relative);

// Whether a file or folder name suggests a secret, key or credential (case ignored).
bool looks_secret(std::string_view name);

}  // namespace orvex_policy::permissions::auto_approve

namespace orvex_policy::permissions::auto_approve::commands {

// The rule key that approves the request once, or none when it goes to the person. Logs the
// outcome at debug level while auto-approval is switched on.
std::optional<std::string> consult(const orvex_settings::settings::Settings& settings,
                                   const std::filesystem::path& settings_file,
                                   const orvex_desktop_permissions::PermissionRequest& request);

// The workbench as the rules see it: the active project's folders and repositories, the trusted
// MCP servers, HOME and the folder of the settings file, all resolved now.
WorkbenchContext context_for(const orvex_settings::settings::Settings& settings,
                             const std::filesystem::path& settings_file);

}  // namespace orvex_policy::permissions::auto_approve::commands
