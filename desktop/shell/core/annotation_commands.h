// The annotation commands at the dispatcher: the `annotations` namespace, `browser.comment` (and
// the seven method names the surface gives it, "browser.comment.<action>") and `browser.annotate`.
// Each decodes its record and awaits the canvas's operation with the core as host; the answer or
// error of the canvas is the command's.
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

namespace orvex_desktop::annotation_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command for `caller`; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                            orvex_wm_types::caller::Caller caller,
                                                                            std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::annotation_commands
