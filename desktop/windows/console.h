// The console drawer along the top of the main window, and the layout of the overlays whose place
// depends only on the window size and the drawer.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

void resize_console(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows
