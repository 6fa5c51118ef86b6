// The scripts injected into the content pages of workbench windows before the page's own code:
// the package bridge (package windows) and the window chrome (package and PDF windows), with
// their placeholders filled in. The script texts are the JS files of page_scripts/, embedded at
// build time.
#pragma once

#include <string>
#include <string_view>

namespace orvex_windows::page_scripts {

// The bridge with the package id, the window id (each as a JSON string; the empty JSON string when
// a value is not valid UTF-8) and the public-mode JSON text (inserted unchanged) filled in,
// followed by a line feed and the window chrome for the same window id.
std::string app_ui_bridge_js(std::string_view package_id, std::string_view window_id,
                             std::string_view public_mode_json);

// The window chrome with its window id filled in.
std::string window_chrome_js(std::string_view window_id);

}  // namespace orvex_windows::page_scripts
