// The one entry of the `computer` and `seat` command namespaces.
//
// A seat command goes whole to the seat's dispatcher. Every other name must be one of the 43
// computer commands; its argument keys are written in camel case (snake case is accepted) and
// checked against the command's own, and an acting command must carry an `actionSummary`, which
// is shown as a caption before the command runs and kept in the audit record written after it,
// whether it succeeded or not.
#pragma once

#include <array>

#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

// The namespaces whose every name belongs to this entry, for the dispatcher's table.
inline constexpr std::array<std::string_view, 2> kNamespaces = {"computer.", "seat."};

// One command by its full name ("computer.appClick"). "unknown_command" "unknown command <name>;
// wm.computer lists the tools" for a name outside the table (letter case counts); the key
// check's, the menu arguments' and the summary's refusals before anything runs.
orvex_engine::Task<Result<orvex_json::Value>> dispatch(Host& host, Caller caller, std::string name,
                                                       orvex_json::Value args);

// The command itself, its arguments normalised and checked: the access and control commands, the
// reference and openApplication; the background and full-screen commands and the batches answer
// "unavailable" in this build.
orvex_engine::Task<Result<orvex_json::Value>> route(Host& host, Caller caller, std::string address, std::string name,
                                                    orvex_json::Value args);

}  // namespace orvex_computer_use::computer
