// Schedules: recurring work the person or the system asks for, kept in the settings' `schedules`
// in creation order, and the commands of the "schedule" namespace that list, expand, create, edit
// and remove them, skip or move single occurrences, and list the schedule provider packages.
//
// Each command decodes its own arguments (the records of `orvex_wm_types::args::schedule`); what
// does not decode is answered "bad_request" with the decoder's message, and nothing happens.
// Every change is one `SettingsStore::update` (the id of a new schedule is chosen under the same
// lock that appends it). After a stored change, in this order: "pushState" to the windows, one
// `scheduler::tick` on the calling thread, one signal of `scheduler::nudge::NUDGE`; then the
// answer. A failed save answers the store's error and runs none of these.
//
// An "auto" schedule owned by "system" makes the scheduler wake the assistant with its brief as
// work to do now. So only the person's console may create such a schedule or change one so that
// it is (or stays) one: any other caller is answered "forbidden" and nothing is stored. Every other
// schedule is open to any caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/shared/model/work.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::schedule {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

// The code of arguments that do not decode, in this namespace.
inline constexpr std::string_view kBadRequest = "bad_request";
// How far a listing reaches when it names no end, and how many occurrences of each schedule it
// lists when it names no cap.
inline constexpr std::chrono::seconds kListingReach{2'592'000};  // 30 days
inline constexpr std::uint64_t kListingCap = 500;

// ---- commands ----

// "schedule.providers": the installed packages that declare a schedule provider,
// {"providers": [{"id", "label", "subsystems", "verbs", "complete"}]}.
Result<orvex_json::Value> providers(Host& host);

// "schedule.list": {"schedules": every stored schedule, in stored order}.
Result<orvex_json::Value> list(Host& host);

// "schedule.occurrences" {id?, from?, to?, cap?}: {"occurrences": [{"scheduleId", "occurrence",
// "title", "owner", "autonomy", "targetWorkspace", "durationMinutes"}]}, grouped by schedule in
// stored order, each group in time order, at most `cap` (500) per schedule. The window runs from
// `from` (now when absent or not RFC 3339) to `to` (30 days after its start when absent or not RFC
// 3339). A start so late that 30 days after it lie past the calendar's end (9999-12-31) is
// "bad_request" "from is too late to list 30 days after it".
Result<orvex_json::Value> occurrences(Host& host, orvex_json::Value args);

// "schedule.create": the new schedule, id "sch-<n>" (n from the count of schedules plus one, the
// first free), autonomy "propose" unless given. "invalid_args" "an `auto` schedule needs a
// targetWorkspace to run in"; "forbidden" for an auto schedule of the system from any caller but
// the console.
Result<orvex_json::Value> create(Host& host, const Caller& caller, orvex_json::Value args);

// "schedule.update": the updated schedule. "not_found" "no schedule <id>"; the refusals of create,
// checked on the schedule as it would be.
Result<orvex_json::Value> update(Host& host, const Caller& caller, orvex_json::Value args);

// "schedule.remove" {id}: null; minted work items stay.
Result<orvex_json::Value> remove(Host& host, orvex_json::Value args);

// "schedule.skip" {id, occurrence}: the occurrence's edit (keyed by the text as given) becomes a
// skip; null.
Result<orvex_json::Value> skip(Host& host, orvex_json::Value args);

// "schedule.reschedule" {id, occurrence, start}: the occurrence's edit becomes a move to `start`
// (stored as given); null.
Result<orvex_json::Value> reschedule_occurrence(Host& host, orvex_json::Value args);

}  // namespace orvex_workspaces::schedule
