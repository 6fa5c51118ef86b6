// Windows whose web views wait until they are first needed: quiet windows and windows of a
// workspace that is not shown.
//
// A quiet build runs like any other but never takes the keyboard (`QUIET`, per thread). A window
// set aside (id in `set_aside`, not in `created`) is built when its workspace is shown
// (`build_shown`, from the visibility pass) or when something needs its page at once
// (`build_now`). `built`/`just_built` remember for 2 seconds of the registry's clock which windows
// were just built, so that a page grabbing the keyboard while it loads is told from a click.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::deferred {

// True on a thread while it builds quietly; `build_window` reads it.
extern thread_local bool QUIET;

// How long a build counts as recent.
inline constexpr std::chrono::seconds kJustBuilt{2};

// Asks for a quiet build of the record's web views.
void build(orvex_host::host::Host& host, const WindowInfo& record);
// The records to build now, in input order; the others (found, and not shown in the active
// workspace, a tab by its host) are set aside. Empty without a registry.
std::vector<WindowInfo> set_aside(orvex_host::host::Host& host, const std::vector<WindowInfo>& records);
// The set-aside windows now shown get their builds; how many.
std::size_t build_shown(orvex_host::host::Host& host);
// Whether the window's top-level window was set aside and is now being built.
bool build_now(orvex_host::host::Host& host, std::string_view id);
// Notes that the window was just built (registry clock; nothing without a registry).
void built(orvex_host::host::Host& host, std::string_view id);
// Whether the window was built less than `kJustBuilt` ago.
bool just_built(orvex_host::host::Host& host, std::string_view id);

}  // namespace orvex_windows::windows::deferred
