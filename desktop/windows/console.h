// The console drawer along the top of the main window (the overlay "wm-console"): open or closed,
// its height as a fraction of the window, its full-window mode, and the layout of the overlays
// whose place depends only on the window size and the drawer.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

void set_console_open(orvex_host::host::Host& host, bool open);
// The fraction stored, clamped to 0.2 … 0.9.
double set_console_fraction(orvex_host::host::Host& host, double fraction);
// Places the console, the palette, the effects and cursor overlays, then the pill, the text bar
// and the permission card.
void resize_console(orvex_host::host::Host& host);
bool console_is_fullscreen(orvex_host::host::Host& host);
// The value now in force: false while the console is closed.
bool set_console_fullscreen(orvex_host::host::Host& host, bool on);

}  // namespace orvex_windows::windows
