// The routes a person approved for a package's notices (the settings' `packageRoutes`): the
// package's own view of them (`app.agent.routes`), the check an addressed notice must pass, and
// the person's listing and removal (`routes.list`, `routes.remove`).
//
// A route names what the package sends along it (its key), the workspace it may reach and,
// optionally, the one agent there. A notice carries no key, so any route of the package to that
// workspace (and agent) admits it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "desktop/settings/package_route.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::package_asks {

using orvex_settings::package_route::PackageRoute;

// The most characters (Unicode code points) a route's key holds.
inline constexpr std::size_t kKeyChars = 120;

// The package's routes from the current settings, in stored order.
std::vector<PackageRoute> routes_of(env::AppHostEnv& env, std::string_view package_id);

// Whether a notice of `package_id` naming `workspace_id` and `to` may go there: nothing when it
// may, else the refusal. A notice naming an agent but no workspace is checked against `fallback`
// (the calling instance's workspace).
std::optional<std::string> check_route(const std::vector<PackageRoute>& routes, std::string_view package_id,
                                       std::optional<std::string_view> fallback,
                                       std::optional<std::string_view> workspace_id,
                                       std::optional<std::string_view> to);

// The workspace's name when it holds more than white space, else its id; none when the settings
// have no workspace of that id.
std::optional<std::string> workspace_name(env::AppHostEnv& env, std::string_view workspace_id);

// An agent name: trimmed, empty is none; otherwise letters and digits of any script, "-", "_" and
// "/" only. The error is the refusal of a route request naming it.
std::expected<std::optional<std::string>, std::string> valid_to(std::string_view to);

// A route key trimmed, when it holds 1 to `kKeyChars` characters.
std::optional<std::string> valid_key(std::string_view key);

// The body of `app.agent.routes`: {"routes": the package's routes, "workspaces": [{"id","name"}]}.
orvex_json::Value for_package(env::AppHostEnv& env, std::string_view package_id);

// The body of `routes.list`: every stored route with its workspace's name (null when the workspace
// is gone).
orvex_json::Value list(env::AppHostEnv& env);

// The body of `routes.remove` ({"appId", "key"}, the console only): removes every route of that
// package and key and answers {"removed": count}; the settings are saved even when none matched.
orvex_wm_types::error::Result<orvex_json::Value> remove(env::AppHostEnv& env,
                                                        const orvex_wm_types::caller::Caller& caller,
                                                        const orvex_json::Value& args);

// Registers the bodies of `op_app_agent_request_route` and `op_app_agent_routes`.
void add_routes_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::package_asks
