// What the consent layer and code mode see of a package when they judge a read-only call to it:
// the manifest the package runs with, cut down to what the person approved, and whether a running
// instance serves the call's target.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/app-host/env.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::read_only {

struct ForRead {
  std::optional<orvex_wm_types::manifest::AppManifest> manifest;  // approved; none when unknown
  bool running = false;
};

// The call's target is the window or tab ("windowId", "tabId") and its workspace, else the
// workspace ("workspaceId"), else the active one; the instance serving it is the package's global
// instance or its instance in that workspace. Its manifest, restricted to the approvals stored in
// the settings now; none (and "not running") when no instance of the package serves the target.
// The installed manifest of a package that does not run comes with the package store.
ForRead approved_for_read(env::AppHostEnv& env, std::string_view package_id, const orvex_json::Value& args);

}  // namespace orvex_app_host::read_only
