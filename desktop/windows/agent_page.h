// Agent page calls: the host half of the page object `window.__wmAgent` that the agent page script
// (page_scripts/agent.js) installs in every content page. Agents name a target by reference, CSS
// selector, role and accessible name, or visible text; these operations evaluate short scripts
// against the page object without a user gesture (`quiet_eval`), poll it for waits and for
// actionability, and turn its answers into command results.
//
// The window's content web view is looked up (`driven_content_webview`) before a task is made, so
// the host need not outlive the call; its errors ("not_ready" while a deferred window is being
// built, ...) and those of the quiet evaluation ("no_gesture_eval_unavailable") pass through. The
// polls sleep on the registry's clock (100 ms between wait polls, 60 ms between actionability
// polls) and hold no lock while they do.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::agent_page {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The agent page script, run at document start in every browser, PDF and package content page.
std::string_view page_script();

// The scripts evaluated against the page object, each a function body. `max` of the snapshot as
// given; the others take their argument as JSON text ("null" when it cannot be written).
std::string snapshot_script(std::uint32_t max);
std::string locate_script(const orvex_json::Value& target);
std::string wait_script(const orvex_json::Value& condition);
std::string check_script(const orvex_json::Value& target);
std::string highlight_script(std::string_view ref);
inline constexpr std::string_view kHrefScript = "return location.href";

inline constexpr std::uint32_t kDefaultMax = 200;

// The page's snapshot ({"url", "elements"}) of at most `max` (200 when none) elements;
// "agent_not_ready" while the page has no page object.
orvex_engine::Task<Result<orvex_json::Value>> browser_snapshot(orvex_host::host::Host& host, std::string_view window_id,
                                                               std::optional<std::uint32_t> max);
// The element descriptor of the target; "target_not_found" when nothing matches.
orvex_engine::Task<Result<orvex_json::Value>> browser_locate(orvex_host::host::Host& host, std::string_view window_id,
                                                             orvex_json::Value target);
// Waits until the condition holds: {"matched": true}, for a navigation also "url" (the new
// address); "timeout" once `timeout_ms` passed without it.
orvex_engine::Task<Result<orvex_json::Value>> browser_wait_for(orvex_host::host::Host& host, std::string_view window_id,
                                                               orvex_json::Value condition, std::uint64_t timeout_ms);
// Waits until the target is actionable and stands still (the same bounds in two polls in a row):
// the page's check answer; "not_actionable" "target not actionable: <last reason>" once
// `timeout_ms` passed without it.
orvex_engine::Task<Result<orvex_json::Value>> browser_await_actionable(orvex_host::host::Host& host,
                                                                       std::string_view window_id,
                                                                       orvex_json::Value target,
                                                                       std::uint64_t timeout_ms);
// Flashes a box over the referenced element for the person watching; never fails.
orvex_engine::Task<void> browser_highlight(orvex_host::host::Host& host, std::string_view window_id, std::string ref);

// Where to click, in CSS pixels of the page.
struct ClickPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ClickPoint&, const ClickPoint&) = default;
};
// The answer's "point": "internal" "resolve returned no click point" without one, "internal"
// "resolve point missing x/y" when either is not a number.
std::expected<ClickPoint, ApiError> click_point(const orvex_json::Value& answer);

// ---- the commands, with their arguments decoded ----

// `browser.snapshot`.
orvex_engine::Task<Result<orvex_json::Value>> snapshot_command(orvex_host::host::Host& host,
                                                               orvex_wm_types::args::browser::SnapshotArgs args);
// `browser.locate`.
orvex_engine::Task<Result<orvex_json::Value>> locate_command(orvex_host::host::Host& host,
                                                             orvex_wm_types::args::browser::LocateArgs args);
// `browser.waitFor`.
orvex_engine::Task<Result<orvex_json::Value>> wait_for_command(orvex_host::host::Host& host,
                                                               orvex_wm_types::args::browser::WaitForArgs args);

}  // namespace orvex_windows::agent_page
