// What a developer sees of one package (`dev::inspect`, for `app.inspect`) and what the system's
// diagnosis sees of one running instance (`diagnose_app`): the manifest's declarations, every
// instance with its workspace, windows, commands and console lines, whether each isolate still
// answers a ping (3 s each, one after another), the package's windows and errors, the loaded and
// source versions, a manifest that no longer loads, the last reload and what is withheld for
// want of approval. Neither changes anything.
#pragma once

#include <chrono>
#include <string>

#include "desktop/apps/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps {

// How long a ping of an isolate may take.
inline constexpr std::chrono::seconds kPingLimit{3};

// One running instance by its registry key: {"id": key, "running": false} when none has it;
// else {"id", "instance", "running", "workspace", "windows", "commands", "inputs", "outputs",
// "permissions", "isolate" (the ping's result when `probe`, else null), "logs"}. Never fails.
orvex_engine::Task<orvex_json::Value> diagnose_app(env::AppsEnv& env, std::string key, bool probe);

}  // namespace orvex_apps

namespace orvex_apps::dev {

// Everything known about the package (see above); its installed manifest's load error when it
// neither runs nor loads.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> inspect(env::AppsEnv& env, std::string package_id,
                                                                             bool deep);

}  // namespace orvex_apps::dev
