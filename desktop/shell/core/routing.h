// How the dispatcher names the AI settings commands, which go whole to their own dispatcher, and
// how a name without a row in the dispatcher's table (command_table.h) is answered.
#pragma once

#include <span>
#include <string_view>

#include "desktop/wm-types/error.h"

namespace orvex_desktop::api::routing {

// The AI settings commands, which go whole to the AI settings page's dispatcher:
// "ai.capabilities", "ai.setRoute", "ai.settings", "ai.useSuggested".
std::span<const std::string_view> ai_settings();

// "unknown_command" with "unknown command <name>".
orvex_wm_types::error::ApiError unknown(std::string_view name);

}  // namespace orvex_desktop::api::routing
