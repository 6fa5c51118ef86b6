// The background-mode commands: `computer.appListWindows`, `appScreenshot`, `appZoom`,
// `appAxFind`, `appClick`, `appType`, `appKey`, `appFocus`, `appScroll`, `appDrag` and `appMenu`.
// They act inside one of the program's own windows through its page or frame layer, never with
// real input, and need only the application on the caller's allowlist. Every one but the window
// list first resolves its target window (`target::window`); most then hand over to an operation of
// `observe` or `actions`. Focusing and the window menu are carried out here.
#pragma once

#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::app {

// One of the eleven commands above.
bool handles(std::string_view name);

// Runs the command for the caller (`key` its session key) with arguments the entry normalised
// and checked.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> run(orvex_host::host::Host& host,
                                                                         orvex_wm_types::caller::Caller caller,
                                                                         std::string key, std::string name,
                                                                         orvex_json::Value args);

}  // namespace orvex_computer_use::computer::app
