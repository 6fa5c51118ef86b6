// The command palette's entries: the built-in ones, each package's own, and an "Open …" entry for
// every package with a window of its own, with the values the holes of the moment can take.
// Nothing here reads a file; the caller gathers the context.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/palette.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/error.h"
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

// The values of an entry's holes, in the order the arguments object holds them.
using Pairs = std::vector<std::pair<std::string, orvex_json::Value>>;

// The snippet with every "{name}" replaced by the compact JSON text of its value, pair after pair,
// each on the text the previous pairs left.
std::string render(std::string_view snippet, const Pairs& pairs);

// The name of the first hole left: a brace pair around one or more ASCII letters, digits or "_".
// The scan goes on after a pair's closing brace, so a hole inside a pair that is not one itself is
// not seen.
std::optional<std::string> missing_hole(std::string_view text);

// Starts the filled-in script under the run id; its refusal is the command's error.
using Start = std::function<orvex_wm_types::error::Result<void>(std::string script, std::string run_id)>;

// Fills the snippet, refuses a hole left unfilled ("invalid_args"), names the run "palette-" and a
// new UUID, starts it and answers {"ran": the script} without waiting for it.
orvex_wm_types::error::Result<orvex_json::Value> run(std::string_view snippet, const Pairs& pairs, const Start& start);

}  // namespace orvex_diagnostics::palette
