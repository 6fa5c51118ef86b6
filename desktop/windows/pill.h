// The pill of the assistant's voice calls and the text bar, the two small overlays at the bottom
// of the main window.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

void place_textbar(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows
