// Full-screen mode, the acting half: with full control approved, real clicks, pointer moves, the
// left button held and let go, drags, wheel scrolls, typing, key presses and held keys at points
// of the caller's last full-screen screenshot; waiting; and the clipboard commands, which answer
// the clipboard command to run instead of touching the clipboard.
//
// Every point passes the real-input guards (the permission card, protected panels, outside the
// workbench) and the front check before an event is posted; keys pass the keyboard guard.
// Nothing is left held down: a hold that fails, times out or is cancelled lets go of what it
// pressed, and the program's clean-up lets go of whatever the input layer still holds.
#pragma once

#include <string>
#include <string_view>

#include "desktop/computer-use/computer/keys.h"
#include "desktop/computer-use/computer/screen/view.h"

namespace orvex_computer_use::computer::screen {

// Pixels per scroll tick, the pause after each typed character, the settling after a held key.
inline constexpr double kTickPx = 40;
inline constexpr std::chrono::milliseconds kPerChar{6};
inline constexpr std::chrono::milliseconds kHoldSettle{150};
inline constexpr double kMaxSeconds = 50;

// "frontmost_app_not_allowed" unless the workbench is the frontmost application.
Result<void> ensure_front(Host& host);
// The key combination of "text" (needing the "systemKeyCombos" flag for a system combination).
Result<keys::Combo> combo_for(std::string_view key, const orvex_json::Value& args);
// "duration": 0 when absent or not a number; 0 to 50 as given; "timeout" otherwise.
Result<double> seconds(const orvex_json::Value& args);
// (vertical, horizontal) pixels of a scroll: the amount 0 to 100 ticks, then the direction.
Result<std::pair<double, double>> scroll_delta(std::string_view direction, double amount);

// The five clicks: {"button", "count", "modifiers"}.
Result<orvex_json::Value> click(Host& host, std::string_view key, const orvex_json::Value& args,
                                std::string_view button, int count);
// `computer.mouseMove`: {}.
Result<orvex_json::Value> mouse_move(Host& host, std::string_view key, const orvex_json::Value& args);
// `computer.leftMouseDown` / `leftMouseUp`: {"held"}.
Result<orvex_json::Value> left_mouse(Host& host, std::string_view key, bool down);
// `computer.leftClickDrag`: {}.
orvex_engine::Task<Result<orvex_json::Value>> left_click_drag(Host& host, std::string key, orvex_json::Value args);
// `computer.scroll`: {"direction", "amount"}.
orvex_engine::Task<Result<orvex_json::Value>> scroll(Host& host, std::string key, orvex_json::Value args);
// `computer.type`: {"typed"}.
orvex_engine::Task<Result<orvex_json::Value>> type_text(Host& host, std::string key, orvex_json::Value args);
// `computer.key`: {"combo", "repeat"}.
orvex_engine::Task<Result<orvex_json::Value>> key(Host& host, std::string key, orvex_json::Value args);
// `computer.holdKey`: {"combo", "held"}.
orvex_engine::Task<Result<orvex_json::Value>> hold_key(Host& host, std::string key, orvex_json::Value args);
// `computer.wait`: {"waited"}.
orvex_engine::Task<Result<orvex_json::Value>> wait(Host& host, orvex_json::Value args);
// `computer.readClipboard` / `writeClipboard`: {"invoke": {"command", "args"}}.
Result<orvex_json::Value> clipboard(std::string_view key, bool write, const orvex_json::Value& args);

}  // namespace orvex_computer_use::computer::screen
