// The `permissions` commands: the person, at the console, lists the waiting permission requests,
// looks at one, approves or refuses it, brings the permission card forward, and reads the recent
// consent decisions ("permissions.pending", "permissions.get", "permissions.approve",
// "permissions.deny", "permissions.focus", "permissions.audit").
//
// Every command works on the permission broker of the workbench's consent state and keeps no state
// of its own. Settling is the person's alone: only the console may list or settle requests, so no
// agent, package or script can approve its own request. The decision log may also be read by the
// system and by agent tasks.
//
// The commands copy the waiting list and then settle by id without holding anything across the two
// steps; an answer that lands in between wins, and the command reports that it lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/consent/broker.h"
#include "desktop/consent/workbench.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::permissions {

using orvex_consent::security::PendingDetail;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The error codes of these commands.
namespace code = orvex_wm_types::error::code;

// What a caller other than the ones a command admits is told, before any argument is read.
inline constexpr std::string_view kRefusal =
    "answering a permission request is the person's, at the console or on the card. This lane cannot resolve one "
    "— a caller that could approve its own request would be granting itself what it asked for.";

// The request a command names: by its id, by the job it parked, or both.
struct Target {
  std::optional<std::string> id;
  std::optional<std::string> job_id;

  static auto json_record() {
    using orvex_json::field;
    using S = Target;
    return orvex_json::record<S>("Target", field("id", &S::id), field("jobId", &S::job_id));
  }
  friend bool operator==(const Target&, const Target&) = default;
};

struct ApproveArgs {
  Target target;
  std::optional<PermissionScope> scope;  // once when absent

  static auto json_record() {
    using orvex_json::field;
    using S = ApproveArgs;
    return orvex_json::record<S>("ApproveArgs", orvex_json::flatten(&S::target), field("scope", &S::scope));
  }
  friend bool operator==(const ApproveArgs&, const ApproveArgs&) = default;
};

struct DenyArgs {
  Target target;
  std::optional<std::string> reason;

  static auto json_record() {
    using orvex_json::field;
    using S = DenyArgs;
    return orvex_json::record<S>("DenyArgs", orvex_json::flatten(&S::target), field("reason", &S::reason));
  }
  friend bool operator==(const DenyArgs&, const DenyArgs&) = default;
};

namespace audit {

// How many decisions a reply holds when none is asked for, and at most.
inline constexpr std::size_t kDefaultLimit = 50;
inline constexpr std::size_t kMaxLimit = 300;

struct Args {
  std::optional<std::uint64_t> limit;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Args>("AuditArgs", field("limit", &Args::limit));
  }
  friend bool operator==(const Args&, const Args&) = default;
};

// The number of decisions to reply with: 50 when the arguments cannot be read or name no limit,
// otherwise the limit held between 1 and 300.
std::size_t limit_of(const orvex_json::Value& args);

// "permissions.audit": {"decisions": the newest decision records, newest first, at most the limit}.
Result<orvex_json::Value> run(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args);

}  // namespace audit

// ---- shared operations ----

// The text naming a target in messages: "no request", "job <jobId>", "id <id>" or
// "id <id> and job <jobId>".
std::string describe(const Target& target);

// The one waiting request the target names: its id equals the target's id (when given) and its
// job id is present and equals the target's job id (when given), compared as exact text. Errors:
// "invalid" for a target naming nothing, "not_found" for no match, "ambiguous" for several.
Result<PendingDetail> find(std::span<const PendingDetail> pending, const Target& target);

// The scope an approval grants: the asked scope (once when absent) when the request offers it, or
// once when the request offers none; otherwise "refused".
Result<PermissionScope> scope_for(const PermissionRequest& request, std::optional<PermissionScope> asked);

// The view of one waiting request at `now_ms`, with the active workspace of the command.
orvex_json::Value view(const PendingDetail& detail, std::uint64_t now_ms,
                       const std::optional<std::string>& active_workspace);

// ---- the commands ----

// "permissions.pending": {"pending": one view per waiting request, in id order}. Arguments are
// ignored.
Result<orvex_json::Value> pending(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args);
// "permissions.get": the view of the request a `Target` names.
Result<orvex_json::Value> get(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args);
// "permissions.approve": grants the request `ApproveArgs` name at the asked scope, at the console.
Result<orvex_json::Value> approve(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args);
// "permissions.deny": refuses the request `DenyArgs` name, with the reason as its note.
Result<orvex_json::Value> deny(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args);
// "permissions.focus": brings the permission card layer forward when something waits; a `Target`
// that names a request must name a waiting one. Unreadable arguments count as an empty target.
Result<orvex_json::Value> focus(workbench::Workbench& wb, const Caller& caller, orvex_json::Value args);

// ---- the command table ----

// Which callers a command admits.
enum class Admits : std::uint8_t {
  Console,                // the person at the console only
  ConsoleSystemOrTask,    // the console, the system and agent tasks
};

// Whether `admits` lets the caller in.
bool admitted(Admits admits, const Caller& caller);

using Handler = Result<orvex_json::Value> (*)(workbench::Workbench&, const Caller&, orvex_json::Value);

struct Command {
  std::string_view name;
  Admits admits;
  Handler handler;
};

// The six commands, sorted by name: what the dispatcher routes here.
inline constexpr std::array<Command, 6> kCommands{{
    {"permissions.approve", Admits::Console, &approve},
    {"permissions.audit", Admits::ConsoleSystemOrTask, &audit::run},
    {"permissions.deny", Admits::Console, &deny},
    {"permissions.focus", Admits::Console, &focus},
    {"permissions.get", Admits::Console, &get},
    {"permissions.pending", Admits::Console, &pending},
}};

// The row of a command name, or null.
const Command* command(std::string_view name);

}  // namespace orvex_consent::permissions
