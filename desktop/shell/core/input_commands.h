// The input commands at the dispatcher: the five quiet ones ("input.mode", "input.setMode",
// "input.status", "input.cursor", "input.setCursor"), answered at once, and the consent gate every
// other input command passes before it runs.
//
// The gate asks for the person's consent to real input (orvex_computer_use::input::ensure_consent)
// for "input.moveTo" and "input.clickAt" always (they exist only as real input), and for every
// other input command whose effective mode is hard. It runs before the command's own arguments
// are decoded, so malformed arguments in hard mode still go through consent first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::input_commands {

// Whether the name is one of the quiet input commands.
bool handles(std::string_view name);

// Runs a quiet command; none when the name is not one of them.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

// Whether the gate applies to the name: one of the input commands that act (not a quiet one, and
// not a name no input command has, which asks the person nothing).
bool gated(std::string_view name);

// The consent gate for a gated command: none when it may run, else the refusal that is its answer.
orvex_engine::Task<std::optional<orvex_wm_types::error::ApiError>> gate(std::shared_ptr<api::Core> core,
                                                                       orvex_wm_types::caller::Caller caller,
                                                                       std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::input_commands
