// What computer commands answer: every success is a JSON object with a "result" word, and the
// refusals several commands share are built here, each with a fixed code and a message that tells
// the script author what to call next. Errors of the input layer pass through `from_input` on
// their way out.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::results {

using orvex_wm_types::error::ApiError;

// The codes of the computer refusals (the input layer's own codes are matched in `from_input`).
namespace code {
inline constexpr std::string_view not_granted = "not_granted";
inline constexpr std::string_view flag_missing = "flag_missing";
inline constexpr std::string_view takeover_needs_approval = "takeover_needs_approval";
inline constexpr std::string_view app_locks_held = "app_locks_held";
inline constexpr std::string_view unsupported_canvas = "unsupported_canvas";
inline constexpr std::string_view menu_refused = "menu_refused";
inline constexpr std::string_view frontmost_app_not_allowed = "frontmost_app_not_allowed";
inline constexpr std::string_view window_off_space = "window_off_space";
}  // namespace code

// The value as an object with "result" set to `word`: null gives {"result"}, any other value that
// is not an object {"value", "result"}; an object keeps its keys, and a "result" it already has
// keeps its place.
orvex_json::Value with_result(orvex_json::Value value, std::string_view word);
// `with_result` with "success".
orvex_json::Value success(orvex_json::Value value);
// `with_result` with "ineffective", then "next": why + "; take a screenshot, wait briefly, and
// check again".
orvex_json::Value ineffective(orvex_json::Value value, std::string_view why);

ApiError not_granted(std::string_view app);
ApiError flag_missing(std::string_view flag);
ApiError takeover_needs_approval(std::string_view detail);
ApiError app_locks_held(std::uint64_t windows);
ApiError unsupported_canvas(std::string_view detail);
ApiError menu_refused(std::string_view what);
ApiError frontmost_not_allowed();
ApiError timeout(std::string_view detail);

// The refusal to report for an error of the input layer: its codes for a control that needs real
// input, a covered, moving or off-workspace target, a denied permission, a point outside the frame
// and what background mode cannot do become computer refusals that say what to do next; any other
// error is returned unchanged.
ApiError from_input(ApiError error);

}  // namespace orvex_computer_use::computer::results
