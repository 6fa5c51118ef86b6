// The Brief rail (the overlay "wm-brief"): the active work item of the active workspace, docked at
// the right edge inboard of the asks sidebar and below the console drawer.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

// Dismisses (false) or restores (true) the rail, re-lays out the canvas and pushes the UI state.
// The value given; false without a registry.
bool set_brief_open(orvex_host::host::Host& host, bool open);
// `set_brief_open` with the opposite of the current state.
bool toggle_brief(orvex_host::host::Host& host);
// Sets the registry's `brief_item` from the active workspace's active work item (settings).
void refresh_brief_item(orvex_host::host::Host& host);
// Shows the rail, B × (H − T) at (W − R − B, T), when it has a width and the window room for it;
// else hides it. Made on first need; nothing without an application handle or native views.
void place_brief(orvex_host::host::Host& host);
// Gives "wm-brief" the keyboard focus when it exists; the registry's keyboard target is unchanged.
void raise_brief(orvex_host::host::Host& host);
// The width in force: the stored one (384 when none) clamped to 260 … W ÷ 3 (itself clamped to
// 260 … 640); 0 without a registry.
double brief_width(orvex_host::host::Host& host);
// Stores the width clamped as above, stops a running canvas slide, re-lays out; the width stored
// (0 without a registry).
double set_brief_width(orvex_host::host::Host& host, double width);
// `set_brief_width` with the width in force − dx: a positive dx narrows the rail.
double resize_brief_by(orvex_host::host::Host& host, double dx);

}  // namespace orvex_windows::windows
