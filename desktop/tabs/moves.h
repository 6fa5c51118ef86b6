// Moving tabs: a member moves to another place in its own window, into another window that holds
// tabs, or out into a window of its own. Agents, scripts and the UI's command calls do it through
// `tabs.move` (`move_tab`); the person dragging a tab in a window's chrome does it through
// `move_as` with `as_person` true, which also keeps to what the window's package lets the person do
// (`reorder`, `detach`).
//
// A move checks everything it can before it changes anything; then it rewires the registry's
// records under the registry lock, hands the host role to an heir when a host leaves its own
// window, gives a torn-off tab a frame of its own or takes a merged window's frame away, and tells
// the packages of the moved windows ("tabMove"). The registry lock is held only around the record
// reads and changes: chrome refreshes, frame building, notices and state pushes come after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/window.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::moves {

using orvex_desktop_model::WindowInfo;
using orvex_host::host::Host;
using orvex_windows::windows::WindowState;
using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

// The arguments of `tabs.move`: "tabId" (required), "hostId" (the window to move into, or any tab
// of it), "newWindow" (false when absent), "index" (the position among the target's members).
using MoveArgs = orvex_wm_types::args::tabs::MoveArgs;

// A torn-off window lies this far right of and below its former host, with the host's size.
inline constexpr double kTearOffOffset = 32;
// The main-queue latency probe of a torn-off window's frame build.
inline constexpr std::string_view kFrameProbe = "tab.out.mainQueue";
// The package event of a moved window.
inline constexpr std::string_view kMoveEvent = "tabMove";

// Decodes `tabs.move`'s raw arguments (null counts as {}); unknown keys are ignored; "invalid_args"
// with the decoder's message.
Result<MoveArgs> decode_move_args(orvex_json::Value raw);

// `tabs.move` on raw arguments: `move_as` on the decoded arguments, not as the person.
// {"tabId", "hostId", "index"}.
Result<orvex_json::Value> move_tab(Host& host, orvex_json::Value args);

// Checks and dispatches a move: a reorder within the window (no "hostId", or one naming the same
// window), a move into another window ("hostId"), or a tear-off ("newWindow": true). Acting for
// the person, a package that does not let the person reorder or drag out its tabs refuses
// ("forbidden"). The answer is {"tabId", "hostId", "index"}: the window moved, the window it is a
// member of now (its own id after a tear-off) and its position there (null when not found).
Result<orvex_json::Value> move_as(Host& host, const MoveArgs& args, bool as_person);

// Under the caller's lock: moves the member `tab_id` of `host_id` to min(index, members - 1); the
// new position. A window without tabs answers 0 for itself. "not_found" "no window <host>";
// "invalid_args" "<tab> is no tab of <host>".
Result<std::size_t> reorder(WindowState& state, std::string_view host_id, std::string_view tab_id, std::size_t index);

// Moves `moving` (a copy of its record) from its top-level window `source` into the top-level
// window `target_id` at `index` (appended when absent or past the end), with the checks of a move
// into another window: the same kind and package, the same private data store, the same owner, a
// target that holds tabs and has room. The answer as `move_as` gives it.
Result<orvex_json::Value> into(Host& host, const WindowInfo& moving, const WindowInfo& source,
                               std::string_view target_id, std::optional<std::size_t> index);

// Under the caller's lock: makes `tab_id` a member of `host_id` at `index` (appended when absent or
// past the member count): its host, workspace and rectangle become the host's; it holds no tabs;
// it is no longer maximised, folded or sticky and loses its maximised, restore, folded and
// minimum-size entries; the focus passes to the host when it was the moving window's. Nothing when
// `host_id` is not in the registry.
void hang(WindowState& state, std::string_view host_id, std::string_view tab_id, std::optional<std::size_t> index);

// When the moving window is the source host itself and holds tabs: its heir is promoted (the
// promotion's error is the answer) and the list is the heir (the first member of the source, in
// member order, other than the moving window, that is now top level), then the other members still
// in the registry, in member order. Otherwise empty.
Result<std::vector<std::string>> hand_over(Host& host, std::string_view moving_id, const WindowInfo& source);

// Gives a torn-off window its own views, off the calling thread: its frame, then its content when
// `content_built` is false, its geometry, the stacking and its chrome. Nothing more when the frame
// is not built; nothing at all without the application shell.
void give_frame(Host& host, const WindowInfo& record, bool content_built);
// Frame builds started by `give_frame` and not yet ended, for tests that wait for them.
std::size_t frames_running();

// A window merged into another loses its frame: its layer is forgotten and its frame view closed.
// Nothing without the application shell.
void drop_frame(Host& host, std::string_view window_id);

// The "tabMove" notices of a move: the moving window's (its position in `to`), then each window of
// the hand-over list's (its position in the heir, the list's first).
void tell_all(Host& host, std::string_view moving_id, std::string_view from, std::string_view to,
              const std::vector<std::string>& handed_over);
// One "tabMove" {"windowId", "from", "to", "index"} to the running instance of the window's
// package; nothing for a window without a package or whose package does not run.
void tell(Host& host, std::string_view window_id, std::string_view from, std::string_view to,
          std::optional<std::size_t> index);

}  // namespace orvex_tabs::windows::tabs::moves
