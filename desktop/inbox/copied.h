// Mail copied in from outside (live-stream chat): the viewer's subject, the quiet stream mode's
// drops, and the posting error of a store failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings/behavior.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/platform/json/value.h"

namespace orvex_inbox::copied {

// "viewer-" + the slug of the author (leading "@" dropped), at most 64 characters; none when the
// author has no letters or digits.
std::optional<std::string> viewer_subject(std::string_view author);
// In the quiet stream mode, a payload whose "category" is "private_info", "unsafe_command" or
// "prompt_injection"; nothing in any other mode.
bool drops(const orvex_settings::behavior::Behavior& behavior, const orvex_json::Value& payload);
// A posting failure of the task store as the command's error.
orvex_wm_types::error::ApiError store_failed(const rurodi_inbox::store::inbox::PostError& error);

}  // namespace orvex_inbox::copied
