// The input commands at the dispatcher: the five quiet ones ("input.mode", "input.setMode",
// "input.status", "input.cursor", "input.setCursor"), answered at once, the commands that act
// (pointer, keys, chords, text, named chrome controls, window drags), and the consent gate every
// acting command passes before it runs.
//
// Each acting handler decodes its arguments, fills the dispatcher's two defaults ("count" 1 for
// "input.click", "steps" 20 for "input.drag"), calls one input operation
// (desktop/computer-use/input/actions.h, semantic.h) and answers what it answers; only
// "input.controlPoint" shapes its answer here ({x, y}, a non-finite coordinate as null).
//
// The gate asks for the person's consent to real input (orvex_computer_use::input::ensure_consent)
// for "input.moveTo" and "input.clickAt" always (they exist only as real input), and for every
// other acting command whose effective mode is hard. It runs before the command's own arguments
// are decoded, so malformed arguments in hard mode still go through consent first.
#pragma once

#include <vector>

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

// The input commands' names, for the dispatcher's table.
std::vector<std::string_view> names();

// An input command's answer, and whether it is its handler's failure to decode the arguments
// (answered without the dispatcher's finish). An input command whose arguments decode answers the
// errors of its operation, "invalid_args" among them, as ordinary results.
struct Answered {
  orvex_host::host::DispatchResult result;
  bool undecodable = false;
};

// Runs an input command; none exactly when the name is not one of them (`names`).
orvex_engine::Task<std::optional<Answered>> command(std::shared_ptr<api::Core> core,
                                                    orvex_wm_types::caller::Caller caller, std::string name,
                                                    orvex_json::Value args);

// Whether the gate applies to the name: one of the input commands that act.
bool gated(std::string_view name);

// The caller's consent to real input (`ensure_consent`): none once given, else the refusal that is
// the command's answer. The gate below and the browser's composed actions in hard mode ask it.
orvex_engine::Task<std::optional<orvex_wm_types::error::ApiError>> consent(api::Core& core,
                                                                          orvex_wm_types::caller::Caller caller);

// The consent gate for a gated command: none when it may run, else the refusal that is its answer.
orvex_engine::Task<std::optional<orvex_wm_types::error::ApiError>> gate(std::shared_ptr<api::Core> core,
                                                                       orvex_wm_types::caller::Caller caller,
                                                                       std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::input_commands
