// The person's commands over auto-approval: "security.autoApproveStatus" shows the state,
// "security.autoApproveSet" switches auto-approval, the active project and single rules on or off,
// "security.autoApproveRevoke" withdraws it for one capability on one subject and
// "security.autoApproveRestore" gives that back.
//
// All four answer the person at the console only: a lane that could switch auto-approval would be
// answering its own requests. The changing three edit the `autoApprove` section of the settings
// document they are handed, always on a working copy, so that a refusal or a bad argument leaves
// the section as it was; the command functions run them inside the settings store's `update` and
// answer with the same report as the status.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/consent/auto_approve.h"
#include "desktop/consent/decision_log.h"
#include "desktop/consent/workbench.h"
#include "desktop/settings/settings.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_policy::permissions::auto_approve::commands {

using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// What every caller but the console is told (code "refused"), before anything of its arguments is
// read. Arguments that cannot be used are "invalid".
inline constexpr std::string_view kRefusal =
    "auto-approval is the person's to switch, from Settings \u25B8 Permissions. A lane that could turn it on would "
    "be answering its own requests.";

// How many automatic approvals the report lists at most.
inline constexpr std::size_t kRecentLimit = 50;

// What the report says of one rule.
struct RuleText {
  Rule::Value rule;
  std::string_view title;
  std::string_view limits;
};

// Every rule in the order of `Rule::all`, with the title and limits the person reads.
inline constexpr std::array<RuleText, Rule::all.size()> kRuleTexts = {{
    {Rule::WorkspaceRead, "Read files in this project",
     "Never hidden files, anything named like a secret, or anything outside the project's folders."},
    {Rule::WorkspaceFolder, "Create an empty folder in this project",
     "Never putting files in it, and never outside the project."},
    {Rule::ProjectWorktree, "Add a worktree of this project's repository",
     "Only of the repository this project is already in, on a plainly named branch."},
    {Rule::AgentRead, "Let a coding agent read a file in this project",
     "Only Read, only inside the project; never shell commands, edits or web access."},
    {Rule::TrustedMcp, "Use a tool on an MCP server you marked trusted",
     "Only servers marked trusted in Settings \u25B8 MCP, and only for callers that server gives access to."},
}};

static_assert([] {
  for (std::size_t i = 0; i < kRuleTexts.size(); ++i) {
    if (kRuleTexts[i].rule != Rule::all[i]) return false;
  }
  return true;
}(), "kRuleTexts must list every rule in the order of Rule::all");

// Arguments of "security.autoApproveSet": every key optional, unknown keys ignored. The rules are
// applied in the byte order of their keys.
struct SetArgs {
  std::optional<bool> enabled;
  std::optional<bool> this_workspace;
  std::optional<std::map<std::string, bool>> rules;

  static auto json_record() {
    using orvex_json::field;
    using S = SetArgs;
    return orvex_json::record<S>("SetArgs", field("enabled", &S::enabled), field("thisWorkspace", &S::this_workspace),
                                 field("rules", &S::rules));
  }
  friend bool operator==(const SetArgs&, const SetArgs&) = default;
};

// Arguments of "security.autoApproveRevoke" and "security.autoApproveRestore".
struct PairArgs {
  std::string capability;
  std::string subject;

  static auto json_record() {
    using orvex_json::field;
    using S = PairArgs;
    return orvex_json::record<S>("PairArgs", field("capability", &S::capability), field("subject", &S::subject));
  }
  friend bool operator==(const PairArgs&, const PairArgs&) = default;
};

// ---- operations on a settings document ----

// The report: {"enabled", "workspace" (null, or {"id", "name", "on"}), "rules" (each {"key",
// "title", "limits", "on"}), "alwaysAsks" (each {"key", "label"}), "recent" (the automatic
// approvals among `newest_first`, at most 50, each with "revoked" appended), "revoked"}.
orvex_json::Value report(const orvex_settings::settings::Settings& settings,
                         std::span<const DecisionRecord> newest_first);

// The report for the console; "refused" for every other caller.
Result<orvex_json::Value> status(const orvex_settings::settings::Settings& settings,
                                 std::span<const DecisionRecord> newest_first, const Caller& caller);

// Applies `SetArgs` to the settings' `autoApprove` and logs the new section. Errors ("refused",
// "invalid") leave the settings untouched.
Result<void> set(orvex_settings::settings::Settings& settings, const Caller& caller, orvex_json::Value args);

// Adds the pair of `PairArgs` to `revoked` unless it is there already.
Result<void> revoke(orvex_settings::settings::Settings& settings, const Caller& caller, orvex_json::Value args);

// Removes every entry of `revoked` equal to the pair of `PairArgs`; a pair not revoked is no error.
Result<void> restore(orvex_settings::settings::Settings& settings, const Caller& caller, orvex_json::Value args);

// ---- the commands ----

// "security.autoApproveStatus": `status` of a fresh settings snapshot and the whole decision log.
Result<orvex_json::Value> status_command(orvex_consent::workbench::Workbench& wb, const Caller& caller,
                                         orvex_json::Value args);
// "security.autoApproveSet", "security.autoApproveRevoke", "security.autoApproveRestore": the
// change inside the settings store's `update`; its error or the save's, else the fresh report.
Result<orvex_json::Value> set_command(orvex_consent::workbench::Workbench& wb, const Caller& caller,
                                      orvex_json::Value args);
Result<orvex_json::Value> revoke_command(orvex_consent::workbench::Workbench& wb, const Caller& caller,
                                         orvex_json::Value args);
Result<orvex_json::Value> restore_command(orvex_consent::workbench::Workbench& wb, const Caller& caller,
                                          orvex_json::Value args);

using Handler = Result<orvex_json::Value> (*)(orvex_consent::workbench::Workbench&, const Caller&, orvex_json::Value);

struct Command {
  std::string_view name;
  Handler handler;
};

// The four commands, sorted by name: what the dispatcher routes here.
inline constexpr std::array<Command, 4> kCommands{{
    {"security.autoApproveRestore", &restore_command},
    {"security.autoApproveRevoke", &revoke_command},
    {"security.autoApproveSet", &set_command},
    {"security.autoApproveStatus", &status_command},
}};

// The row of a command name (exact), or null.
const Command* command(std::string_view name);

}  // namespace orvex_policy::permissions::auto_approve::commands
