// The `seat` command namespace as the computer-use entry sees it: which names are the seat's,
// and the seat's own dispatcher, which takes such a command whole.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::seat {

// The seat commands, in the order the unknown-command message lists them.
inline constexpr std::array<std::string_view, 10> kCommands = {
    "seat.status", "seat.lease", "seat.release", "seat.snapshot", "seat.revoke",
    "seat.act",    "seat.read",  "seat.open",    "seat.handover", "seat.reveal"};

// Names beginning "seat." ("seat." alone too: it is then refused as unknown).
bool routes(std::string_view name);

// One seat command, answered unchanged.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> dispatch(orvex_host::host::Host& host,
                                                                               orvex_wm_types::caller::Caller caller,
                                                                               std::string name, orvex_json::Value args);

}  // namespace orvex_computer_use::seat
