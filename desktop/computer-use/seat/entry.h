// The `seat` command namespace as the computer-use entry sees it: which names are the seat's,
// and the seat's own dispatcher, which takes such a command whole.
#pragma once

#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::seat {

// Names beginning "seat.".
bool routes(std::string_view name);

// One seat command: this build has no seat leases, so every one answers "unavailable".
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> dispatch(orvex_host::host::Host& host,
                                                                               orvex_wm_types::caller::Caller caller,
                                                                               std::string name, orvex_json::Value args);

}  // namespace orvex_computer_use::seat
