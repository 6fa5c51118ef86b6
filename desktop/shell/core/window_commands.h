// The window registry's commands at the dispatcher: opening and closing windows, moving, sizing,
// stacking and focusing them, the canvas's `system.viewport`, `system.fullscreen` and
// `system.hitTest`, and the captures `system.screenshot` and `window.capture`. Each decodes its
// arguments, calls one operation of the window manager with the core as host and passes its answer
// through (or builds a small reply).
#pragma once

#include <vector>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::window_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command for `caller`; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::window_commands
