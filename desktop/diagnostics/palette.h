// The command palette's entries: the built-in ones, each package's own, and an "Open …" entry for
// every package with a window of its own, with the values the holes of the moment can take.
// Nothing here reads a file; the caller gathers the context.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/palette.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::palette {

// The package store's name as the palette's titles show it.
inline constexpr std::string_view kStoreName = "Deziz Uziva";

struct Context {
  std::vector<orvex_wm_types::manifest::AppManifest> apps;  // running or installed, in the caller's order
  std::vector<std::string> windows;                         // every registered window's id
  std::vector<std::string> workspaces;                      // every workspace's id
  std::optional<orvex_desktop_model::Workspace> active;     // the active workspace, else the default one
};

// The built-in entries, in their fixed order; the same on every call.
std::vector<orvex_desktop_model::PaletteEntry> builtins();

// {"entries": [...], "choices": {"app", "window", "workspace"}}: the built-ins, then each package's
// own entries followed by its "Open …" entry when it has a window and no entry of its own opens
// one; the "workspace.active" and "workspace.primary" defaults resolved against `active`.
orvex_json::Value list(const Context& context);

}  // namespace orvex_diagnostics::palette
