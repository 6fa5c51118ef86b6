// Where packages are found: the apps folder and each package's folder, the state files of a
// package and of its named instances, the installed packages, the manifest a package runs with,
// its instance key in the current situation, and the running instance a request for it goes to.
// Nothing here keeps state of its own: it reads the apps folder, the registry of running
// instances and the package environment.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/apps/running.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/value.h"

namespace orvex_apps {

using orvex_wm_types::manifest::AppManifest;

// Where a request for a package goes.
struct Target {
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct Workspace {
    std::string id;
    friend bool operator==(const Workspace&, const Workspace&) = default;
  };
  struct Window {
    std::string id;  // a window or a tab
    friend bool operator==(const Window&, const Window&) = default;
  };
  std::variant<Default, Workspace, Window> value;

  // "tabId", else "windowId", else "workspaceId" when it holds a text; else the default. A key
  // whose value is not text counts as absent.
  static Target of(const orvex_json::Value& args);
  friend bool operator==(const Target&, const Target&) = default;
};

// ---- folders ----

// `VAVOVEZ_ER_APPS_DIR` when set, else ~/.orvex-desktop/apps (of the current folder without HOME).
std::filesystem::path apps_dir();
// The package's folder in the apps folder.
std::filesystem::path app_dir(std::string_view package_id);

namespace state {
// "state/<id>/state.json" beside the apps folder, or "state/<id>/instances/<name>.json" for a
// named instance (".state" inside the apps folder when it has no parent). None for an instance
// name holding "/".
std::optional<std::filesystem::path> state_path(std::string_view package_id, std::optional<std::string_view> instance);
// Deletes that state file; a missing file is no error, any other failure one line on stderr:
// "[orvex-desktop] could not forget <path>: <error>".
void forget_instance_state(std::string_view package_id, std::optional<std::string_view> instance);
}  // namespace state

// ---- typed folders and development links ----

// A text beginning with "~/" with that part replaced by HOME ("." when HOME is unset) and "/";
// any other text ("~" alone, "~name/...") as it is.
std::string shellexpand_tilde(std::string_view path);

// ---- installed packages ----

// The installed manifest of the package, as `AppManifest::load` reads it from its folder. An id
// that is no package id is refused before it names a folder ("invalid_args"); a folder whose
// manifest names another package counts as no package ("not_found").
orvex_wm_types::error::Result<AppManifest> load_installed(std::string_view package_id);

// Every package folder's manifest (folders whose names begin with "." are not packages; one
// whose manifest does not load is left out, and one whose manifest names another id is left out
// with a warning), sorted by id. An apps folder that cannot be read gives none.
std::vector<AppManifest> installed();
// One manifest per package: a running instance's for a package that runs, else the installed
// one; sorted by id.
std::vector<AppManifest> running_or_installed_manifests(env::AppsEnv& env);
// {"apps": [one entry per installed package, in the order of `installed`]}: "id", "name",
// "version", "running", "hasUi", "icon" ("wmapp://<id>/<icon>"), "description", "linked",
// "source", "commands", "usage", "strictArgs", "annotations", "permissions", "agent".
orvex_json::Value list(env::AppsEnv& env);

// ---- manifest and key ----

// A running instance's manifest (the one it was started with), else the installed one; none for
// a package that is neither, or an id that is no package id (`manifest::valid_id`: an id taken
// from outside never reaches beyond the apps folder).
std::optional<AppManifest> manifest_for(env::AppsEnv& env, std::string_view package_id);
// "<id>@global" for a global package, else "<id>@<active or default workspace>" ("@global"
// without one).
std::string key_for(env::AppsEnv& env, const AppManifest& manifest);
bool running_anywhere(env::AppsEnv& env, std::string_view package_id);

// ---- the instance for a request ----

using Instance = std::shared_ptr<running::RunningApp>;
Instance instance_for(env::AppsEnv& env, std::string_view package_id);
Instance instance_for_window(env::AppsEnv& env, std::string_view package_id, std::string_view window_id);
Instance instance_at(env::AppsEnv& env, std::string_view package_id, const Target& target);
// The workspace a request for the package is about: none for a global package; the active
// workspace for the default, the one named, or the window's.
std::optional<std::string> workspace_of_target(env::AppsEnv& env, std::string_view package_id, const Target& target);

}  // namespace orvex_apps

namespace orvex_apps::dev {
// Whether the package's entry in the apps folder is itself a symbolic link (a dangling one too).
bool is_linked(std::string_view package_id);
// Where a linked package's link leads, every link followed; none for an entry that is no link or
// whose target is gone.
std::optional<std::filesystem::path> source_of(std::string_view package_id);
}  // namespace orvex_apps::dev

namespace orvex_apps::dev_open {
// The canonical folder a typed folder text names (white space trimmed, "~/" expanded):
// "invalid_args" "a folder is needed" for a blank text, "not_found" "<text> is not a folder" when
// it is no existing folder.
orvex_wm_types::error::Result<std::filesystem::path> resolve(std::string_view folder);
}  // namespace orvex_apps::dev_open
