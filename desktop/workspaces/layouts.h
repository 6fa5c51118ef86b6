// Saved layouts: named arrangements of a workspace's windows (kind, page, package, agent, place,
// stacking order, sticky, shrunk to a gadget), kept in one file per user, `layouts.json`, keyed by
// workspace id and layout name, and put back on request.
//
// The file is the only state: every command loads it afresh. A save is one read-change-write of
// the whole file under the file's lock (`orvex_fs::update_locked`), so two saves at once, in one
// process or in two, both land; the new content goes in by `write_file_atomic` (written, synced,
// renamed), a file that does not read as layouts is kept aside beside it before the save replaces
// it, and temporaries a crashed writer left are swept. Reading never fails: a missing, unreadable
// or malformed file reads as no layouts.
//
// Windows are reached only through the bridge: the session's snapshot for saving, the registry's
// list and the placing verbs for putting a layout back, and "app.openNamed" for package windows.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "desktop/workspaces/session.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces::layouts {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using orvex_workspaces::bridge::session::PersistedWindow;

// The environment variable that names the layouts file in place of the per-user one; an empty
// value counts as unset.
inline constexpr const char* kPathVariable = "VAVOVEZ_ER_LAYOUTS";
// The name of a layout saved or asked for without one (or with a blank one).
inline constexpr std::string_view kDefaultName = "default";

// One saved layout: when it was saved, and its windows in ascending stacking order.
struct Layout {
  std::string saved_at;
  std::vector<PersistedWindow> windows;

  static auto json_record() {
    using orvex_json::field;
    using S = Layout;
    return orvex_json::record<S>("Layout", field("savedAt", &S::saved_at), field("windows", &S::windows));
  }
  friend bool operator==(const Layout&, const Layout&) = default;
};

// The whole file: workspace id to layout name to layout, both in byte order of their keys.
struct Store {
  std::map<std::string, std::map<std::string, Layout>> workspaces;

  static auto json_record() {
    using orvex_json::field;
    using S = Store;
    return orvex_json::record<S>("Store", field("workspaces", &S::workspaces, orvex_json::defaulted));
  }
  friend bool operator==(const Store&, const Store&) = default;
};

// The file: $VAVOVEZ_ER_LAYOUTS as given when it is set and not empty, else layouts.json in the
// per-user folder ($HOME/.orvex-desktop, "." in place of a missing HOME).
std::filesystem::path path();

// The layouts the file holds; none when it is missing, cannot be read or is not a layouts file
// (a layout without "savedAt" or "windows", a window without "kind" or "rect").
Store load();
Store load(const std::filesystem::path& file);

// The layout name: the text without surrounding white space; "default" when absent or blank.
std::string name_of(const std::optional<std::string>& name);
// The name argument of the layout commands: the arguments' "name" when it is a JSON string;
// absent for anything else.
std::optional<std::string> name_arg(const orvex_json::Value& args);

// The active workspace's id; "no_workspace" "there is no active workspace to lay out" without one.
Result<std::string> active(Host& host);

// "workspace.saveLayout": saves the session's windows of the active workspace as the named
// layout, replacing one of that name, and answers {"workspace", "name", "windows": count}.
// Errors: "no_workspace"; "empty_layout" "this workspace has no windows to save as a layout" (the
// file untouched); "layout_failed" with the path concerned, ": " and the system's error text
// when the folder cannot be made, the file is there but cannot be read, or it cannot be written.
Result<orvex_json::Value> save(Host& host, std::optional<std::string> name);

// "workspace.layouts": {"workspace", "layouts": [{"name", "savedAt", "windows": count}]} in name
// order; "no_workspace" without an active workspace.
Result<orvex_json::Value> list(Host& host);

// "workspace.resetLayout": puts the active workspace's windows back as the named layout. Each
// saved window, lowest first, takes the first unused live window of the workspace that `same`
// accepts (tabs of other windows and ephemeral windows are never candidates), else a newly opened
// one; each is `place`d, then all are focused in saved order so the highest ends in front.
// Answers {"workspace", "name", "placed", "opened", "failed", "leftAsIs"}; a window that could
// not be opened is a failure record (`describe` plus "reason") and the reset goes on. Errors:
// "no_workspace"; "not_found" when the workspace has no layout of that name.
//
// The file and the window verbs run on the engine's blocking pool, one after another; each
// "app.openNamed" is awaited on the engine in turn. `host` must outlive the task.
orvex_engine::Task<Result<orvex_json::Value>> reset(Host& host, std::optional<std::string> name);

// {"kind", "appId", "agent", "url"} of a saved window, absent values as null.
orvex_json::Value describe(const PersistedWindow& record);

// Whether the live window can stand for the saved one: the same kind and then, for pages
// (browser, viewer, pdf), the same url (both absent counts as the same); for package windows the
// same package and, when the record names an agent, that agent. Other kinds match by kind alone.
bool same(const orvex_desktop_model::WindowInfo& live, const PersistedWindow& record);

// Puts a live window into the saved window's state: a gadget the record does not shrink is turned
// back into a window, then the saved rectangle, the gadget's unfolded rectangle when the record
// has one, and the sticky flag. Failures of these verbs are ignored.
void place(Host& host, std::string_view window_id, const PersistedWindow& record);

}  // namespace orvex_workspaces::workspaces::layouts
