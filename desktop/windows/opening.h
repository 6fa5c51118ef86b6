// Opening windows: the one way a workbench window that is not a package's own comes into being
// (browser, terminal, viewer, PDF, inspector, apps, settings, onboarding).
//
// Opening gives the window its id ("p" and the run's window count), its rectangle (centred on the
// canvas, cascading by 28 points through six places), its stacking value and its workspace, adds
// its record to the registry under one lock, starts a terminal's shell session, asks for its web
// views and pushes the UI state. A quiet window lands directly under the front window, takes no
// focus and is built quietly; a window opened in a workspace that is not shown takes no focus
// either and is built quietly too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_windows::windows {
struct WindowState;
}

namespace orvex_windows::opening {

using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_wm_types::args::window::OpenArgs;
using orvex_wm_types::error::ApiError;

inline constexpr std::string_view kLogTarget = "orvex_windows::opening";

inline constexpr std::string_view kOnlyBrowserPrivate = "only a browser window can be private";
inline constexpr std::string_view kUseAppOpen = "use app.open to open an app window, so its isolate is started too";
inline constexpr std::string_view kEditorNotBuilt = "editor windows are a planned follow-up and are not built yet";

// Successive windows move this far along the diagonal, through six places.
inline constexpr double kCascadeStep = 28;
inline constexpr std::uint64_t kCascadePlaces = 6;

// What callers inside the program pass besides kind and URL.
struct OpenOptions {
  std::optional<std::string> workspace;      // none: the active or default workspace
  std::optional<std::string> private_store;  // a private data-store key (browser windows only)
  std::optional<std::string> owner;          // a package window's id, or "agent:" and a name
  bool quiet = false;                        // behind the front window, unfocused, built quietly
  bool policed = false;  // a browser window whose navigations pass the agents' navigation policy
};

// Opens one window: {"windowId": id}, and for a PDF window also "pdf", the PDF layer's description.
std::expected<orvex_json::Value, ApiError> open_with(Host& host, WindowKind kind, std::optional<std::string> url,
                                                     OpenOptions options);
// `open_with` with default options.
std::expected<orvex_json::Value, ApiError> open_window(Host& host, WindowKind kind, std::optional<std::string> url);
// Whether browser windows the caller opens are policed: an agent's, a task's, a package's and the
// command port's are; the person's own (the console, the program) are not.
bool polices(const orvex_wm_types::caller::Caller& caller);
// The handler of `window.open` and of the windows port's "open" verb: a private browser window
// through the private window opener; a browser window opened for a caller that `polices` is
// policed.
std::expected<orvex_json::Value, ApiError> open_requested(Host& host, OpenArgs args,
                                                          const orvex_wm_types::caller::Caller& caller);
// {"id": the answer's "windowId"}; the empty text when it has none.
orvex_json::Value window_ref_of(const orvex_json::Value& answer);
// A new apps window, every call: {"id": …}.
std::expected<orvex_json::Value, ApiError> open_apps_window(Host& host);
// An inspector for the package (the first installed one, else none: ""): {"id", "windowId", "appId"}.
std::expected<orvex_json::Value, ApiError> open_inspector(Host& host, std::optional<std::string> app_id);
// The settings and onboarding commands: focuses the first window of the kind when there is one,
// else opens one. {"id", "focused": true} of the focused window, {"id"} of a new one.
std::expected<orvex_json::Value, ApiError> focus_or_open(Host& host, WindowKind kind);

// The rectangle of the n-th window of the run (n from 1) with the given size on a canvas of the
// given size: centred, moved along the diagonal by its place in the cascade; y never above the
// canvas top, x not held at all.
orvex_desktop_chrome::WindowRect cascade_rect(std::uint64_t n, double width, double height,
                                              std::pair<double, double> canvas);

// Adds the window to the owner's set (made when the owner has none); fails only without a registry.
std::expected<void, ApiError> record_owner(Host& host, std::string_view owner, std::string_view window_id);

namespace owned_browser {
// The stacking value of a window opening directly under the front window of the workspace, under
// the caller's lock: the front window (the top-level window shown there with the highest z, the
// later on a tie) moves up to a new top and the new window takes its former z; without a front
// window the new top itself.
std::int32_t z_below_front(windows::WindowState& state, const std::optional<std::string>& workspace);
}  // namespace owned_browser

}  // namespace orvex_windows::opening
