// The background actions in the program's own windows: a click, a drag, a scroll, a key
// combination and typed text, delivered as page input inside the window's web views (its frame
// layer with the chrome, or its content layer with the page), never as real input, so the
// person's pointer, keyboard focus and frontmost application are left alone. A terminal takes
// keys and text as bytes written to its shell.
//
// Each action takes the caller's session key, the target window (`target::window`) and the
// command's arguments, and answers a "success" or "ineffective" object (`results`), or a refusal.
// Input errors go out through `results::from_input`. No lock is held while a page script runs;
// landings are recorded in the session through `target::landed`.
#pragma once

#include <string>

#include "desktop/computer-use/computer/target.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::actions {

using orvex_host::host::Host;

// Drag moves per stretch between two points: 16 for a drag of two points, 4 for a longer path.
inline constexpr std::uint32_t kPairSteps = 16;
inline constexpr std::uint32_t kPathSteps = 4;

// The script's value in the frame layer (`frame`) or content layer of the target window; null
// when it gave none.
orvex_engine::Task<Result<orvex_json::Value>> eval(Host& host, target::WindowTarget target, std::string script,
                                                   bool frame);

// Focuses the element the aim (a point or an element) names, in its layer: the focus script's
// answer, once its refusal (nothing there, a password field when `refuse_password`) is ruled out.
// The layer becomes the window's keyboard layer and the aim's point its landing.
orvex_engine::Task<Result<orvex_json::Value>> focus(Host& host, std::string key, target::WindowTarget target,
                                                    target::Aim aim, bool refuse_password);

// {"windowId", "at": [x, y] rounded, "count", "hit"}.
orvex_engine::Task<Result<orvex_json::Value>> click(Host& host, std::string key, target::WindowTarget target,
                                                    orvex_json::Value args);
// {"windowId", "points", "gesture"}.
orvex_engine::Task<Result<orvex_json::Value>> drag(Host& host, std::string key, target::WindowTarget target,
                                                   orvex_json::Value args);
// {"windowId", "did"}; ineffective when nothing scrolled.
orvex_engine::Task<Result<orvex_json::Value>> scroll(Host& host, std::string key, target::WindowTarget target,
                                                     orvex_json::Value args);
// {"windowId", "combo", "did"}, or for a terminal {"windowId", "into": "terminal", "combo"}.
orvex_engine::Task<Result<orvex_json::Value>> key(Host& host, std::string key, target::WindowTarget target,
                                                  orvex_json::Value args);
// {"windowId", "into", "replaced", "length", "value", "previous"?, "substitutions"?}, or for a
// terminal {"windowId", "into": "terminal", "typed"}.
orvex_engine::Task<Result<orvex_json::Value>> type_text(Host& host, std::string key, target::WindowTarget target,
                                                        orvex_json::Value args);

}  // namespace orvex_computer_use::computer::actions
