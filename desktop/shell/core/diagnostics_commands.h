// The diagnostics commands at the dispatcher: the records of freezes, mail deliveries and health
// changes (`system.stalls`, `system.mailRecords`, `system.healthTimeline`), the performance read
// `system.perf`, the answer latency `system.latency`, the process log (`system.logs`,
// `system.clearLogs`, `system.setLogLevel`) and the twelve names of the `perf` namespace.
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

namespace orvex_desktop::diagnostics_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::diagnostics_commands
