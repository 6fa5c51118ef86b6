// The inbox, delivery and agent commands at the dispatcher: "inbox.post", "inbox.list",
// "inbox.get", "inbox.claim", "inbox.defer", "inbox.done", "inbox.drop", "inbox.failed",
// "inbox.summary", "inbox.mailbox", "inbox.lifecycle", "inbox.duplicates", and the agent
// operations of the delivery code: "agents.read", "agents.prompt", "agents.interrupt",
// "agents.restart", "agents.inventory", "agents.status", "agents.deliveryMetrics"; and the list of
// everyone one can talk to, "agents.list"; the agent names, "agents.names" and "agents.setNames";
// who holds which work, "agents.routing"; and what an agent owes, "agents.owed".
//
// The handlers decide only who posts (always the caller), whose name a claim is made in (the
// `owner` given, else the caller's) and which state each settle command records; the inbox and
// the delivery code do the rest, with the core as their host and the caller where they judge it.
// Those that read or write the task database run on the engine's blocking pool; the agent
// operations are awaited on the engine.
#pragma once

#include <vector>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::inbox_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::inbox_commands
