// The permission card layer (the overlay "wm-permission"): the cards of the asks waiting on the
// person, topmost near the top right corner, clear of the asks sidebar. Placing it also tells the
// native input filter whether asks wait, so that input the program synthesises never answers one:
// the filter learns that asks wait before the card can show, and that none wait only once the
// hide has run on the main thread (where the filter runs too).
#pragma once

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/permissions/waiting.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::permission_layer {

inline constexpr std::string_view kLogTarget = "orvex_windows::permission_layer";
inline constexpr std::string_view kLabel = "wm-permission";

// Whether the overlay was last shown.
extern std::atomic<bool> VISIBLE;

// The rectangle of the last card of `cards` (counting the others as waiting with it) in the content
// area, clear of the asks sidebar when it is open; none for no cards or no room.
std::optional<orvex_desktop_chrome::WindowRect> card_rect(
    orvex_host::host::Host& host, const std::vector<orvex_desktop_permissions::waiting::Waiting>& cards);
// Brings the overlay in line with the waiting cards: sized, placed and shown while they wait and
// fit (restacked when it comes up), hidden otherwise (the keyboard falls back when the overlay held
// it). The native changes run on the main thread. Any thread, with no registry lock held.
void place(orvex_host::host::Host& host);
// Places the overlay and gives it the keyboard; whether it did (false without an application
// handle, without waiting cards, or before the overlay exists).
bool focus(orvex_host::host::Host& host);

}  // namespace orvex_windows::permission_layer
