// What a run may ask the person for when its policy refuses a command, and what it may never ask
// for. Each askable command has fixed card wording, a risk, the longest lifetime a grant may have
// and a way of naming what the permission is about (its subject) from the call's arguments. Also
// here: the refusal a policy hands back (`Denial`), the texts that send a run to another way of
// getting something done, and the texts that tell a run how the person does a thing by hand.
//
// Everything is constant data and pure functions; nothing is configurable or stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desktop/consent/package_subjects.h"
#include "desktop/consent/task_policy.h"
#include "desktop/shared/permissions/permission.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_policy::registry {

using orvex_desktop_permissions::PermissionScope;

enum class Risk : std::uint8_t { Ordinary, Elevated, Sensitive };
inline auto json_words(std::type_identity<Risk>) {
  using enum Risk;
  return orvex_json::words<Risk>({{Ordinary, "ordinary"}, {Elevated, "elevated"}, {Sensitive, "sensitive"}})
      .bare_only();
}

// What a refusal is about.
enum class Tier : std::uint8_t { Command, Path, Host };
inline auto json_words(std::type_identity<Tier>) {
  using enum Tier;
  return orvex_json::words<Tier>({{Command, "command"}, {Path, "path"}, {Host, "host"}}).bare_only();
}

// Whether asking the person could help with a refusal.
enum class Verdict : std::uint8_t {
  Impossible,     // the person cannot be asked; the call is refused
  NeedsApproval,  // the person could be asked to approve it
  UseAppCommand,  // another command is the way; the reason names it
};
inline auto json_words(std::type_identity<Verdict>) {
  using enum Verdict;
  return orvex_json::words<Verdict>(
             {{Impossible, "impossible"}, {NeedsApproval, "needsApproval"}, {UseAppCommand, "useAppCommand"}})
      .bare_only();
}

// A policy's refusal of one call.
struct Denial {
  std::string command;  // the refused command name, unchanged
  std::string reason;
  Tier tier = Tier::Command;
  Verdict verdict = Verdict::Impossible;

  // "not allowed by this run's policy — " and the reason.
  std::string message() const;

  friend bool operator==(const Denial&, const Denial&) = default;
};

// How a capability names what its permission is about.
enum class SubjectKind : std::uint8_t {
  Path,             // the `path` argument, resolved
  Folder,           // the `folder` argument with its source and worktree
  Argument,         // the text of the argument the parameter names
  Fixed,            // the parameter itself
  TerminalCommand,  // the `command` argument
  PackageCreate,
  PackageFolder,
  PackageOpen,
  PackageFolderOrId,
  PackageStart,
  PackageFork,
  PackageFromGit,
};

struct SubjectRule {
  SubjectKind kind;
  std::string_view parameter;  // an argument key (Argument) or a fixed text (Fixed); empty otherwise
};

// Given the call's arguments, a refusal text when the call cannot be asked for at all.
using ArgumentCheck = std::optional<std::string_view> (*)(const orvex_json::Value& args);

// One command a run may ask the person for.
struct AskableCapability {
  SubjectRule subject;
  std::string_view command;
  std::span<const PolicyLane> lanes;  // the lanes that may ask
  std::string_view title;             // the card's plain title
  std::string_view body;              // what approving does
  std::string_view excludes;          // what approving does not allow
  ArgumentCheck argument_check = nullptr;
  // When set, a grant is also recorded as a path grant of this capability on the subject.
  std::optional<std::string_view> path_capability;
  std::optional<std::string_view> title_template;  // holds "{package}"
  std::optional<std::string_view> hint;            // what did not happen when the person says no
  bool requires_reason = false;                    // the call must carry a non-blank `reason`
  bool card_only = false;                          // only an answer on the card counts
  Risk risk = Risk::Ordinary;
  PermissionScope max_scope = PermissionScope::Once;  // the longest lifetime of a grant

  // "cmd:" and the command.
  std::string capability() const;
  // Once up to and including the longest scope, shortest first.
  std::vector<PermissionScope> scopes() const;
  // The scope when it is offered, else the longest scope.
  PermissionScope clamp(PermissionScope scope) const;
  bool askable_by_lane(PolicyLane lane) const;
  // For a folder subject with a worktree: the subject without its last " → " part, which a grant
  // for longer than once is recorded for so that it covers new worktrees of the same folder.
  std::optional<std::string> covering_subject(std::string_view subject) const;
  // The title template filled with the subject's package id, else the plain title.
  std::string card_title(std::string_view subject) const;
  // "<first> — <second>", then ". " and the capability's hint when it has one.
  std::string declined_hint(std::string_view first, std::string_view second) const;
};

// Every askable capability, in byte order of the command.
std::span<const AskableCapability> capabilities();
// The never-askable entries, in byte order; one ending in "." stands for a whole namespace.
std::span<const std::string_view> never_askable_entries();

// The capability of exactly this command, unless the command can never be asked for.
std::optional<AskableCapability> askable(std::string_view command);
// Whether an entry of the never-askable list matches the command.
bool never_askable(std::string_view command);

// The text that sends a call to another command: the approval queue for "permissions.pending",
// and the system's own commands for a file write that lands in the settings file's folder.
std::optional<std::string_view> routed(std::string_view command, const orvex_json::Value& args,
                                       const std::filesystem::path& settings_path);

// How the person does this non-askable command by hand.
std::optional<std::string_view> manual_fallback(std::string_view command);

// "workspace.delete" with `force` true is not askable.
std::optional<std::string_view> force_is_the_consoles(const orvex_json::Value& args);
// "terminal.exec" into a package's terminal ("app:…") is not askable.
std::optional<std::string_view> an_app_pty_is_the_apps(const orvex_json::Value& args);

// The subject of a call of this capability; none when the arguments do not name it.
std::optional<std::string> subject_of(const AskableCapability& capability, const orvex_json::Value& args);

}  // namespace orvex_policy::registry

// Which commands a coding agent may ask the person for; never a never-askable one.
namespace orvex_policy::agent_lane {

bool agent_may_write_in_folder(std::string_view command);
bool agent_may_hand_over(std::string_view command);
bool agent_may_upload(std::string_view command);
bool agent_may_lease(std::string_view command);
bool agent_may_ask(std::string_view command);

}  // namespace orvex_policy::agent_lane
