// Tab strips: the tab model on top of the window registry. A browser window, or a package window
// whose package declares tabs, can hold other windows as its tabs and show one of them at a time in
// its place. Tabs are ordinary registry records (`hostId` on a tab; `tabs` and `activeTab` on its
// host); this adds how a tab comes into being (`attach`), which member is shown (`activate`), which
// windows may hold tabs (`spec_of`), the title a member shows, the member a chrome command means
// (`pick`) and the `tabs.list` answer.
//
// The primitives on a locked state never lock; the ones taking the host lock the registry for their
// own duration. `spec_of` takes no lock (it may read a package manifest): call it before locking.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shared/model/window.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_windows::windows::WindowState;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::tabs::NewTab;
using orvex_wm_types::manifest::tabs::TabsSpec;

// The registry's own strip primitives, the same functions under the tabs' names.
using orvex_windows::windows::tabs::active_tab_of;
using orvex_windows::windows::tabs::content_target;
using orvex_windows::windows::tabs::content_target_of;
using orvex_windows::windows::tabs::detach_for_close;
using orvex_windows::windows::tabs::host_of;
using orvex_windows::windows::tabs::tabs_of;
using orvex_windows::windows::tabs::top_level_id;
using orvex_windows::windows::tabs::top_level_id_in;

// How every browser window holds tabs: "Page", 8 members, blank new tabs, reorderable, detachable.
TabsSpec browser_spec();

// What a caller gives `attach` for a new tab.
struct NewTabRecord {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> browser_id;
};

// The filters of `tabs.list`, each optional.
struct ListArgs {
  std::optional<std::string> host_id;
  std::optional<std::string> app_id;
  std::optional<WindowKind> kind;

  static auto json_record() {
    using orvex_json::field;
    using S = ListArgs;
    return orvex_json::record<S>("ListArgs", field("hostId", &S::host_id), field("appId", &S::app_id),
                                 field("kind", &S::kind));
  }
  friend bool operator==(const ListArgs&, const ListArgs&) = default;
};

// ---- on a locked state ----

// Opens a new tab into the window `host_id`: "p" + the increased tab counter, appended to the
// registry and to the host's strip (which starts with the host itself); not activated. Refuses, in
// this order and changing nothing: "not_found" "no window <id>"; "invalid_args" "<id> is a tab; a
// tab cannot hold tabs of its own"; "limit" "<id> already holds <limit> tabs, the most it may".
std::expected<std::string, ApiError> attach(WindowState& state, std::string_view host_id, NewTabRecord record,
                                            std::uint64_t limit);
// Makes `id` the member its host shows; the host's id. A plain window: its own id. None for an
// unknown id, a tab whose host is gone, or an id that is not in its host's strip.
std::optional<std::string> activate(WindowState& state, std::string_view id);

namespace browser {
// The title a member shows: its own title unless blank (as stored), else its page's title; none.
std::optional<std::string> title_of(const WindowState& state, const WindowInfo& record);
}  // namespace browser

// ---- on the host ----

// Whether and how the window holds tabs: none for a tab or an agent's window; the browser's tab rules; a
// package window's manifest declaration (none when it declares none or cannot be read); else none.
std::optional<TabsSpec> spec_of(Host& host, const WindowInfo& record);
// The title of the window shown for `id`; none when unknown or without a registry.
std::optional<std::string> shown_title(Host& host, std::string_view id);
// {"tabs": [...]}: every member of every top-level window that passes the filters, strip order.
orvex_json::Value list(Host& host, const ListArgs& args);
// `tabs.list` on raw arguments: arguments that do not decode mean no filters.
orvex_json::Value list_command(Host& host, const orvex_json::Value& raw);

}  // namespace orvex_tabs::windows::tabs

namespace orvex_tabs::tab_commands {

// The member a chrome command or a browser key means: the tab given (it must be a member, else
// "forbidden" "<tab> is not a tab of <host>, the window asking"); else the shown member moved by a
// step (wrapping both ways); else the member at an index ("not_found" "<host> has no tab <i>");
// else the shown member. `find_window`'s error for an unknown host.
std::expected<std::string, orvex_wm_types::error::ApiError> pick(orvex_host::host::Host& host,
                                                                 std::string_view host_id,
                                                                 std::optional<std::string_view> tab,
                                                                 std::optional<std::int64_t> step,
                                                                 std::optional<std::uint64_t> index);

}  // namespace orvex_tabs::tab_commands
