// The `actionSummary` of an acting browser tool call: a few words from the caller that say what
// the action does to the page ("Opens the Filters menu"). It is checked before the action runs,
// shown to the person as a caption beside the pointer while the action acts on the shown tab, and
// kept in the audit log once the action is done. An action without a summary gets neither caption
// nor audit record.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_browser::browser_parity::summary {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kLogTarget = "orvex_browser::browser_parity::summary";

// The most characters (Unicode scalar values) a summary may have, surrounding white space trimmed.
inline constexpr std::size_t kMaxChars = 160;

// The actions that never go without a summary.
inline constexpr std::array<std::string_view, 8> kRequiredFor{
    "key", "type", "left_click", "form_input", "right_click", "double_click", "triple_click", "left_click_drag"};

// The trimmed summary, or none when it is absent or blank and `action` may go without one.
// "invalid_args" for a summary longer than `kMaxChars`, for one that looks like it holds a
// credential (it is shown and kept: a "password:"-like label, a word with a known key prefix, or a
// long run of letters and digits mixed), and for a required summary that is missing.
Result<std::optional<std::string>> check(std::string_view action, std::optional<std::string_view> summary);

// Emits the "input.cursor" caption for the tab: only when the tab is the one its window shows (a
// tab that is a window of its own always is), and without a registry not at all. A point in page
// coordinates is moved to where the tab's page sits; one that cannot be placed leaves the caption
// without a point.
void caption(Host& host, std::string_view tab_id, std::string_view action, std::optional<args::Point> point,
             std::string_view summary);

// Appends the "browser" audit record of a done action: the caller's address as recorder, the host
// of the tab's page as recipient (none without one), `description` as subject and the tab id as
// note. A failure is logged as a warning and goes no further: the action has happened.
void audit(Host& host, const Caller& caller, std::string_view tab_id, std::string_view action,
           std::string_view description);

}  // namespace orvex_browser::browser_parity::summary
