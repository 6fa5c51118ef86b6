// Windows hosted as tabs of another window, as the registry keeps them: on the records alone
// (`hostId` on a tab; `tabs` and `activeTab` on its host). These queries get from a window or one
// of its tabs to the top-level window, to the window whose content shows, and to the content
// views to stack, and repair a strip when one of its windows closes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::tabs {

using orvex_host::host::Host;

// ---- on the registry (each takes the lock once; without a registry the neutral answer) ----
// Ids of all windows with no `hostId`, registry order.
std::vector<std::string> top_level_ids(Host& host);
// The id itself for a top-level window; a tab's host when that exists; else the id.
std::string top_level_id(Host& host, std::string_view id);
std::string content_target_of(Host& host, std::string_view id);

// ---- on a locked state or a record ----
std::string top_level_id_in(const WindowState& state, std::string_view id);
// For a top-level window with tabs: its active tab (itself when none); otherwise the id itself.
std::string content_target(const WindowState& state, std::string_view id);
// The record itself when top level, the host's when it is a tab whose host exists, else null.
const WindowInfo* host_of(const WindowState& state, std::string_view id);
// `tabs` when not empty, else the record's own id.
std::vector<std::string> tabs_of(const WindowInfo& record);
// `activeTab`, else the record's own id.
std::string active_tab_of(const WindowInfo& record);
// Closing `closing` (a copy of its record): for a top-level window, copies of its tabs to close
// with it; for a tab, its host's strip repaired (successor made active, a strip of one member
// dissolved) and nothing answered.
std::vector<WindowInfo> detach_for_close(WindowState& state, const WindowInfo& closing);

namespace live {
// A window's content labels bottom first: the members other than the active one in strip order,
// then the active one; a window without tabs (or unknown) only its own.
std::vector<std::string> content_labels_of(const WindowState& state, std::string_view id);
std::vector<std::string> content_labels_of(const WindowInfo& record);
std::vector<std::string> content_labels(Host& host, std::string_view id);
// Whether the tab's web views are built or being built.
bool is_live(Host& host, std::string_view tab_id);
// Asks the tab subsystem to build the tab's content view.
void ensure_built(Host& host, std::string_view tab_id);
}  // namespace live

namespace sidebar {
// Whether the window's tab sidebar is docked; may be asked with the registry locked.
bool docked(Host& host, const WindowInfo& record);
}  // namespace sidebar

}  // namespace orvex_windows::windows::tabs
