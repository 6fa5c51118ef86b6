// The scripts injected into the content pages of workbench windows before the page's own code:
// the package bridge (package windows) and the window chrome (package and PDF windows), with
// their placeholders filled in, and the comment layer of browser and annotatable package pages.
// The script texts are the JS files of page_scripts/ (the comment layer's of the canvas's
// page_scripts/), embedded at build time.
#pragma once

#include <string>
#include <string_view>

namespace orvex_windows::page_scripts {

// The isolated script world of the comment layer of browser and package pages: a page's own
// scripts can neither reach nor replace the layer's `window.__wmComment` there.
inline constexpr std::string_view kCommentWorld = "orvex-comments";

// The bridge with the package id, the window id (each as a JSON string; the empty JSON string when
// a value is not valid UTF-8) and the public-mode JSON text (inserted unchanged) filled in,
// followed by a line feed and the window chrome for the same window id.
std::string app_ui_bridge_js(std::string_view package_id, std::string_view window_id,
                             std::string_view public_mode_json);

// The window chrome with its window id filled in.
std::string window_chrome_js(std::string_view window_id);

// The comment layer (`window.__wmComment`, with the console key), as shipped: installed in the
// `kCommentWorld` world of browser pages and annotatable package pages.
std::string_view comment_js();

}  // namespace orvex_windows::page_scripts
