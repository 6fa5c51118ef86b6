// The code and job commands: a caller of the command API runs TypeScript as a code-mode job
// ("code.run"), stops one ("code.cancel"), lists the jobs code mode holds ("jobs.list"), reads one
// job's status ("jobs.status": live while code mode holds it, else its durable record) and reads
// the chat's durable job records ("jobs.get", "jobs.result", "jobs.recent"), each caller only those
// it may see. Scripts themselves never reach "code.*": code mode refuses those calls, so runs never
// nest.
#pragma once

#include <vector>

#include <memory>
#include <optional>
#include <string>

#include "desktop/codemode/code_mode.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::api::code_commands {

// A code-mode run of `source` for `caller` as this core runs it: the inline wait, the watchdog
// time (`timeout_ms` when given) and the caps from the settings now, the core as the host.
orvex_codemode_host::codemode::RunRequest run_request(Core& core, orvex_wm_types::caller::Caller caller,
                                                      std::string source, std::optional<std::string> run_id,
                                                      std::optional<std::uint64_t> timeout_ms = std::nullopt);

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// The answer of one of these commands, or none when `name` is not one of them.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(const std::shared_ptr<Core>& core,
                                                                           const orvex_wm_types::caller::Caller& caller,
                                                                           const std::string& name,
                                                                           orvex_json::Value& args);

}  // namespace orvex_desktop::api::code_commands
