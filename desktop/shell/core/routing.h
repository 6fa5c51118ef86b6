// How the dispatcher names the commands it routes by kind rather than by group, and how a name
// that no group serves is answered.
//
// The dispatcher matches a name exactly: first the inline commands (the system information
// commands), then the consent state's command tables (permissions, auto-approval, policy,
// questions), then the command groups. Anything no group serves is an unknown command.
#pragma once

#include <string_view>

#include "desktop/wm-types/error.h"

namespace orvex_desktop::api::routing {

// Whether the name is one of the AI settings commands, which go whole to the AI settings page's
// dispatcher: "ai.capabilities", "ai.setRoute", "ai.settings", "ai.useSuggested".
bool is_ai_setting(std::string_view name);
// Those four names.
std::span<const std::string_view> ai_settings();

// "unknown_command" with "unknown command <name>".
orvex_wm_types::error::ApiError unknown(std::string_view name);

}  // namespace orvex_desktop::api::routing
