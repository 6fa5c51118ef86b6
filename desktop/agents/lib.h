// What a running coding agent is, and how an address finds one.
//
// Every function takes the agents' host and reads the window registry as it is at that moment:
// instances are copied out of it, never cached. Only windows with both a package and an agent name
// are agents.
//
//   if (auto found = orvex_agents::resolve(host, "milo")) open(found->window_id);
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_agents {

namespace env {

// The settings' active workspace.
std::optional<std::string> active_workspace(AgentsHost& host);
// The settings' workspaces, from one snapshot, in settings order.
std::vector<Workspace> workspaces(AgentsHost& host);

}  // namespace env

// Whether a package manifest (as JSON) declares an agent block: a member "agent" that is not null.
bool declares_agent(const orvex_json::Value& manifest);

// The agent in that window record: none unless the record has both a package and an agent name.
std::optional<Instance> instance_of(const orvex_desktop_model::WindowInfo& window);
// Every agent, in registry order.
std::vector<Instance> all_instances(env::AgentsHost& host);
// The agents of that package in view: every workspace's when none is active, else those of the
// active workspace and the sticky ones. Registry order.
std::vector<Instance> instances(env::AgentsHost& host, std::string_view package_id);
// A copy of the window record with that id; "not_found" "no window <id>" when there is none.
std::expected<orvex_desktop_model::WindowInfo, orvex_wm_types::error::ApiError> find_window(env::AgentsHost& host,
                                                                                            std::string_view window_id);

// The agent an address names: the first window bearing exactly that name; else the one window
// whose name matches ignoring ASCII case (none when several do); else, when no window matched at
// all, the open window that formerly bore the name.
std::optional<Instance> resolve(env::AgentsHost& host, std::string_view address);
// The resolved agent's own spelling of the address, or the address unchanged.
std::string canonical(env::AgentsHost& host, std::string_view address);
// The workspace of the window that answers to the address, by the rule of `resolve`.
std::optional<std::string> sender_workspace(env::AgentsHost& host, std::string_view address);

}  // namespace orvex_agents
