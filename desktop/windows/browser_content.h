// A window's page: finding the content web view ("wm-content-<id>") of a browser, PDF or package
// window for the rest of the program, keeping a browser window's stored address in step with its
// page, and the page commands: going to an address, reloading, going back or forward, and showing
// an image, a text or a JSON value in a viewer window.
//
// Web views are named by label: the lookups answer the content label once its view exists. The
// registry lock is held only to read and write the record; the native layer, the window leaves and
// the event bus are called with it released. Loading and reloading are posted to the main thread
// and return at once; a history step is evaluated in the page on the engine, and nobody waits for
// its answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/shared/model/ui.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

inline constexpr std::string_view kBrowserContentLogTarget = "orvex_windows::windows::browser_content";

// ---- lookups: the content label, or why there is none yet ----

// The content web view of a browser, PDF or package window: "not_found", "invalid_args" for a
// kind without one, "internal" "app not ready" without the application handle or native views,
// "not_ready" while the view is not made yet; the registry's error without a registry.
std::expected<std::string, ApiError> get_content_webview(orvex_host::host::Host& host, std::string_view id);
// The same for a window automation is about to drive: a window set aside until first use starts
// building and answers "not_ready" ("... is being built for its first use; try again"); a lookup
// that fails asks the tab subsystem to build the window's content, then answers the failure.
std::expected<std::string, ApiError> driven_content_webview(orvex_host::host::Host& host, std::string_view id);
// `driven_content_webview` for browser windows only ("... is not a browser window" otherwise).
std::expected<std::string, ApiError> get_browser_webview(orvex_host::host::Host& host, std::string_view id);

// ---- changes ----

// What the content view's navigation handler calls once the window hooks let a navigation start:
// stores the address in the window's record and, when it changed, pushes the change and tells the
// annotation layer. Nothing without a registry or a record.
void sync_browser_url(orvex_host::host::Host& host, std::string_view id, std::string_view url);

// Goes to `url`: {"ok": true}. A browser window stores the address as given; a PDF window opens the
// document through the PDF layer, shows it in the PDF viewer and answers {"ok": true, "pdf": ...}.
std::expected<orvex_json::Value, ApiError> browser_navigate(orvex_host::host::Host& host, std::string_view id,
                                                            std::string_view url);
// Reloads the page of a browser or PDF window: {"ok": true}.
std::expected<orvex_json::Value, ApiError> browser_reload(orvex_host::host::Host& host, std::string_view id);
// One step back ("back") or forward ("forward") in a browser window's history: {"ok": true}.
std::expected<orvex_json::Value, ApiError> browser_history(orvex_host::host::Host& host, std::string_view id,
                                                           std::string_view dir);
// The address one step back ("back") or forward ("forward") in a browser window's history would
// go to; none when there is no such entry. Another direction fails as `browser_history` does.
std::expected<std::optional<std::string>, ApiError> browser_history_entry(orvex_host::host::Host& host,
                                                                          std::string_view id, std::string_view dir);
// Publishes "viewer.show" for a viewer window's page to draw: {"ok": true}.
std::expected<orvex_json::Value, ApiError> viewer_show(orvex_host::host::Host& host, std::string_view id,
                                                       orvex_desktop_model::ViewerContent content);

// The PDF viewer's address for the window at `now`: "wmpdf://<id>/?v=<ms since the epoch>" (0
// before the epoch), so that every navigation loads afresh.
std::string pdf_viewer_url(std::string_view id, orvex_clock::WallTime now);

// ---- the commands, with their arguments decoded ----

// `browser.navigate` with "windowId", `browser.reload`, `browser.history`: the id is first replaced
// by the window whose content shows for it (a host window's active tab).
std::expected<orvex_json::Value, ApiError> browser_navigate_command(orvex_host::host::Host& host,
                                                                    orvex_wm_types::args::browser::NavigateArgs args);
std::expected<orvex_json::Value, ApiError> browser_reload_command(orvex_host::host::Host& host,
                                                                  orvex_wm_types::args::browser::WindowIdArgs args);
std::expected<orvex_json::Value, ApiError> browser_history_command(orvex_host::host::Host& host,
                                                                   orvex_wm_types::args::browser::HistoryArgs args);
// `viewer.show`: the content as callers of the `wm` surface write it ({"image": {"dataUrl",
// "caption"?}}, {"text": {"text", "caption"?}} or {"json": {"value", "caption"?}}), or in the
// event's own form with a "type" key; anything else is "invalid_args".
std::expected<orvex_json::Value, ApiError> viewer_show_command(orvex_host::host::Host& host,
                                                               orvex_wm_types::args::viewer::ViewerShowArgs args);
// The viewer content a `viewer.show` caller gave, decoded as above.
std::expected<orvex_desktop_model::ViewerContent, ApiError> viewer_content_of(orvex_json::Value content);

}  // namespace orvex_windows::windows
