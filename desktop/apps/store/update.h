// Keeping installed packages current and taking them out: the reload of a package an install
// replaced while it ran or showed windows, the update of a package from the place it came from
// (only to a newer version), and the uninstall, which stops the package and removes its folder
// (only the link of a linked package) and keeps its saved configuration and the person's
// permission decisions.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/apps/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::store {

// The "version" of the folder's manifest; none when the manifest does not load or has none.
std::optional<std::string> version_in(const std::filesystem::path& folder);

// None when the offered version may be installed over the installed one (either missing or not
// of the three-number form, or the offered one higher); else the reason it is not an update.
std::optional<std::string> not_an_update(std::optional<std::string_view> installed,
                                         std::optional<std::string_view> offered);

// The answer of an update that found nothing newer: {"id", "upToDate", "installedVersion",
// "offeredVersion", "reason", "reloaded": false}.
orvex_json::Value up_to_date(std::string_view package_id, const std::optional<std::string>& installed,
                             const std::optional<std::string>& offered, std::string reason);

// The install answer after the reload of a package that was running or shows windows
// ("installed"): "reloadNeeded" set, "reloaded" and, after a failed reload, "reloadError" added.
// Never fails: the install is done either way.
orvex_engine::Task<orvex_json::Value> reload_if_replaced(std::shared_ptr<env::AppsEnv> env, orvex_json::Value answer);

// Fetches the package again from where its origin says, installs it only when that offers a
// newer version and reloads it when it ran or showed windows (reason "updated").
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> update(std::shared_ptr<env::AppsEnv> env,
                                                                           std::string package_id);

// Stops the package, takes its folder out of the apps folder (a link as itself, telling the
// workspace it is unlinked) and answers {"uninstalled", "wasLinked", "configKept"}.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> uninstall(std::shared_ptr<env::AppsEnv> env,
                                                                              std::string package_id);

}  // namespace orvex_apps::store
