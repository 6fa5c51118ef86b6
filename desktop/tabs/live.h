// Live tabs: a tab's content web view is built only when the tab is first needed, off the calling
// thread, and a host keeps at most five tabs' content views alive (its own not counted); the least
// recently used beyond that rest (their content view is closed) and are built again when needed.
// Active tabs and tabs with unsaved changes never rest.
//
// The live set (the registry's `created`), the use numbers (`tab_marks`) and the use counter
// (`tab_clock`) are registry state, read and changed only under the registry lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::live {

using orvex_host::host::Host;
using orvex_windows::windows::WindowState;

// The registry's own: whether a tab's views are built (or being built), and a window's content
// labels with the shown member last.
using orvex_windows::windows::tabs::live::content_labels;
using orvex_windows::windows::tabs::live::content_labels_of;
using orvex_windows::windows::tabs::live::is_live;

// At most this many tabs of one host keep their content view.
inline constexpr std::size_t kMostLive = 5;
inline constexpr std::string_view kLogTarget = "orvex_tabs::windows::tabs::live";
// The wait for the main thread before a build, and the build itself.
inline constexpr std::string_view kMainQueueProbe = "tab.webview.mainQueue";
inline constexpr std::string_view kBuildProbe = "tab.webview.app";

// Counts a use of the tab: the use counter + 1 becomes its use number. The caller holds the lock.
void touch(WindowState& state, std::string_view tab_id);
// The tab's use number; 0 while it has none.
std::uint64_t use_of(const WindowState& state, std::string_view tab_id);
// Makes sure a hosted browser, PDF or package tab has its content view: when it is not live yet,
// marks it live, counts a use and builds it on a thread of its own (which waits for the main
// thread, builds, places, focuses it when shown in the focused host, then rests the host's
// surplus). Nothing without the application shell or a registry, or for any other window.
void ensure_built(Host& host, std::string_view tab_id);
// Rests the host's live tabs beyond five, least recently used first, never the shown one nor one
// with unsaved changes: out of the live set, their layers forgotten and their content views closed.
void hibernate(Host& host, std::string_view host_id);
// Builds started by `ensure_built` and not yet ended, for tests that wait for them.
std::size_t builds_running();

}  // namespace orvex_tabs::windows::tabs::live
