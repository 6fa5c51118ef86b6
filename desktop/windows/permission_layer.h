// The permission card layer (the overlay "wm-permission"): the cards of the asks waiting on the
// person, topmost near the top right corner, clear of the asks sidebar. Placing it also tells the
// native input filter whether asks wait, so that input the program synthesises never answers one.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/permissions/waiting.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::permission_layer {

// Whether the overlay was last shown.
extern std::atomic<bool> VISIBLE;

// The rectangle of the last card of `cards`; none for no cards, a card without a shape, or no room.
std::optional<orvex_desktop_chrome::WindowRect> card_rect(
    orvex_host::host::Host& host, const std::vector<orvex_desktop_permissions::waiting::Waiting>& cards);
// Brings the overlay in line with the waiting cards.
void place(orvex_host::host::Host& host);
// Places the overlay and gives it the keyboard; whether it did.
bool focus(orvex_host::host::Host& host);

}  // namespace orvex_windows::permission_layer
