// Which windows show: only those of the active workspace, and none while one of the three
// full-canvas overviews covers the canvas (the launcher, the create sheet, expose).
//
// A visibility pass computes its plan under the registry lock on the caller's thread and applies
// it as a task on the engine, window by window: each window's views are shown or hidden in one
// main-thread step that the task waits for, so a workspace switch never makes its caller wait for
// native work. Every pass takes the next generation; a newer pass makes an older one stop before
// its next window, and only a pass that reaches its end restacks, re-aims the keyboard and records
// its time ("workspace.visibility").
#pragma once

#include <cstddef>
#include <string_view>

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

// Recomputes which views show and applies that in the background. Without an application handle
// or a registry nothing happens.
void apply_workspace_visibility(orvex_host::host::Host& host);

// Whether the content view's shown flag differs from the one last recorded for it (true for a
// label never seen), recording the new flag. Process-wide, behind its own mutex.
bool content_visibility_changed(std::string_view label, bool shown);

// The three overviews. Each answers the flag as it is afterwards (false without a registry). A
// value the flag has already changes nothing; otherwise visibility is applied again, the keyboard
// goes to the desktop page when opening and back by fallback when closing, and the UI state is
// pushed. Opening the create sheet closes the launcher.
bool set_launcher(orvex_host::host::Host& host, bool open);
bool set_create_sheet(orvex_host::host::Host& host, bool open);
bool set_expose(orvex_host::host::Host& host, bool on);

// Passes and the arrival scripts they started that exist now, for tests that wait for them to end.
std::size_t visibility_tasks_running();
// Forgets every recorded content flag (tests only).
// Drops a closed view's flag.
void forget_content_visibility(std::string_view label);
void reset_content_visibility_for_tests();

}  // namespace orvex_windows::windows
