// Exposé: every window of the current workspace shown at once, so that the person can pick one.
//
// The registry owns the overview's flag and what it hides (`set_expose`); this part takes a small
// picture of every shown window when the overview opens, keeps the pictures in memory until it
// closes, hands them to the desktop's own UI as data URLs, and focuses the window picked.
//
// The pictures have a mutex of their own, held only while the list is replaced, copied or emptied:
// never while a picture is taken and never with the registry locked.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_canvas::windows::expose {

using orvex_wm_types::error::Result;

// Each picture is scaled so that the window comes out about this many points wide.
inline constexpr double kReferenceWidth = 480;
inline constexpr double kMinScale = 0.05;
inline constexpr double kMaxScale = 1.0;
inline constexpr double kQuality = 0.7;
// How long one picture may take before the next label of the window is tried.
inline constexpr std::chrono::milliseconds kPictureLimit{700};

// One window's picture.
struct Shot {
  std::string windowId;
  std::string url;  // "data:<mime>;base64,<bytes>"
  friend bool operator==(const Shot&, const Shot&) = default;
};

// The pictures of the open overview, in the order of the shown windows; empty while it is closed.
extern std::vector<Shot> SHOTS;
// The lock over `SHOTS`.
[[nodiscard]] std::unique_lock<std::mutex> shots_lock();

// `window.expose` {on?}: opens (taking the pictures first), closes or toggles the overview.
// {"open": false} when it closed, {"open": true, "windows": [ids]} when it is open.
orvex_engine::Task<Result<orvex_json::Value>> command(std::shared_ptr<Host> host, orvex_json::Value args);

// Whether the caller wants the overview open: `on`, or the opposite of what it is now.
Result<bool> wanted(Host& host, const orvex_json::Value& args);

// `window.exposeSelect` {windowId}: focuses the picked window and closes the overview;
// {"open": false, "focused": id}.
Result<orvex_json::Value> select(Host& host, const orvex_json::Value& args);

// `window.exposeShots`: {"open", "shots": [{"windowId", "url"}]}.
orvex_json::Value shots(Host& host);

// Forgets the pictures and lowers the flag; {"open": false}. Harmless when closed.
orvex_json::Value close(Host& host);

// The ids of the top-level windows shown in the active workspace, in registry order.
std::vector<std::string> shown(Host& host);
// Whether the overview is up (false without a registry).
bool is_open(Host& host);
// The web views to picture a window through, in the order to try them: unless it is folded into a
// card, the front one of its live content views; then always its frame view.
std::vector<std::string> shot_labels(Host& host, std::string_view id);
// The picture scale for a view `logical_width` points wide: 480 over the width (at least 1),
// limited to [0.05, 1].
double scale_for(double logical_width);
// "data:" + mime + ";base64," + the bytes in standard Base64 with padding.
std::string data_url(std::string_view mime, std::string_view bytes);

}  // namespace orvex_canvas::windows::expose
