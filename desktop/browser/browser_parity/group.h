// The agent's tab group: the browser windows holding the tabs the tools opened for a caller, with
// every browser tab those windows hold, kept per grant requester ("system" for every agent task
// and the system, so they share one group; a package, an agent, the console and the command port
// each have their own). Members are added by `own` and removed by `close` and by the pruning in
// `members`; nothing is written to disk.
//
// The group lock is held only for the short updates, never with the registry lock or across a
// wait. Also here: the fixed answers of the verbs that exist for other browser-agent tool sets (one
// embedded browser, no saved shortcuts).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_browser::browser_parity::group {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

inline constexpr std::string_view kDeviceId = "orvex-embedded";
inline constexpr std::string_view kNoGroup =
    "No tab group exists for this session. Use createIfEmpty: true to create one.";

// The host and the caller a verb runs for.
struct Context {
  Host& host;
  const Caller& caller;
};

// Adds the tab to the caller's group (creating it; no repeats). Nothing without a browser state.
void own(Host& host, const Caller& caller, std::string_view tab_id);

// The group's tabs, [{"tabId", "hostId", "title", "url", "active"}], by host window in the order
// the members first name them and within it in strip order. Members whose tab is gone or is no
// longer a browser tab of a top-level window are dropped for good. `NoParityState` without a state.
Result<orvex_json::Array> members(Host& host, const Caller& caller);

// The tab id of the reference when it names a browser tab the caller may use: any browser tab for
// the console, a group tab for everyone else; else `errors::invalid_tab`.
Result<std::string> resolve(Context ctx, const args::TabRef& ref);

// Closes a group tab (never forced; the desktop's refusal passes on) and drops it from the
// group: {"closed": true, "tabId", "remaining"}.
Result<orvex_json::Value> close(Context ctx, const args::TabRef& ref);

// The window of the group a new tab goes into: walking the members from the last, the first host
// holding fewer than `browser::limit()` of them; none when none does (an empty group included).
std::optional<std::string> host_for_new_tab(const orvex_json::Array& members);

// A new browser window through the leaves, its tab made a member: (tab id, host id), each "" when
// the answer lacks it.
orvex_engine::Task<Result<std::pair<std::string, std::string>>> open_window(Host& host, Caller caller);

// `tabsContext`: {"tabs": members}; an empty group answers `kNoGroup` as "message" unless
// `create_if_empty`, which opens the group's first window and answers the group read after it.
orvex_engine::Task<Result<orvex_json::Value>> context(Host& host, Caller caller, bool create_if_empty);

// The verbs of one embedded browser and no shortcuts.
orvex_json::Value browsers();
Result<orvex_json::Value> select_browser(const args::SelectBrowserArgs& args);
orvex_json::Value switch_browser();
orvex_json::Value shortcuts_list();
ApiError shortcuts_execute();

}  // namespace orvex_browser::browser_parity::group
