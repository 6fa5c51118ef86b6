// Pop-ups of private windows: a page in a private browser window that asks for a sized window gets
// a window of the program's own outside the registry, which shares the opening page's data store.
// Its navigations pass the window hooks (as a pop-up of the opening window), its downloads are
// refused like the private window's own, and it may not open pop-ups of its own.
#pragma once

#include <string>
#include <string_view>

#include "desktop/native-views/api.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::popup_window {

using orvex_host::host::Host;

inline constexpr std::string_view kLogTarget = "orvex_windows::popup_window";
inline constexpr std::string_view kLabelPrefix = "wm-popup-";

// "wm-popup-" + the opening window's id + "-" + a random version-4 UUID as 32 lower-case hex digits.
std::string label_for(std::string_view opener_id);

// Builds the pop-up through `site` (which places and sizes it as the page asked) for a page of the
// window `opener_id` that asked for `url`: true when it was built, false to refuse the request
// (logged when building failed).
bool open(Host& host, std::string_view opener_id, std::string_view url, orvex_native_views::PopupSite& site);

}  // namespace orvex_windows::popup_window
