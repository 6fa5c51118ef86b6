// Placing a window's web views on the main window: the frame and content views moved, clipped and
// rounded on the main thread to the window's displayed rectangle. The native placement lands with
// the web views themselves; until a window has views these are no-ops.
#pragma once

#include <string_view>

#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

// Lays the window out at the live insets and places its views.
void apply_geometry(orvex_host::host::Host& host, std::string_view window_id);
// Places the window's views at `frame` (a glide's frame), as a window of `kind` (a kind value).
void place_webviews(orvex_host::host::Host& host, std::string_view window_id, const WindowRect& frame,
                    std::uint8_t kind);

}  // namespace orvex_windows::windows
