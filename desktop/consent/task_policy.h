// The policy every run of code on someone's behalf runs under: which `wm` commands it may call,
// which folders it may read and write, which hosts it may reach, whether it may search the web,
// where its request came from, whether it is a read-only self-diagnostic run and whose run it is.
// Judging a call answers "allowed" or a `Denial` that says why and whether the person could be
// asked instead. A policy is a plain value: no state, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desktop/consent/command_sets.h"
#include "desktop/consent/paths.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::manifest {
struct AppManifest;
struct Permissions;
}  // namespace orvex_wm_types::manifest

namespace orvex_policy::registry {
struct Denial;
struct AskableCapability;
}  // namespace orvex_policy::registry

namespace orvex_policy {

// Whose run a policy belongs to.
enum class PolicyLane : std::uint8_t { None, Console, Chat, Task, App, Agent };

struct PolicyLaneInfo {
  PolicyLane lane;
  std::string_view id;       // the lane's word in JSON
  std::string_view name;     // the label of refusals and reports
  std::string_view summary;  // what the lane may do, for the lane card and reports
};

// Every lane in value order.
inline constexpr std::array<PolicyLaneInfo, 6> kPolicyLanes{{
    {PolicyLane::None, "none", "unknown", "Nothing."},
    {PolicyLane::Console, "console", "You (console)",
     "Everything. The console and anything holding the connection token are you, and you are not asked for "
     "permission."},
    {PolicyLane::Chat, "chat", "The assistant",
     "Works the workbench: windows, projects, apps and the backlog. Reads files you have allowed. Anything that "
     "changes the machine needs your approval first."},
    {PolicyLane::Task, "task", "A task",
     "Runs under the assistant's own rules and asks you the same way. What you allow one task is that task's "
     "alone — never another's, and never the assistant's."},
    {PolicyLane::App, "app", "An app", "Only what its own manifest asked for and you approved when you installed it."},
    {PolicyLane::Agent, "agent", "A coding agent",
     "Only the tools the workbench hands it. It cannot reach the filesystem or the shell through Orvex — it has its "
     "own terminal for that."},
}};

constexpr const PolicyLaneInfo& lane_info(PolicyLane lane) { return kPolicyLanes[static_cast<std::size_t>(lane)]; }
constexpr std::string_view lane_id(PolicyLane lane) { return lane_info(lane).id; }
constexpr std::string_view lane_name(PolicyLane lane) { return lane_info(lane).name; }
constexpr std::string_view lane_summary(PolicyLane lane) { return lane_info(lane).summary; }

inline auto json_words(std::type_identity<PolicyLane>) {
  using enum PolicyLane;
  return orvex_json::words<PolicyLane>({{None, lane_id(None)},
                                        {Console, lane_id(Console)},
                                        {Chat, lane_id(Chat)},
                                        {Task, lane_id(Task)},
                                        {App, lane_id(App)},
                                        {Agent, lane_id(Agent)}})
      .bare_only();
}

}  // namespace orvex_policy

namespace orvex_policy::diagnostics {

// Normal, or a read-only self-diagnostic run that refuses anything but reads.
enum class Mode : std::uint8_t { Normal, ReadOnly };

// The refusal of a read-only run for the command, or nothing (normal mode, or a read-only
// built-in command).
std::optional<std::string> refusal(Mode mode, std::string_view command);

// The mode of the command that is running now, carried with the running task (or thread).
const orvex_engine::TaskLocal<Mode>& running_mode();
// The running mode, normal when none is set.
Mode current_mode();

}  // namespace orvex_policy::diagnostics

namespace orvex_policy::package_reads {

// A package command split into its package id and command name (views into the name).
struct PackageCommand {
  std::string_view package;
  std::string_view name;
  friend bool operator==(const PackageCommand&, const PackageCommand&) = default;
};

// "app.<package>.<command>" with both parts non-empty; nothing for built-in commands and every
// other shape.
std::optional<PackageCommand> package_command(std::string_view command);

// The granted manifest permissions that can act outside the package, as their key words in a
// fixed order ("exec", "pty", "wm", "screen", "apps", "assistant", "overlay", "ai").
std::vector<std::string_view> actuation_grants(const orvex_wm_types::manifest::Permissions& permissions);

// What the package's own code could reach: its `http` hosts, its `web` hosts (or "any site, in a
// web view" when `web` is granted whole) and its media surface hosts, sorted, without repeats.
std::vector<std::string> reach(const orvex_wm_types::manifest::Permissions& permissions);

// "declared read by <package>; Orvex cannot verify it; it may reach <reach>".
std::string claim(std::string_view package, const orvex_wm_types::manifest::Permissions& permissions);

}  // namespace orvex_policy::package_reads

namespace orvex_policy {

// Whether the arguments hold a `reason` that is text other than white space.
bool has_reason(const orvex_json::Value& args);

// What a run may do. Built once per run by one of the constructors, then only read.
struct TaskPolicy {
  using Names = sets::Scope<std::string>;

  sets::CommandSet commands = sets::CommandSet::only({});
  // The next five are carried for the policy's other holders; nothing here reads them.
  Names names_2 = Names::only({});
  Names names_3 = Names::only({});
  std::optional<std::uint64_t> count;
  sets::FsPolicy fs;
  sets::NetPolicy net{Names::only({})};
  bool web_search = false;
  std::optional<orvex_desktop_permissions::provenance::Origin> origin;
  bool flag_1 = false;
  bool flag_2 = false;
  diagnostics::Mode mode = diagnostics::Mode::Normal;
  PolicyLane lane = PolicyLane::None;

  // The person's own: everything, from the console.
  static TaskPolicy root();
  // The assistant's: the assistant's command set, reads in the workspace root and the granted
  // folders (as given, not resolved), no writes.
  static TaskPolicy chat(std::optional<std::string> workspace_root, const std::vector<std::string>& granted_paths);
  // A read-only self-diagnostic run: the read-only built-ins of the assistant's set, no hosts, no
  // web search, lane none.
  static TaskPolicy diagnostics(std::optional<std::string> workspace_root,
                                const std::vector<std::string>& granted_paths);

  // The same policy with the origin replaced.
  TaskPolicy with_origin(orvex_desktop_permissions::provenance::Origin origin) const&;
  TaskPolicy with_origin(orvex_desktop_permissions::provenance::Origin origin) &&;

  // Whether the command set lets the name through; arguments are not looked at.
  bool allows_command(std::string_view command) const;

  // Judges one call: the command set, then the paths, roots, uploads and hosts the call names.
  // With `checked`, the file paths and roots it resolved are added there, whatever the verdict,
  // for the command to act on (`sets::acting_on`).
  std::expected<void, registry::Denial> allows_call(std::string_view command, const orvex_json::Value& args,
                                                    sets::CheckedPaths* checked = nullptr) const;

  // Why the command set refuses the command; call it only after `allows_command` said no.
  registry::Denial command_denial(std::string_view command, const orvex_json::Value& args) const;

  // The capability the person could be asked for instead of this refused call, or nothing.
  std::optional<registry::AskableCapability> askable_call(std::string_view command,
                                                          const orvex_json::Value& args) const;

  // How a read-only run judges a package command: nothing (no opinion: the ordinary checks
  // apply), allowed under the claim text, or refused. `manifest` is null when no such package is
  // installed.
  std::optional<std::expected<std::string, registry::Denial>> package_read(
      std::string_view command, const orvex_wm_types::manifest::AppManifest* manifest, bool running) const;
};

}  // namespace orvex_policy

// `Denial` and `AskableCapability`, which the judgements above answer with.
#include "desktop/consent/askable.h"  // IWYU pragma: export
