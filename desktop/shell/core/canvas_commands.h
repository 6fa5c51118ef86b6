// The canvas's commands at the dispatcher: folding windows into gadget cards, pinning them to
// every workspace, focus mode, and the workspace backgrounds. Each passes the core as host and the raw
// arguments to the canvas, which decodes them; their work waits for the registry and the
// settings file, so it runs on the blocking pool.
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

namespace orvex_desktop::canvas_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command for `caller`; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::canvas_commands
