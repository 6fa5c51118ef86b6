// The browser content commands at the dispatcher: `browser.navigate`, `browser.reload`,
// `browser.history` and `viewer.show`, the quiet `browser.eval`, and `system.surfaceEval`. Each
// decodes its arguments and calls the window manager with the core as host.
#pragma once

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

namespace orvex_desktop::browser_commands {

bool handles(std::string_view name);

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::browser_commands
