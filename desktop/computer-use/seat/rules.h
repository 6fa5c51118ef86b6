// Three small rule sets a seat's actions consult before they touch a page:
//   - `link_tab`: a ⌘-click on a web link opens it in a new background tab of the same window, so
//     the page the seat works on stays as it is;
//   - `nav`: a seat takes a window to another page only in a browser window it opened itself;
//   - `readonly`: a read lease may only look (open links, scroll, go back or forward, read).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/actions.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::seat {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

namespace link_tab {
// Whether the text is a web link: trimmed and lower-cased, it begins "http://" or "https://".
bool is_web_link(std::string_view link);
// The address a ⌘-click opens (the trimmed link, its case kept), or why nothing was clicked.
Result<std::string> web_link(std::string_view window_id, bool terminal, const std::optional<std::string>& link);
// Opens the address as a background tab of the window; audited either way.
Result<orvex_json::Value> open_behind(orvex_host::host::Host& host, std::string_view address,
                                      std::string_view window_id, std::string_view url);
// The ⌘-click's answer.
orvex_json::Value result(std::string_view action, const act::Spot& spot, orvex_json::Value opened);
}  // namespace link_tab

namespace nav {
// Navigating, going back or forward and reloading happen only in a browser window the seat opened.
std::optional<ApiError> allowed(bool terminal, bool own_window, std::string_view window_id);
// Back or forward that did not move the page had nowhere to go.
std::optional<ApiError> no_history(const actions::Action& action, bool moved);
}  // namespace nav

namespace readonly {
// The first action of the list a read lease may not run, refused before anything runs.
std::optional<ApiError> batch_refusal(std::span<const actions::Action> list);
// A read lease's plain click must land on a web link.
std::optional<ApiError> link_refusal(const std::optional<std::string>& link);
}  // namespace readonly

}  // namespace orvex_computer_use::seat
