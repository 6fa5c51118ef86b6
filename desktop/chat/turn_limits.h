// The commands that read and change how many turns the assistant takes for one request and a task
// agent for one task (settings member `turnLimits`).
#pragma once

#include "desktop/chat/core.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::chat::turn_limits {

// chat.turnLimits: the stored limits described.
orvex_json::Value get(core::ChatCore& core);

// chat.setTurnLimits: applies { assistantTurns?, subagentTurns? } (null reads as {}) in one
// settings update, logs the new limits and answers them described. A refusal is "invalid_args"
// with the reason and saves nothing; a failed save is the store's error. Neither is logged.
orvex_wm_types::error::Result<orvex_json::Value> set(core::ChatCore& core, orvex_json::Value args);

}  // namespace orvex_chat::chat::turn_limits
