// The window manager's own surfaces at the dispatcher: the console (`system.console`,
// `system.consoleHeight`, `system.consoleFullscreen`), the palette (`palette.open`), the sidebars
// (`system.sidebar`, `system.inbox`), the Brief rail (`system.brief`, `brief.resize`,
// `brief.raise`), the text bar (`prompt.open`, `prompt.resize`), the pill (`voice.hover`,
// `voice.tasks`) and the message indicators (`inbox.simulate`, `ui.sidebarRows`). Each decodes its
// arguments and calls the registry's operation with the core as host; the ones that may make or
// move overlay views run on the blocking pool, since making a view waits for the main thread.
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

namespace orvex_desktop::panel_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::panel_commands
