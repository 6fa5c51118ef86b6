// The tab commands at the dispatcher: listing the members of every strip, activating a tab,
// closing one without losing unsaved work, opening tabs and tabbed windows, moving tabs between
// windows, the tab sidebar, and reopening saved windows. Each passes the core as host and the raw
// arguments to the tabs, which decode them. Closing and moving wait for the main thread when a
// private window's store goes, so they run on the blocking pool; opening, the sidebar and the
// restore are awaited on the engine.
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

namespace orvex_desktop::tab_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command for `caller`; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::tab_commands
