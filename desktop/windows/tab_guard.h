// The tab subsystem's guard before a window closes: a window, or a tab it hosts, with unsaved
// changes is not closed unless the caller forces it.
//
// Nothing marks a window dirty yet (no page reports unsaved edits), so `dirty` answers false for
// every window and the guard lets every close through; the refusal is built and ready for when
// pages report their edits.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::ops {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

// Whether the window has unsaved changes, as its page last said. False: no page says so yet.
bool dirty(Host& host, std::string_view window_id);

// "unsaved": "<id> would close <dirty ids joined by ", "> with unsaved changes; ask the person, or
// pass { force: true } to close it anyway".
ApiError unsaved_refusal(std::string_view id, const std::vector<std::string>& dirty_ids);

// Nothing when the window may close: forced, not in the registry (or no registry), or none of the
// windows it would close (its tabs, else itself) is dirty; otherwise the "unsaved" refusal.
std::expected<void, ApiError> guard_close(Host& host, std::string_view window_id, bool force);
// The same with the dirty question given.
std::expected<void, ApiError> guard_close_with(Host& host, std::string_view window_id, bool force,
                                               const std::function<bool(std::string_view)>& is_dirty);

}  // namespace orvex_tabs::windows::tabs::ops
