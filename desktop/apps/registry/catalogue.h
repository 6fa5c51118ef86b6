// What packages the person can have. The registry catalogue lists every package on offer, grouped
// by where it comes from (the packages shipped with the program first, then each registry of the
// settings in their order), each marked against what is installed; the store overview lists the
// installed packages with their state. The shipped packages are found here too.
//
// Neither catalogue fails: a registry that cannot be read is a group of its own saying why.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/packages-api/registry_entry.h"
#include "desktop/settings/settings.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::registry {

// The group name of the shipped packages.
inline constexpr std::string_view kBuiltInName = "Included with Orvex";
// The package API version this system serves.
inline constexpr std::uint32_t kApiVersion = 1;

// Where the shipped packages were looked for.
struct BuiltIn {
  std::vector<std::filesystem::path> searched;  // every candidate, in the order tried
  std::optional<std::filesystem::path> dir;     // the first candidate that is a folder
};

// {"dir": text or null, "searched": [texts]}.
orvex_json::Value to_json(const BuiltIn& built_in);

// The candidates, in order: beside an install (the executable's grandparent's
// "share/orvex-desktop/orvex-packages/examples"), a development build's runfiles
// ("<exe>.runfiles/_main/orvex-packages/examples"), `RUNFILES_DIR`'s
// "_main/orvex-packages/examples", and the nearest "orvex-packages/examples" at or above the
// source folder this program was built from.
BuiltIn built_in();

// One entry per shipped package folder whose manifest loads, sorted by name (bytes).
std::vector<desktop_packages_api::RegistryEntry> built_in_entries();
// The entry a shipped package's manifest makes; `folder` is the package folder.
desktop_packages_api::RegistryEntry built_in_entry(const orvex_wm_types::manifest::AppManifest& manifest,
                                                   const std::filesystem::path& folder);

// The install status of an offered entry against the installed manifests: "incompatible",
// "available", "outdated" or "installed".
std::string status_of(const desktop_packages_api::RegistryEntry& entry,
                      const orvex_wm_types::manifest::AppManifest* installed);

// {"sources": [the shipped group, then one per registry in settings order], "configured": the
// settings' registries}. The registries are fetched side by side.
orvex_engine::Task<orvex_json::Value> catalogue(std::shared_ptr<const orvex_settings::settings::Settings> settings);

}  // namespace orvex_apps::registry

namespace orvex_apps::store {

// {"apps": the installed packages with their state, "store": where more can come from,
// "recoveredInstalls": the lines of the repair of interrupted replacements}.
orvex_json::Value catalogue(env::AppsEnv& env);

// The store overview's note for the registries of the settings.
std::string store_note(const std::vector<orvex_settings::registry::Registry>& registries);

}  // namespace orvex_apps::store
