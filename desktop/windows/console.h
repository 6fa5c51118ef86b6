// The console drawer along the top of the main window (the overlay "wm-console"): open or closed,
// its height as a fraction of the window, its full-window mode, and the layout of the overlays
// whose place depends only on the window size and the drawer.
#pragma once

#include <string_view>

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

inline constexpr std::string_view kConsoleLabel = "wm-console";
inline constexpr std::string_view kPaletteLabel = "wm-palette";
// The range a console height fraction is clamped to.
inline constexpr double kConsoleFractionMin = 0.2;
inline constexpr double kConsoleFractionMax = 0.9;
// The palette: centred, at most this wide, this high, its top at this share of the window's height
// and never lower than `kPaletteTopMax`.
inline constexpr double kPaletteWidth = 620;
inline constexpr double kPaletteHeight = 420;
inline constexpr double kPaletteTopShare = 0.12;
inline constexpr double kPaletteTopMax = 120;

// Opens or closes the drawer; closing also ends its full-window mode.
void set_console_open(orvex_host::host::Host& host, bool open);
// Stores the drawer's height as a fraction of the window's (the process-wide `CONSOLE_HEIGHT`,
// kept by the canvas: `canvas::console_fraction`; `canvas::reset_for_tests` empties it) and
// re-lays out the drawer and what depends on it. The fraction stored, clamped to 0.2 … 0.9.
double set_console_fraction(orvex_host::host::Host& host, double fraction);
// Places the console, the palette, the effects and cursor overlays, then the pill, the text bar
// and the permission card.
void resize_console(orvex_host::host::Host& host);
bool console_is_fullscreen(orvex_host::host::Host& host);
// The value now in force: false while the console is closed.
bool set_console_fullscreen(orvex_host::host::Host& host, bool on);

}  // namespace orvex_windows::windows
