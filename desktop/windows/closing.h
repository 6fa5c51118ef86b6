// Closing a window: the one way a window goes. It leaves the registry list and every side map of
// the registry state at once, its tab strip, the owners map, its private data store, and the
// subsystems that keep state per window (packages, agents, terminals, tabs); its web views play a
// short leave animation and are closed `kLeaveDelay` later, on the registry's clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string_view>

#include "desktop/windows/windows.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

using orvex_host::host::Host;

// The class the frame page's document element gets as the window leaves.
inline constexpr std::string_view kLeavingScript = "document.documentElement.classList.add('wm-leaving')";
// How long the leave animation plays before the web views are closed.
inline constexpr std::chrono::milliseconds kLeaveDelay{130};

// Closes the window and the tabs it hosts (a tab: repairs its host's strip), then restacks, hands
// the keyboard on and pushes the UI state. {"closed": true}; "not_found" "no window <id>"; the
// registry's error.
std::expected<orvex_json::Value, ApiError> close_window(Host& host, std::string_view id);
// Tears one window down: everything the registry and the other subsystems keep for it, then its
// web views after the leave animation.
void release_window(Host& host, const WindowInfo& record);

// Leave animations waiting for their delay, for tests that wait for them to end.
std::size_t closes_pending();

}  // namespace orvex_windows::windows
