// Sending a message to a coding agent (`agents.sendMessage`).
//
// `send_message` decides who sends (`send_as::effective`) and who receives (by address, or by the
// work the message is about), refuses what may not go (self-addressing, an address nobody answers
// to, a body that is not whole, a spent hop or thread budget, contradictory reply flags), posts the
// message to the recipient's durable inbox, records the hand-off in the sending agent's continuity,
// and then hands it to the running agent's package or, when asked, starts the recipient. The
// answer says exactly which of six things happened, in words a model reading it can neither take
// a queued message for a delivered one nor retry a success:
//
//   "handedOver"    an isolate has it (not acceptance: it may be typed in when a turn ends)
//   "inInbox"       the recipient reads its own inbox (console, system, tasks)
//   "wakeRequested" the recipient is being started for it
//   "wakeFailed"    it could not be started; the message waits
//   "queued"        nothing runs for the recipient and no wake was asked for
//   "duplicate"     a message with the same dedupeKey is on record; nothing was added
//
// Up to the post nothing is recorded; after it nothing is refused.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/agents/env.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_agents {

namespace send_as {

// The caller the message goes out as. Without `from`, or with the caller's own address, the caller
// itself; a package may name one of its own open agent windows and then sends as it; every other
// `from` is "forbidden".
orvex_wm_types::error::Result<orvex_wm_types::caller::Caller> effective(env::AgentsHost& host,
                                                                         const orvex_wm_types::caller::Caller& caller,
                                                                         const std::optional<std::string>& from);

}  // namespace send_as

// The pipeline behind `agents.sendMessage`; waits only while the recipient is being started. The
// blocking steps run on a blocking worker.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> send_message(
    orvex_wm_types::args::agents::SendArgs args, std::shared_ptr<env::AgentsHost> host,
    orvex_wm_types::caller::Caller caller);

namespace send_checks {

// The handler of `agents.sendMessage`: the argument value checked and decoded, then sent.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> send(orvex_json::Value args,
                                                                          std::shared_ptr<env::AgentsHost> host,
                                                                          orvex_wm_types::caller::Caller caller);

}  // namespace send_checks

}  // namespace orvex_agents
