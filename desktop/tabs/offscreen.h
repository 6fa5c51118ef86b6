// Tabs that are not on screen: whether a window is the shown member of its strip, the person's
// permission before a hidden tab is pictured or driven, making sure a hidden tab's page exists and
// has loaded, and showing the previously shown tab again after a switched call.
//
// Three actions on a hidden tab need the person's permission, each a grant kind of its own:
// picturing it ("tab.capture"), page input to it ("tab.input") and real system input, for which it
// must be shown first ("tab.switch"). The person (the console, or a command-port client while the
// isolated test route lets it stand for the person) is never asked, and neither is
// anyone about a tab that is on screen. Grants live in the grant store behind `TabLeaves`.
//
// The tasks hold the registry lock only for single lookups, never while they wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::offscreen {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

inline constexpr std::string_view kLogTarget = "orvex_tabs::windows::tabs::offscreen";
// The code of a refused question.
inline constexpr std::string_view kPermissionDenied = "permission_denied";
// How often and how long `ensure_page` reads a page's "document.readyState".
inline constexpr std::chrono::milliseconds kPagePoll{25};
inline constexpr std::chrono::seconds kPageLimit{10};

// What is done to a hidden tab.
enum class Action : std::uint8_t { Capture, Input, Switch };

// The grant kind of the action: "tab.capture", "tab.input", "tab.switch".
std::string_view grant_name(Action action);
// The question's title for the tab and window names of `names`.
std::string heading(Action action, std::string_view tab_name, std::string_view window_name);
// What a grant of the action does not cover.
std::string_view excludes(Action action);

// Whether `id` is the shown member of its strip: a tab when its host shows it; a top-level window
// when it holds no tabs, shows none or shows itself. An unknown id, or a tab whose host is gone,
// counts as on screen; without a registry nothing is.
bool is_on_screen(Host& host, std::string_view id);

// The names a question uses: the tab as "'<title>' (<id>)" (title "Untitled" when it shows none)
// and its window as its package's name (the manifest's id without a name; the package id without
// a manifest) or "a <kind> window". The registry's errors ("not_found" for an unknown tab).
struct Names {
  std::string tab;
  std::string window;
  friend bool operator==(const Names&, const Names&) = default;
};
std::expected<Names, ApiError> names(Host& host, std::string_view tab_id);

// Asks the person, when it must, before the action on the tab: nothing when the caller stands for
// the person, the tab is on screen or a stored grant covers it; else the question, the grant recorded
// in the scope chosen ("Once" when none came back), or the refusal recorded and "permission_denied"
// "<tab name> is not on screen and acting on it needs the person's permission: <answer's text>".
orvex_engine::Task<std::expected<void, ApiError>> ask(Host& host, Caller caller, std::string tab_id, Action action);

// Makes sure the tab's page exists and has loaded: counts a use of the tab, builds its page when it
// is deferred, then reads "document.readyState" every 25 ms on the registry's clock until it is
// "complete"; "timeout" "<id>'s page did not load within 10s" after ten seconds, "internal" "app
// not ready" without the application handle, the missing-registry error without a registry.
orvex_engine::Task<std::expected<void, ApiError>> ensure_page(Host& host, std::string tab_id);

// Shows `tab_id` again after a switched call (nothing without one), as the dispatcher does after
// every command. A failure is logged at warn and changes nothing else: the command's answer stands.
void restore(Host& host, const std::optional<std::string>& tab_id);

}  // namespace orvex_tabs::windows::tabs::offscreen
