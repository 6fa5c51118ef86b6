// Full-screen mode, the seeing half: with full control approved, the assistant sees the
// workbench's main window as a picture (`computer.screenshot`), looks closer at a region of it
// (`computer.zoom`), names the one display there is (`computer.switchDisplay`) and reads where the
// pointer is (`computer.cursorPosition`).
//
// Every full-screen point is a point of the frame of the caller's last `computer.screenshot`:
// logical points from the main window's content top left. A frame point (x, y) is the screen point
// (x + ox, y + oy), (ox, oy) the main window's content origin on the screen. The picture itself is
// in device pixels; the frame is its size over the display's scale.
//
// The picture functions block on the main thread's read of the window: the commands run them on
// the engine's blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/computer-use/input/poster.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::screen {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using ScreenPoint = input::platform::ScreenPoint;

// The one display, and its other name.
inline constexpr std::string_view kDisplay = "workbench";

// The caller's screenshot frame (width, height); "no_screenshot" before its first screenshot.
Result<std::pair<double, double>> frame_of(std::string_view key);

// The screen point of the "coordinate" argument (none: absent) in a frame of that size:
// "invalid_args" for another shape, "point_out_of_bounds" outside [0, W) × [0, H), "internal" "no
// workbench window" without a main window origin.
Result<ScreenPoint> to_screen(Host& host, const orvex_json::Value* coordinate, double width, double height);

// `computer.screenshot`: {"image", "frame", "display", "displays", "note", "imageNote"?, "result"}.
orvex_engine::Task<Result<orvex_json::Value>> screenshot(Host& host, Caller caller, std::string key,
                                                         orvex_json::Value args);
// `computer.zoom`: {"region", "image", "note", "result"}; the stored frame stays.
orvex_engine::Task<Result<orvex_json::Value>> zoom(Host& host, Caller caller, std::string key, orvex_json::Value args);
// `computer.switchDisplay`: {"display": "workbench", "result"}.
Result<orvex_json::Value> switch_display(const orvex_json::Value& args);
// `computer.cursorPosition`: the pointer in the frame with full control, else the last in-window
// action.
Result<orvex_json::Value> cursor_position(Host& host, std::string_view key);

}  // namespace orvex_computer_use::computer::screen
