// The read-only policy reports: "policy.catalogue" lists what a lane may ask the person for,
// "policy.effective" shows what one lane may do, "policy.check" says how a call would be judged
// without running it, and "system.policy" puts everything together (the actors, the grants, the
// audit trail, auto-approval and the review gates).
//
// Nothing here changes or keeps anything: each answer reads the settings document and the stores
// anew, and every refusal is part of the answer. Keys of every answer are written in a fixed order.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "desktop/consent/askable.h"
#include "desktop/consent/task_policy.h"
#include "desktop/consent/workbench.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_consent::policy_report {

using orvex_consent::workbench::Workbench;
using orvex_policy::PolicyLane;
using orvex_policy::TaskPolicy;
using orvex_policy::registry::Denial;
using orvex_wm_types::error::Result;

// One row of what a lane may do, probed with one command.
struct CapabilityRow {
  std::string_view label;
  std::string_view command;  // the probe
  std::string_view help;
};

// The rows of `effective` and of the lane cards, in the order shown.
inline constexpr std::array<CapabilityRow, 8> kCapabilityRows{{
    {"Windows", "window.open", "Open, move and close windows"},
    {"Files (read)", "fs.read", "Read files"},
    {"Files (write)", "fs.write", "Change files"},
    {"Network", "web.fetch", "Fetch from the web"},
    {"Shell", "terminal.exec", "Run shell commands"},
    {"Clipboard", "clipboard.read", "Read the clipboard"},
    {"Projects", "workspace.create", "Create and remove projects"},
    {"Apps", "app.install", "Install and remove apps"},
}};

static_assert([] {
  for (std::size_t i = 0; i < kCapabilityRows.size(); ++i) {
    if (kCapabilityRows[i].label.empty() || kCapabilityRows[i].command.empty() || kCapabilityRows[i].help.empty())
      return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kCapabilityRows[j].command == kCapabilityRows[i].command) return false;
    }
  }
  return true;
}(), "every capability row has a label, a probe and help, and probes a command of its own");

// The explanation of a call that a stored grant already covers.
inline constexpr std::string_view kAlreadyAllowed = "Already allowed — you approved this, so it will not ask again.";

// The lane a report is about: "console", "task", "app" and "agent" name theirs; anything else, and
// no text, is the assistant's lane.
PolicyLane parse_lane(std::optional<std::string_view> text);

// The policy a lane runs under: `root` for the console, the assistant's policy over the
// workbench's workspace root and granted folders for chat and task, and a policy that allows
// nothing for none, app and agent.
TaskPolicy lane_policy(Workbench& wb, PolicyLane lane);

// {"capabilities": one object per askable capability, in the table's order}.
orvex_json::Value catalogue();

// {"lane", "name", "summary", "capabilities", "workspaceRoot", "grants", "workspace"}.
orvex_json::Value effective(Workbench& wb, PolicyLane lane);

// {"kind": "lane", "id", "name", "summary", "capabilities", "editable": false}.
orvex_json::Value lane_card(Workbench& wb, PolicyLane lane);

// The verdict on one call; read-only when `read_only` is set or when the command running now runs
// in read-only mode.
orvex_json::Value check_as(Workbench& wb, PolicyLane lane, bool read_only, std::string_view command,
                           const orvex_json::Value& call_args);

// The verdict on one call for exactly this lane and mode: {"lane", "command", "outcome": "allowed",
// "explain"} (plus "claim" for a package read allowed under its claim), or `refused`.
orvex_json::Value check_in(Workbench& wb, PolicyLane lane, bool read_only, std::string_view command,
                           const orvex_json::Value& call_args);

// {"lane", "command", "outcome", "tier", "verdict", "explain"} of a refusal.
orvex_json::Value refused(PolicyLane lane, std::string_view command, const Denial& denial);

// The whole report of "system.policy": {"actors", "grants", "terminalGrants", "audit",
// "legacyFullAccess", "catalogue", "workspaceRoot", "grantedPaths", "autoApprove", "reviewGates"}.
orvex_json::Value report(Workbench& wb);

// ---- the commands, with their arguments still to decode ----

Result<orvex_json::Value> catalogue_command(Workbench& wb, orvex_json::Value args);
Result<orvex_json::Value> effective_command(Workbench& wb, orvex_json::Value args);
Result<orvex_json::Value> check_command(Workbench& wb, orvex_json::Value args);
Result<orvex_json::Value> report_command(Workbench& wb, orvex_json::Value args);

using Handler = Result<orvex_json::Value> (*)(Workbench&, orvex_json::Value);

struct Command {
  std::string_view name;
  Handler handler;
};

// The four commands, sorted by name: what the dispatcher routes here.
inline constexpr std::array<Command, 4> kCommands{{
    {"policy.catalogue", &catalogue_command},
    {"policy.check", &check_command},
    {"policy.effective", &effective_command},
    {"system.policy", &report_command},
}};

static_assert(orvex_text::strictly_sorted(kCommands, &Command::name), "kCommands stay in byte order, each name once");

// The row of a command name (exact), or null.
const Command* command(std::string_view name);

}  // namespace orvex_consent::policy_report
