// Focus and the keyboard.
//
// Two things are kept apart. The focused window is the window the person works in: it decides the
// stacking, the halo, the active tab and what the UI shows as focused. The keyboard target is the
// label of the one web view that should take key presses: usually the focused window's content or
// frame view, but also the desktop UI ("host-ui") or an overlay. A web view may take the keyboard
// on its own, or a click may land elsewhere, so every hand-over starts a short check on the engine
// that compares the native first responder with the intended view three times (120 ms, 720 ms and
// 3,220 ms after the hand-over, on the registry's clock) and takes the keyboard back when another
// view holds it. A newer hand-over retires the checks of the older ones.
//
// The registry lock is never held across a native call, a window-leaves call or a push.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/windows/windows.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

using orvex_host::host::Host;

// The waits before each keyboard check, each counted from the end of the one before.
inline constexpr std::chrono::milliseconds kKeyboardChecks[] = {std::chrono::milliseconds(120),
                                                                std::chrono::milliseconds(600),
                                                                std::chrono::milliseconds(2500)};

// Focuses the window, or the window hosting it as a tab (the tab made active first): it is drawn
// on top, its package remembers it, its attention mark is cleared, it gets the keyboard and the
// UI state is pushed. {"focused": true}; "not_found" "no window <id>"; the registry's error.
std::expected<orvex_json::Value, ApiError> focus_window(Host& host, std::string_view id);
// Focuses the top-level window after the focused one in the active workspace, in registry order,
// wrapping round; the first when none of them is focused. Its id; none when no window shows.
std::optional<std::string> cycle_focus(Host& host);
// Makes the frontmost window shown in the active workspace the focused one (none when no window
// shows), then re-aims the keyboard.
void focus_frontmost_visible(Host& host);
// Re-aims the keyboard after an overlay closes or a window closes, hides or moves away: first to
// "host-ui", then to the focused window if it still exists and shows in the active workspace.
void focus_fallback(Host& host);
// Hands the keyboard to the window's keyboard label; nothing when the window is unknown.
void focus_webview_of(Host& host, std::string_view id);
// "wm-content-" and the window's content target for browser, PDF and package windows,
// "wm-frame-" and the id for the others; none for an unknown window. Under the caller's lock.
std::optional<std::string> keyboard_label_of(const WindowState& state, std::string_view id);
// The label that should hold the keyboard: the recorded target, except that a recorded window
// label yields to the focused window's keyboard label when another window is focused.
std::optional<std::string> intended_keyboard(Host& host);
// The id of the window whose view should hold the keyboard; none when the intended label is not
// a window's frame or content label.
std::optional<std::string> keyboard_window(Host& host);
// Records the label as the keyboard target, gives that view the keyboard on the main thread and
// starts the checks.
void hand_keyboard(Host& host, std::string_view label);
// Starts the checks of the current keyboard target (nothing without an application handle and
// native views).
void reconcile_focus(Host& host);
// Sets or clears the window's attention mark; an unknown window or an unchanged mark changes and
// pushes nothing.
void set_attention(Host& host, std::string_view id, bool on);
// Reloads the page of the window's content view; nothing when there is no such view.
void reload_content(Host& host, std::string_view id);

// The keyboard checks running or waiting now, for tests that wait for them to end.
std::size_t keyboard_checks_running();

namespace tabs::ops {
// Notes the window's content target as its package's last focused window (nothing for a window
// without a package). Under the caller's lock.
void remember_focus(WindowState& state, std::string_view id);
}  // namespace tabs::ops

}  // namespace orvex_windows::windows
