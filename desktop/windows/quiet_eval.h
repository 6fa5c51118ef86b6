// Quiet evaluation: scripts agents run in a window's page without the page seeing a user gesture.
//
// The script runs in the page's own world through the native layer's evaluation without a gesture
// (`NativeViews::evaluate` with `Gesture::Without`: the envelope, the ten-second wait and the
// reading of the answer are the native layer's). When this build cannot evaluate without a
// gesture the native layer answers nothing, and so does a page whose completion never came: both
// are refused with "no_gesture_eval_unavailable". There is never a fall-back to an evaluation that
// carries a gesture.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/native-views/api.h"
#include "desktop/windows/browser_content.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::quiet_eval {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kUnavailableCode = "no_gesture_eval_unavailable";
inline constexpr std::string_view kUnavailableText =
    "this WebKit cannot run a script without a user gesture, so synthetic input is refused rather than "
    "delivered as if the person had acted";

// The script's value in the page of `label`, run without a user gesture; the answer's errors pass
// through unchanged; no answer is "no_gesture_eval_unavailable".
orvex_engine::Task<Result<orvex_json::Value>> value(std::shared_ptr<orvex_native_views::NativeViews> views,
                                                    std::string label, std::string script);

// The label of the window's content web view: `driven_content_webview`.
std::expected<std::string, ApiError> content_webview(orvex_host::host::Host& host, std::string_view id);
// The label of the frame web view of the window's top-level window ("wm-frame-" + top-level id).
// None yet: a deferred build of the window is started and the answer is "not_found"
// "window <id> has no frame to take input yet"; the caller tries again later.
std::expected<std::string, ApiError> frame_webview(orvex_host::host::Host& host, std::string_view id);

// {"value": v} of the script run in the window's content web view (`browser`) or in the frame of
// its top-level window (`frame`). The web view is looked up before the task is made, so the host
// need not outlive the call; only the evaluation is awaited.
orvex_engine::Task<Result<orvex_json::Value>> browser(orvex_host::host::Host& host, std::string_view id,
                                                      std::string script);
orvex_engine::Task<Result<orvex_json::Value>> frame(orvex_host::host::Host& host, std::string_view id,
                                                    std::string script);

// `browser.eval`: `browser` on the window id as given (a tab's own id is that tab's page).
orvex_engine::Task<Result<orvex_json::Value>> browser_eval(orvex_host::host::Host& host,
                                                           orvex_wm_types::args::browser::EvalArgs args);

}  // namespace orvex_windows::quiet_eval
