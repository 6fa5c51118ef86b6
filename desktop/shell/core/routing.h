// Which commands the dispatcher runs, and how the names of subsystems that this build does not
// have yet are answered.
//
// The dispatcher matches a name exactly: first the inline commands (the system information
// commands), then the consent state's command tables (permissions, auto-approval, policy,
// questions). A name of a namespace whose subsystem is not built yet is answered "unavailable"
// with a sentence naming what is missing; it never pretends to work. Anything else is an
// unknown command.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "desktop/wm-types/error.h"

namespace orvex_desktop::api::routing {

// A group of command names whose subsystem is missing: a namespace ("window.") or one exact name.
struct Missing {
  std::string_view prefix;
  std::string_view what;  // what the build lacks, as a phrase: "the chat"
};

// The groups, sorted by prefix.
std::span<const Missing> missing();

// "unavailable" with "<name> is not available: this build does not have <what> yet".
orvex_wm_types::error::ApiError not_built(std::string_view name, std::string_view what);

// `not_built` for a name of a missing group; none for every other name.
std::optional<orvex_wm_types::error::ApiError> unavailable(std::string_view name);

// Whether the name is one of the AI settings commands, which go whole to the AI settings page's
// dispatcher: "ai.capabilities", "ai.setRoute", "ai.settings", "ai.useSuggested".
bool is_ai_setting(std::string_view name);
// Those four names.
std::span<const std::string_view> ai_settings();

// "unknown_command" with "unknown command <name>".
orvex_wm_types::error::ApiError unknown(std::string_view name);

}  // namespace orvex_desktop::api::routing
