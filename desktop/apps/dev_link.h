// Development links: a package's source folder linked in place of its installed copy, so that
// every open, start and reload reads the developer's live files. The apps folder's entry for the
// package id becomes a symbolic link to the folder's canonical path; an installed copy standing
// there steps aside first (dev_fork.h). Linking starts, stops and reloads nothing by itself;
// `dev_open::link_and_reload` links and reloads in one step.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev {

// Links the folder `path` ("~/" expanded) names in place of the package its manifest names:
// {"linked", "source", "at", "version", "watching", "permissions", "warning"}. `in_flow`: the link is
// one step of a larger developer flow, which the active workspace remembers wherever the folder is.
orvex_wm_types::error::Result<orvex_json::Value> link_as(env::AppsEnv& env, std::string_view path, bool in_flow);
orvex_wm_types::error::Result<orvex_json::Value> link(env::AppsEnv& env, std::string_view path);
orvex_wm_types::error::Result<orvex_json::Value> link_in_flow(env::AppsEnv& env, std::string_view path);
// The apps port's "link" {"path", "flow"?}.
orvex_wm_types::error::Result<orvex_json::Value> port_link(env::AppsEnv& env, orvex_json::Value args);

// Every entry of the apps folder that is a symbolic link (broken ones too), in byte order.
std::vector<std::string> linked_ids();
// Each linked id whose link resolves, with its source folder.
std::map<std::string, std::filesystem::path> linked_sources();
// {id: source path} of `linked_sources`.
orvex_json::Value linked_sources_json();

}  // namespace orvex_apps::dev

namespace orvex_apps::dev_open {

// Links the folder within a flow and reloads the package ("linked"): {"linked": true, "warning",
// "link", "reload"}, or {"linked": false, "error"} when the link failed (nothing is reloaded).
orvex_engine::Task<orvex_json::Value> link_and_reload(std::shared_ptr<env::AppsEnv> env, std::filesystem::path folder,
                                                      std::string package_id);

}  // namespace orvex_apps::dev_open
