// Changing who a running coding agent is: a new name (`agents.rename`) or another role
// (`agents.setRole`).
//
// A name is an address. A rename keeps the agent reachable: the mail queued for the old name moves
// to the new one, the old name keeps reaching the agent while its window is open, and the new name
// may neither equal nor sound like another address. A role belongs to the package: only one whose
// agent declares `acceptsRole` and `reassignable` lets it change while the agent runs. The package
// instance serving the window hears of both ("renameAgent", "reassignRole").
//
// No step is undone when a later one fails; a refused role change changes nothing.
//
//   auto renamed = orvex_agents::rename(host, {.address = "milo", .name = "kai"});
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "desktop/agents/env.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_agents {

// The package instance serving the agent's window: the one of the window's workspace, else the one
// of the window itself; null when none runs.
std::shared_ptr<env::RunningAgent> serving_instance(env::AgentsHost& host, std::string_view package_id,
                                                    std::string_view window_id);

// `agents.rename`: {"address": the new name, "was": the old one, "windowId", "moved": the open
// inbox events readdressed, "told": the serving instance was notified}.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> rename(
    env::AgentsHost& host, const orvex_wm_types::args::agents::RenameArgs& args);

// `agents.setRole`: {"address", "role" (null for none), "windowId", "applied": the serving instance
// was notified}. A role that is blank after trimming clears it.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> set_role(
    env::AgentsHost& host, const orvex_wm_types::args::agents::RoleArgs& args);

}  // namespace orvex_agents
