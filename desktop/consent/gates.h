// Review gates: the person's three switches (private data, outside sends, destructive changes)
// that hold a consequential command of the assistant's scripts until the person approves it.
//
// `check` runs in the command path of code mode for every `wm` command a script sends. Only the
// chat lane is gated, and only what its policy would run anyway: a request whose origin lies
// outside the workbench is refused at once (the person is told afterwards with a notice card);
// one from the workbench or the host waits for the person's card, and an approval for the session
// is kept when the call names exactly what it acts on. Every decision is one "gate" record of the
// host's audit log. The gates never widen what the policy allows.
//
// The origin and the diagnostics mode of a running command travel with its task: `carrying` and
// `in_mode` set them for one command future, `current` and `current_mode` read them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/consent/gate_grants.h"
#include "desktop/consent/gated_commands.h"
#include "desktop/consent/task_policy.h"
#include "desktop/consent/workbench.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::gates {

using orvex_desktop_permissions::provenance::Origin;
using table::Match;

// The time a gate card waits for the person.
inline constexpr std::chrono::seconds kCardLimit{120};

// Passes (the command runs), or the refusal text that becomes the command's error.
using Verdict = std::expected<void, std::string>;

// Holds one script command at its review gate when it must be. `wb` must stay alive until the
// returned task ends (the core outlives every command it runs).
orvex_engine::Task<Verdict> check(workbench::Workbench& wb, orvex_policy::TaskPolicy policy, std::string requester,
                                  std::string command, orvex_json::Value args, std::optional<std::string> job_id);

// ---- the carried context of a running command ----

// The slot holding the origin of the command the current task runs.
const orvex_engine::TaskLocal<Origin>& origin_slot();

// Runs `command` with the diagnostics mode set.
template <class T>
orvex_engine::Task<T> in_mode(orvex_policy::diagnostics::Mode mode, orvex_engine::Task<T> command) {
  typename orvex_engine::TaskLocal<orvex_policy::diagnostics::Mode>::Scoped scope(
      orvex_policy::diagnostics::running_mode(), std::make_shared<const orvex_policy::diagnostics::Mode>(mode));
  co_return co_await std::move(command);
}

// Runs `command` with its origin carried (none: no origin).
template <class T>
orvex_engine::Task<T> carrying(std::optional<Origin> origin, orvex_engine::Task<T> command) {
  typename orvex_engine::TaskLocal<Origin>::Scoped scope(
      origin_slot(), origin ? std::make_shared<const Origin>(std::move(*origin)) : nullptr);
  co_return co_await std::move(command);
}

// The origin of the command the current task runs; none outside `carrying`.
std::optional<Origin> current();
// Whether the current task runs read-only self-diagnostics.
bool current_mode();

// ---- texts ----

// 0 outside, 1 workbench, 2 host; 0 without an origin.
std::uint8_t trust_of(const std::optional<Origin>& origin);
// "no origin", the badge, or the badge, " → " and the lineage.
std::string source_line(const std::optional<Origin>& origin);
// "You" for the host, the badge for any other origin, "A request with no known origin" without.
std::string asked_by(const std::optional<Origin>& origin);
// What a session approval of the match covers.
std::string session_covers(const Match& match);

// ---- records ----

// Appends the decision's "gate" record to the host's audit log; a failed append is logged.
void audit(workbench::Workbench& wb, const Match& match, const std::optional<Origin>& origin,
           const std::string& scope_hash, std::string_view approver, std::string_view outcome);
// Tells the person that a request from outside was refused: a notice card raised in the
// background, whose answer runs nothing.
void notice(workbench::Workbench& wb, const Match& match, const std::optional<Origin>& origin,
            const std::string& requester);
// Removes a kept session approval (audited); false for an unknown id.
bool revoke(workbench::Workbench& wb, std::uint64_t id);

// ---- the switches ----

// {"categories": one object per gate: key, title, covers, on}.
orvex_json::Value report(workbench::Workbench& wb);
// "security.reviewGatesSet": the console switches gates on and off; answers the report.
orvex_wm_types::error::Result<orvex_json::Value> set(workbench::Workbench& wb,
                                                     const orvex_wm_types::caller::Caller& caller,
                                                     const orvex_json::Value& args);

}  // namespace orvex_consent::gates
