// The command palette (the overlay "wm-palette") and the two sidebars, which natively only take
// their inset from the canvas: the workspaces sidebar on the left, the asks sidebar on the right.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

// The readers answer false without a registry.
bool palette_is_open(orvex_host::host::Host& host);
bool launcher_is_open(orvex_host::host::Host& host);
bool create_is_open(orvex_host::host::Host& host);
// Flips the palette's flag and answers the new value; nothing else.
bool toggle_palette_state(orvex_host::host::Host& host);
// Shows or hides the palette, tells its page ("wm://palette-toggle"), places it and hands it the
// keyboard (opening) or re-aims the keyboard (closing). Opening an open palette does all of it again.
void set_palette_open(orvex_host::host::Host& host, bool open);
// The sidebars: each stores its flag, slides the canvas to the new inset and pushes the UI state.
// Each answers the flag as stored (false without a registry); the toggles flip it in one step.
bool set_sidebar_docked(orvex_host::host::Host& host, bool docked);
bool toggle_sidebar(orvex_host::host::Host& host);
bool set_inbox_open(orvex_host::host::Host& host, bool open);
bool toggle_inbox(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows
