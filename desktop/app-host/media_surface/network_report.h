// The callback that hears a media surface's network reports from the web view layer: it keeps
// them in the package's network record and tells the package's console once about each host the
// allowlist newly refused.
#pragma once

#include <memory>
#include <string>

#include "desktop/apps/env.h"
#include "desktop/native-views/rule_reports.h"
#include "libs/platform/clock/clock.h"

namespace orvex_app_host::media_surface::network_report {

// The listener of one opened surface of package `package_id`, whose console lines are kept under
// `log_key`. It holds the environment weakly (the web view layer keeps its listeners for the life
// of the process): once the environment is gone, reports are still recorded but no console line
// is written. Report times are `clock`'s wall time.
orvex_native_views::rule_reports::Listener listener(
    std::string package_id, std::string log_key, const std::shared_ptr<orvex_apps::env::AppsEnv>& env,
    std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>());

}  // namespace orvex_app_host::media_surface::network_report
