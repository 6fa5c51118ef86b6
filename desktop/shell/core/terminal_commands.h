// The terminal commands at the dispatcher: `terminal.write`, `terminal.paste`, `terminal.resize` and
// `terminal.exec`, on the shell sessions of the core's terminal windows, looked up by window id;
// and the build-storage commands `storage.report`, `storage.plan` and `storage.clean`, whose scans
// and removals run on the blocking pool.
//
// `terminal.paste` without `text` pastes the clipboard's text, read on the terms `clipboard.read`
// keeps: the person's own calls read it at once, anyone else's once the person allowed it, since
// what is pasted shows in the terminal's output. The terminals' error texts are "internal" errors.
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

namespace orvex_desktop::terminal_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::terminal_commands
