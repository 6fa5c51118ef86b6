// Commands that name a window reaching the right page when that window holds tabs: before such a
// command runs, `prepare` decides which tab it reaches (the tab a tabbed window shows), whether the
// person must first allow the action on a hidden tab, and makes sure that tab's page exists and
// has loaded; `window.capture` of a hidden tab is answered here, from the tab's own page. After the
// command the dispatcher shows the previous tab again (`offscreen::restore_tab`) and `report` adds
// the reached tab's id to the answer.
//
// Nothing is kept between calls: the reached tab and the tab to show again travel with the one
// command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/windows/reach.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::reach {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

// The outcome is the dispatcher's reach step's (desktop/windows/reach.h): `Proceed` {note: the
// reached tab, restore: the tab to show again}, an `ApiError` (the command does not run; this is its
// answer) or `Answered` {result, note} (the command does not run; this is its answer). Its
// `report` adds the reached tab's id to the answer.
using orvex_tabs::windows::tabs::reach::Answered;
using orvex_tabs::windows::tabs::reach::Outcome;
using orvex_tabs::windows::tabs::reach::Proceed;
using orvex_tabs::windows::tabs::reach::report;

// Whether the command is one `resolve` redirects (a sorted constant table, no lock): the others
// always proceed untouched, so a dispatcher may skip `prepare` for them.
bool reaches(std::string_view command) noexcept;

// For a command of the table whose arguments name a window ("windowId" as text) that belongs to a
// strip of two or more members: sets "windowId" to the tab it means (the host's shown tab for the
// host, the tab itself for a tab) and answers that tab. No tab for any other command or window;
// the missing-registry error without a registry.
std::expected<std::optional<std::string>, ApiError> resolve(Host& host, std::string_view command,
                                                            orvex_json::Value& args);

// The reach step on tab strips, what the dispatcher's `prepare` seam answers once it hands over to
// the tabs: `resolve`, then for a hidden reached tab: `window.capture` asks "tab.capture", pictures the tab's
// page and writes it (the path rules of window captures: a named path checked for the caller
// before anything is asked, else a new file in the private capture folder), done with {"path",
// "width", "height"}; an `input.*` command asks "tab.switch" and shows the tab for real system
// input (shown again afterwards only with "restore": true), else asks "tab.input"; both wait for
// the page; a `browser.*` command builds and waits for a page that is not live, asking nothing.
// `args` must outlive the task.
orvex_engine::Task<Outcome> prepare_tab(Host& host, Caller caller, std::string command, orvex_json::Value& args);

}  // namespace orvex_tabs::windows::tabs::reach
