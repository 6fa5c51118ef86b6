// The UI state, and its push to the window-manager UI: one push every 50 ms at most, requests in
// between folded into one delayed push. A push emits "state.changed" on the event bus.
#pragma once

#include <expected>
#include <string_view>

#include "desktop/shared/model/ui_state.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

using orvex_host::host::Host;

// The whole UI state built afresh from the registry, the settings and the window leaves.
orvex_desktop_model::UiState ui_state(Host& host);
// The UI state as the privacy mode lets it be shown: what a push sends and a ready page is answered.
orvex_desktop_model::UiState display_state(Host& host);
// After a window change: the session is marked changed, the halo synced, then a push asked for
// unless a session restore holds.
void push_state(Host& host);
// The chrome description a frame page reads of its window.
std::expected<orvex_json::Value, ApiError> window_chrome(Host& host, std::string_view id);

namespace state_push {
// Asks for a push: sends now, folds, or schedules one delayed send.
void push(Host& host);
// Builds the state, lets privacy shape it and emits "state.changed".
void send(Host& host);
}  // namespace state_push

}  // namespace orvex_windows::windows
