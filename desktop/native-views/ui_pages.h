// Which UI page a web view of the workbench loads for a mode, and its address.
#pragma once

#include <string>
#include <string_view>

namespace orvex_native_views {

namespace frame_page {

// The page file for a mode query: "frame.html" when the first "&"-separated item that starts with
// "mode=" is exactly "mode=window", else (also when no item names a mode) "index.html".
std::string_view page_for(std::string_view query);

}  // namespace frame_page

namespace ui_url {

// The scheme and host under which the UI pages are served.
inline constexpr std::string_view kBase = "wm://ui/";

// The address of the UI page for a mode query: "wm://ui/" + page + "?" + query, for example
// "wm://ui/index.html?mode=effects".
std::string url_for(std::string_view query);

}  // namespace ui_url

}  // namespace orvex_native_views
