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

// The instance of the package that serves the call's target (`Target::of` the arguments,
// `instance_at`), and the manifest it runs with, else the package's manifest (`manifest_for`),
// restricted to the approvals stored in the settings now; none (and "not running") for a package
// that neither runs nor is installed.
ForRead approved_for_read(env::AppHostEnv& env, std::string_view package_id, const orvex_json::Value& args);

}  // namespace orvex_app_host::read_only
