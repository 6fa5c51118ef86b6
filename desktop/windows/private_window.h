// Private browser windows: each keeps its cookies, storage and cache in a non-persistent data store
// of its own, made for it and thrown away once no window uses it. A window opened beside a private
// window shares that window's store, owner and workspace.
//
// The private windows an agent owns send all their traffic through the egress proxy
// (egress_proxy.h), which connects only to addresses it checked itself: a host name cannot answer
// the navigation policy's lookup with a public address and WebKit's own lookup with this machine.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/windows/opening.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_windows::opening::private_window {

inline constexpr std::string_view kLogTarget = "orvex_windows::opening::private_window";
inline constexpr std::string_view kCouldNotMake = "a private browser window could not be made: ";
inline constexpr std::string_view kNoWorkbench = "there is no workbench window to make it in";
inline constexpr std::string_view kNoStore = "WebKit did not give a non-persistent data store";
inline constexpr std::string_view kNotPinned = "its traffic could not be routed through the address check";

// A private browser window with a new store; the options' workspace, owner and quiet flag apply,
// their store is replaced by the new key. The open answer with "private": true.
std::expected<orvex_json::Value, ApiError> open(Host& host, std::optional<std::string> url, OpenOptions options);

// A browser window beside the window `source_id`: private (same store, owner and workspace,
// quiet unless the source's top-level window is the focused one) when the source is, else an
// ordinary focused browser window in the active workspace.
std::expected<orvex_json::Value, ApiError> open_beside(Host& host, std::string_view source_id,
                                                       std::optional<std::string> url);

// The answer with "private": true added when it is a JSON object; any other answer unchanged.
orvex_json::Value marked(orvex_json::Value answer);

// Stops the egress proxy, when one runs (the program's clean-up; the next agent's private window
// starts another).
void stop_egress(Host& host);

}  // namespace orvex_windows::opening::private_window
