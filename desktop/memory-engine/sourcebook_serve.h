// The `sourcebook.*` commands as the memory engine's router hands them on: the gate, the open
// library and the book and tool commands.
#pragma once

#include <expected>
#include <string_view>

#include "desktop/memory-engine/wires.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_memory_engine::sourcebooks {

// Serves one of the 21 `sourcebook` names for the request context; `caller` is the caller's
// address.
orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> serve(
    orvex_json::Value args, wires::Ctx ctx, std::string caller, std::string name);

}  // namespace orvex_memory_engine::sourcebooks
