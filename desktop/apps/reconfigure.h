// Reconfiguration: what a saved package configuration changes, telling every running instance
// of the package the new values in place ("configure" {"config", "changed", "previous"}), or
// restarting the package when the caller asked for that, and the answer of the save.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::reconfigure {

// The plan of one save.
struct Change {
  orvex_json::Object values;    // the stored values with the new ones put in (replaced in place, else appended)
  orvex_json::Object previous;  // every declared setting in force before: stored, else default, else null
  orvex_json::Object config;    // the same after the save
  std::vector<std::string> changed;  // declared settings whose value in force moved (1 and 1.0 are the same)
  std::vector<std::string> restart;  // those of them that need a restart
};

// "invalid_args" "app <id> declares no config field \"<name>\" (has: a, b)" for the first new
// name the manifest does not declare.
std::expected<Change, orvex_wm_types::error::ApiError> plan(const orvex_wm_types::manifest::AppManifest& manifest,
                                                            const orvex_json::Object& stored,
                                                            const orvex_json::Object& updated);
// The values in force of every declared setting, in name order: stored, else default, else null.
orvex_json::Object in_force(const orvex_wm_types::manifest::AppManifest& manifest, const orvex_json::Object& stored);
// The package's windows of kind "app" that are not a tab of another window.
std::size_t open_windows(env::AppsEnv& env, std::string_view package_id);
// "configure" sent to every running instance of the package; how many took it.
std::size_t tell(env::AppsEnv& env, std::string_view package_id, const Change& change);
// {"values", "changed", "restartFields", "windows", "told", "restartNeeded", "restarted",
// "restartError"?}: a live package (running anywhere or showing a window) is restarted when
// `restart_wanted`, else its instances are told.
orvex_engine::Task<orvex_json::Value> settle(env::AppsEnv& env, std::string package_id, Change change,
                                             bool restart_wanted);

}  // namespace orvex_apps::reconfigure
