// What makes the content view of a browser window a browser tab of the workbench rather than a
// bare page: a page flag that leaves the page's new-window requests to WebKit, the script that
// turns Super-clicks and middle-clicks on links into new tabs, the routing of new-window requests
// (refused, the toolkit's own pop-up, or for a private window a pop-up of the program's own), and
// the reporting of page titles. Downloads of private windows are refused by their data store, and
// every view presents the Safari user agent, both in the native layer.
#pragma once

#include <string>
#include <string_view>

#include "desktop/native-views/api.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::browser_engine {

using orvex_host::host::Host;

// Marks every page of a browser window.
inline constexpr std::string_view kPageFlagScript = "window.__wmBrowserTab = true;";
inline constexpr std::string_view kPopups =
    "sized popups open in a native window that shares the page; other new-window links open as tabs";

// Super-click (the ⌘ key of other systems: the event's `metaKey`) and middle-click on an http or
// https link open it through `window.open(url, "_blank", "noopener")` and leave the page where it
// is; a click the page handled itself, a link with a `download` attribute and any other link keep
// the page's default. Installs its listeners once per page (`window.__wmLinkClicks`).
const std::string& link_click_script();

// The page flag, then the link-click script: the browser engine's page scripts, in the order they
// run.
std::string page_scripts();

// Gives the content view of the browser window `id` its new-window handler (with whether the
// window is private, asked once now), the navigation rules of the toolkit's own pop-ups and its
// title handler.
void configure(orvex_native_views::ViewSpec& spec, Host& host, std::string_view id);

// The answer to a new-window request of a page of the window `id`: the window leaves decide
// whether a browser pop-up may open at all (false: they took the request over or refused it);
// a private window's pop-up is built here, any other window's is the toolkit's own.
orvex_native_views::NewWindow answer_new_window(Host& host, std::string_view id, bool is_private,
                                                const orvex_native_views::NewWindowRequest& request,
                                                orvex_native_views::PopupSite& site);

// What the browser engine is, for `system.about`: {"engine", "safariVersion", "userAgent",
// "popups"}, the engine named from the shell's version ("WebKitGTK 2.50.6").
orvex_json::Value about(std::string_view shell_version);

}  // namespace orvex_windows::windows::browser_engine
