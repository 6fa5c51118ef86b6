// Session restore: opens again the windows of a list of saved `PersistedWindow` records, each in
// its workspace, at its rectangle and stacking place, with its tabs, its agent's former names, its
// browser and terminal identities, its gadget, sticky and sidebar states and its restore hint.
//
// Two callers share one procedure: the launch restore of the loaded `session.json`
// (`restore_windows`, run once by start-up before the autosave starts) and the command
// "session.restoreWindows" (`restore_saved`), with which reopening a closed workspace and
// resetting a layout hand over the windows saved for them. Both answer {"restored": n,
// "skipped": [texts]}; a window or tab that cannot be restored becomes one text and never stops
// the others. Package instances start once per (package, workspace), all at once, before any
// window opens; state pushes and web view builds are held back for the whole loop and released
// in one batch.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/tabs/session.h"
#include "desktop/tabs/strips.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs {

// ---- the restore's own strip helpers; each locks the registry itself ----

// The tab model's `activate` under the lock; false without a registry or when it gives none.
bool activate_tab(Host& host, std::string_view id);
// Stores the value as the window's restore hint, replacing an earlier one; nothing without a
// registry.
void keep_restore(Host& host, std::string_view tab_id, orvex_json::Value value);
// Moves the host's own entry to position `index` of its strip (at most its last position) as a tab
// move reorders one; its refusal is dropped. Nothing without a registry.
void place_host(Host& host, std::string_view host_id, std::uint64_t index);
// `attach` under the lock; on success with a hint, the hint is stored under the new tab's id. The
// missing-registry error without a registry.
std::expected<std::string, ApiError> restore_tab(Host& host, std::string_view host_id, NewTabRecord record,
                                                 std::uint64_t limit, std::optional<orvex_json::Value> restore);

}  // namespace orvex_tabs::windows::tabs

namespace orvex_tabs::session {

using orvex_host::host::Host;
template <class T>
using Result = std::expected<T, ApiError>;

// Where the launch restore reports its start-up stages ("restorePackagesStarted",
// "restoreWindowsOpened", "sessionRestored").
using StageMark = std::function<void(std::string_view stage)>;

// A package instance to start: (package id, workspace id).
using PackagePair = std::pair<std::string, std::string>;
using PackageStarted = std::pair<PackagePair, Result<orvex_json::Value>>;

// What other callers of "session.restoreWindows" are told.
inline constexpr std::string_view kSystemOnlyText = "session.restoreWindows is the workbench's own";

// The launch restore of the loaded session. Never fails: what could not be restored is listed.
orvex_engine::Task<orvex_json::Value> restore_windows(Session session, std::shared_ptr<Host> host, StageMark mark);
// "session.restoreWindows" on its arguments object: its "windows" (missing counts as null) must be
// a list of saved windows, else "invalid_args" "saved windows: <decoder's message>" before
// anything opens.
orvex_engine::Task<Result<orvex_json::Value>> restore_saved(std::shared_ptr<Host> host, orvex_json::Value args);
// The command's entry: the system caller's only (it reopens windows with saved agents, roles and
// hints); every other caller gets "forbidden" "session.restoreWindows is the workbench's own".
orvex_engine::Task<Result<orvex_json::Value>> restore_saved_as(std::shared_ptr<Host> host,
                                                               orvex_wm_types::caller::Caller caller,
                                                               orvex_json::Value args);
// Starts one package instance for one workspace through `TabLeaves::start_app`.
orvex_engine::Task<PackageStarted> start_packages(std::shared_ptr<Host> host, std::string package_id,
                                                  std::string workspace_id);

namespace tabs {
// The tabs and own restore hint of the restored host window `host_id`, from its saved record: the
// skip texts of the tabs left out, in order.
std::vector<std::string> restore(Host& host, std::string_view host_id, const PersistedWindow& saved);
}  // namespace tabs

}  // namespace orvex_tabs::session
