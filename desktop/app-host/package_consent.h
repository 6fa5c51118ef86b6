// The person's two commands over what a package may do: `set_permissions` records which of the
// package's declared permissions are approved (every other one is declined) and stops its running
// instance, so that its next start runs with the new set; `set_secret` keeps a key the person typed
// for a credential the package declares and the person approved, in the secret store under
// "app:" + the package id.
//
// Both belong to the console alone. The consent gate already refuses them to every other caller
// before they are dispatched; the bodies check again, for callers inside the process that reach
// them without passing the gate, and refuse with the same explanation.
#pragma once

#include <memory>
#include <string_view>

#include "desktop/app-host/env.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::package_consent {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// "refused": the act, then why this caller cannot do it.
ApiError refused(std::string_view act);

// The installed package's manifest, or "not_found" "no app \"<id>\" installed".
Result<orvex_wm_types::manifest::AppManifest> installed(std::string_view package_id);

// app.setPermissions {appId, approved = []} → {appId, approved, dropped, stopped}.
orvex_engine::Task<Result<orvex_json::Value>> set_permissions(std::shared_ptr<env::AppHostEnv> env,
                                                              orvex_wm_types::caller::Caller caller,
                                                              orvex_json::Value args);

// app.setSecret {appId, name, value} → {appId, name, saved: true}.
Result<orvex_json::Value> set_secret(env::AppHostEnv& env, const orvex_wm_types::caller::Caller& caller,
                                     orvex_json::Value args);

}  // namespace orvex_app_host::package_consent
