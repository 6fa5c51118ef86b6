// What a coding agent owes, as "agents.owed" and the global inventory read it.
//
// A package may ask only about its own agent windows (or itself), an agent only about itself (its
// own name, or a name its own window answers to); the person, the assistant, tasks and command-port
// clients may ask about any address.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/env.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::owed {

using Resolve = std::function<std::optional<Instance>(std::string_view address)>;

// What the agent at the address owes, with its message's stage; null when nothing.
orvex_json::Value owed(env::AgentsHost& host, std::string_view address);

// The answer of agents.owed for the caller, over the record and the environment's lookups.
orvex_wm_types::error::Result<orvex_json::Value> owed_for(const awaiting::Awaiting& awaiting,
                                                          const orvex_wm_types::caller::Caller& caller,
                                                          std::string_view address, const Resolve& resolve,
                                                          const awaiting::StatusOf& status);
orvex_wm_types::error::Result<orvex_json::Value> owed_for(env::AgentsHost& host,
                                                          const orvex_wm_types::caller::Caller& caller,
                                                          std::string_view address);

// The command: decodes {"address"} (or ["address"]) and answers `owed_for`.
orvex_wm_types::error::Result<orvex_json::Value> command(env::AgentsHost& host,
                                                         const orvex_wm_types::caller::Caller& caller,
                                                         orvex_json::Value args);

}  // namespace orvex_agents::owed
