// Focus and the keyboard. The keyboard hand-over lands with the web views; until a window has
// views there is nothing to hand the keyboard to.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

// Gives focus to the frontmost shown window when the focused one no longer shows.
void focus_fallback(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows
