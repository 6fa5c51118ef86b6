// Every party one can talk to on the workbench: the assistant, the person at the console, each
// installed package that declares a coding agent and each window in which such a package runs an
// agent. The answer of `agents.list`; the message sender and the roster build on the same rows.
#pragma once

#include "desktop/agents/env.h"
#include "libs/platform/json/value.h"

namespace orvex_agents {

// {"agents": rows}: the two core rows, then each agent package's row followed by its instance
// rows in registry order. Never fails.
orvex_json::Value list(env::AgentsHost& host);

}  // namespace orvex_agents
