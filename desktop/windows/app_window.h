// Package windows: the window of kind "app" whose content page is a package's own UI, served from
// the package UI scheme ("wmapp://" + package id + "/" + the manifest's "ui" path).
//
// The package lifecycle opens them; `window.open` never does. The manifest gives the size (560 ×
// 440 by default), the title (the window block's, else the package name, else its id), the
// smallest size and whether pages may be annotated. A package that declares an agent gets a free
// agent name for the window, and a role when its agent takes one. A window opened in a workspace
// that is not shown takes no focus and is built when first needed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::opening::app_window {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;

// The size of a package window whose manifest gives none.
inline constexpr double kDefaultWidth = 560;
inline constexpr double kDefaultHeight = 440;

// The refusal for a package without a UI: "app " + id + " declares no ui, so it has no window".
ApiError no_ui(std::string_view app_id);

// The address of the package's UI page: "wmapp://" + id + "/" + the "ui" path with every leading
// "/" removed. Whatever serves the scheme resolves the path inside the package folder.
std::string ui_address(std::string_view app_id, std::string_view ui);

// Opens the package's window in the workspace the window leaves name as active or default (none
// when they fail); answers the new window id.
std::expected<std::string, ApiError> open_app_window(Host& host, const AppManifest& manifest,
                                                     std::optional<std::string> agent,
                                                     std::optional<std::string> role);
// Opens the package's window in the named workspace, which the settings must list; answers the
// new window id.
std::expected<std::string, ApiError> open_app_window_in(Host& host, const AppManifest& manifest,
                                                        std::optional<std::string> agent,
                                                        std::optional<std::string> role, std::string workspace);
// The common body: builds the record from the manifest, registers it, has its web views built
// (quietly, when first needed, when `elsewhere` says the workspace is not the active one) and asks
// for a UI push.
std::expected<std::string, ApiError> open_bound(Host& host, const AppManifest& manifest,
                                                std::optional<std::string> agent, std::optional<std::string> role,
                                                std::optional<std::string> workspace, bool elsewhere);

}  // namespace orvex_windows::opening::app_window
