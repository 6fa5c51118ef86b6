// A command group whose work waits for files, git or the main thread: its body runs on the
// blocking pool, never on an engine worker.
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

namespace orvex_desktop::blocking_group {

using Body = orvex_host::host::DispatchResult (*)(api::Core& core, const orvex_wm_types::caller::Caller& caller,
                                                  std::string_view name, orvex_json::Value args);

// `body` for the command on the blocking pool.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> run(std::shared_ptr<api::Core> core,
                                                                       orvex_wm_types::caller::Caller caller,
                                                                       std::string name, orvex_json::Value args,
                                                                       Body body);

}  // namespace orvex_desktop::blocking_group
