// Sending a failed instruction again: the person's button on an agent window whose badge says its
// last instruction was never accepted.
//
// Only an inbox event that is itself "failed" goes out again, so an agent is never given an
// instruction it may already have taken. The copy is a new event under the failed one's sender,
// with a payload that names the original ("resendOf") and the dedupe key "resend:<id>", so a
// second press is the same message; it wakes nobody and the recipient's package is handed its
// backlog at once.
//
//   auto answer = orvex_agents::continuity::resend(host, "evt-12");   // {"resent", "of", "to", "delivered"}
#pragma once

#include <expected>
#include <string_view>

#include "desktop/agents/env.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::continuity {

// The refusal every caller but the console gets, before its arguments are read.
inline constexpr std::string_view kResendIsThePersons = "agents.resend is the person's button in the agent's window";

// Posts a copy of the failed event `event_id` and hands the recipient's backlog over: {"resent":
// the new event's id, "of": the id given, "to": the recipient, "delivered": how many were handed}.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> resend(env::AgentsHost& host,
                                                                         std::string_view event_id);

// `agents.resend`: the console's alone; the arguments are the inbox's id record, of which only "id"
// is read.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> resend_command(
    env::AgentsHost& host, const orvex_wm_types::caller::Caller& caller, orvex_json::Value args);

}  // namespace orvex_agents::continuity
