// The IPC commands pages send that the window manager and the core answer: the windows'
// `window_chrome`, `window_drag`, `window_close`, `window_move`, `window_resize`,
// `window_set_rect` and `focus_window`; the panels' `toggle_console`, `set_console_open`,
// `set_console_fullscreen`, `toggle_sidebar`, `toggle_palette`, `set_palette_open`,
// `indicator_settings` and `set_indicator_settings`; the console's code runs (`run_code`,
// `cancel_code`), the native picker (`pick_path`), the global mute's status and settings pane, and
// the package-development checks of `app_dev`, the settings page's package configuration
// (`app_config`, `app_configure`); the chrome's tab commands (`tab_activate`,
// `tab_close`, `tab_new`, `tab_move`, `tab_sidebar`, `tab_page_click`), which answer JSON or one
// line of text and run off the main thread. A window's content page may act only on its own
// window (a refusal is logged); the others on any. Geometry and focus run timed
// ("ui.window.move", ...) and answer null whatever came of them: the page learns the outcome from
// the next state push. Work that may wait for the main thread (the caller here) runs on the
// blocking pool.
#pragma once

#include <memory>

#include "desktop/shell/ipc/guard.h"
#include "libs/platform/engine/task.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::window_ipc {

inline constexpr std::string_view kLogTarget = "orvex_desktop";

// Whether the page `label` may address `window_id` with `command`; a refusal is logged at warning
// level as "<command> refused: <why>".
bool caller_may_address(std::string_view label, std::string_view window_id, std::string_view command);

// Reads the workbench's fullscreen state and asks for the opposite; the outcome is dropped. A task:
// the window buttons' zoom and `toggle_fullscreen` start it on the engine.
orvex_engine::Task<void> toggle_fullscreen_off_main(std::shared_ptr<api::Core> core);

// What a page's "ui_ready" reaches: after the desktop page's first frame the furniture is made,
// every ready page brings its overlay up to date, and the page is answered the UI state as the
// privacy mode lets it be shown; a window's frame page replays what the window missed. Also the
// fullscreen toggle, the shortcuts (`dispatch_shortcut`, behind the person's gesture for a content
// page) and the core's clock. Each holds the core weakly.
ipc_guard::Hooks ready_hooks(const std::shared_ptr<api::Core>& core);

// Registers the bodies on the guard; each holds the core weakly. The first refusal's text, if any.
std::expected<void, std::string> register_bodies(ipc_guard::Guard& guard, const std::shared_ptr<api::Core>& core);

}  // namespace orvex_desktop::window_ipc
