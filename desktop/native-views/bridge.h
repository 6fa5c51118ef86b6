// The names by which the workbench's own pages reach the program: the page-side IPC global that
// the GTK transport installs, and the commands the native layer's page scripts call through it.
#pragma once

#include <string_view>

namespace orvex_native_views::bridge {

// The page global holding the bridge: `window.__orvexIpc.invoke(command, args)` answers a promise.
inline constexpr std::string_view kGlobal = "__orvexIpc";
// The bridge's call, a member of `kGlobal`.
inline constexpr std::string_view kInvoke = "invoke";
// The command through which pages call the `wm` API: args {cmd, args}.
inline constexpr std::string_view kWmCall = "wm_call";
// The command that hands a URL to the person's default application: args {url}.
inline constexpr std::string_view kOpenUrl = "plugin:opener|open_url";

}  // namespace orvex_native_views::bridge
