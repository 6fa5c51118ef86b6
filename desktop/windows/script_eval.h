// Evaluating script in a web view with the answer awaited, pushing a script into a package page
// without waiting, and the person's probe of any web view (`system.surfaceEval`).
//
// The evaluation is the native layer's public one (`NativeViews::evaluate` with a gesture): it
// wraps the script in the evaluation envelope, runs it on the main thread, waits at most ten
// seconds and reads the page's answer (`orvex_native_views::webkit_eval`). That one call is both
// the shell's evaluation and the direct one; a page that answers nothing is "eval callback
// dropped". Evaluation that must not count as a user gesture is `quiet_eval`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/api.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

// The script's value in the page of `label`: JSON null for a script whose value is undefined;
// the answer's errors ("timeout", "browser_error", "script_error") as the native layer reads them;
// "browser_error" "eval callback dropped" when the page answered nothing.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> eval_js_value(
    std::shared_ptr<orvex_native_views::NativeViews> views, std::string label, std::string script);
// The same in the named isolated script world (none: the page's own world).
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> eval_js_value(
    std::shared_ptr<orvex_native_views::NativeViews> views, std::string label, std::string script,
    std::optional<std::string> world);

// Runs the script in the window's content web view and returns at once; nothing waits for the
// page and nothing is reported (no window, no content web view, no engine to run it on). Any thread.
void eval_in_app_page(orvex_host::host::Host& host, std::string_view window_id, std::string script);

}  // namespace orvex_windows::windows

namespace orvex_windows::windows::probe {

inline constexpr std::string_view kPermissionLabel = "wm-permission";
inline constexpr std::string_view kMediaSurfacePrefix = "wm-media-surface-";
inline constexpr std::string_view kContentPrefix = "wm-content-";

// `system.surfaceEval` (the person's, from the console or the command port): runs `args`'
// "script" in the web view labelled `args`' "label" and answers {"label", "value"}. The caller,
// the arguments, the refused surfaces, the application handle and the label are checked before
// the task is made, so the host need not outlive the call; only the evaluation is awaited.
//
// The console may evaluate in every surface but the permission card and the media surfaces. A
// command-port client evaluates only in a window's content page ("wm-content-<id>"): the
// workbench's own pages and the window frames may call `wm_call` as the person, past the gate
// that keeps the person's commands the person's. `test_route` (the isolated test route is on, so
// the client stands for the person) lets it into those as well.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> surface_eval(
    orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller, const orvex_json::Value& args,
    bool test_route);

}  // namespace orvex_windows::windows::probe
