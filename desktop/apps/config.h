// A package's configuration values: where the file of the person's chosen values lives (outside
// the package folder, so that they survive reinstalls), how it is read, the description the
// settings page and `app.config` show, and the save behind `app.configure` and the settings
// page's `app_configure`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/apps/env.h"
#include "desktop/apps/lifecycle.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::store {

// `VAVOVEZ_ER_CONFIG_DIR` when set, else ~/.orvex-desktop/config (of "." without HOME); read anew
// at every call.
std::filesystem::path config_dir();
// The config folder's "<id>.json".
std::filesystem::path config_path(std::string_view package_id);
// The stored values: the file's object; a missing, unreadable or non-object file reads as {}.
orvex_json::Object config_values(std::string_view package_id);
// {"id", "fields", "values", "effective", "restartFields"} of the installed package.
Answer describe_config(std::string_view package_id);
// The description with "windows" and "running" appended.
Answer describe_config_live(env::AppsEnv& env, std::string_view package_id);
// Saves the new values over the stored ones (atomically; saves of one package one at a time)
// and settles the change: {"id", "values", "changed", "restartFields", "windows", "told",
// "restartNeeded", "restarted", "restartError"?}.
orvex_engine::Task<Answer> configure(env::AppsEnv& env, std::string package_id, orvex_json::Object values,
                                     bool restart);

}  // namespace orvex_apps::store
