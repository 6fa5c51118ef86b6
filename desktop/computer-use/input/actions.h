// The input operations behind the `input` commands: click, press, release, move, drag and scroll
// at a point of a window, press keys and chords, type text, and move or click the real pointer at
// a screen point.
//
// Each operation picks its back end by mode (the command's "mode" when it names one, else the
// settings' default): light and seat input go to the window's page by page script (light.h,
// light_drag.h, light_keys.h), hard input is real input at the window point's screen point
// (hard.h) after the guards. The consent gate stands before them at the dispatcher: by the time an
// operation runs in hard mode the caller may use real input. A real action shows the agent cursor
// itself; in light and seat mode the page-script back end does, and the operation answers what
// that back end answers.
//
// A command that fails after some input was delivered (a chord failing at its second stroke, a
// typed text failing at its second line) leaves what was delivered and shows no cursor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/light.h"

namespace orvex_computer_use::input {

using Answer = light::Answer;

// The button name lower-cased (ASCII), "left" when none; "invalid_args" "unknown button \"<name>\"
// (left | right | middle)" for any other.
std::expected<std::string, ApiError> norm_button(std::optional<std::string_view> button);

// The pause between typed characters: 60000 / (wpm * 5) ms rounded, at most 5000, for a finite wpm
// above zero; else 6 ms.
std::chrono::milliseconds type_pause(std::optional<double> wpm);

// The first steps of the real pointer path at window points: each point's screen and canvas point
// (`resolve`), the guard at each screen point, then the permission to post; the first failure is
// the answer.
std::expected<std::vector<Resolved>, ApiError> resolve_real(Host& host, std::string_view window_id,
                                                            std::initializer_list<light::Point> points);

// At a window point (CSS pixels from the top left of the window's page).
orvex_engine::Task<Answer> move_in(Host& host, std::string window_id, double x, double y,
                                   std::optional<std::string> mode);
orvex_engine::Task<Answer> click_in(Host& host, std::string window_id, double x, double y,
                                    std::optional<std::string> button, std::int64_t count, bool focus_first,
                                    bool require_trusted, std::optional<std::string> mode);
orvex_engine::Task<Answer> down_in(Host& host, std::string window_id, double x, double y,
                                   std::optional<std::string> button, std::optional<std::string> mode);
orvex_engine::Task<Answer> up_in(Host& host, std::string window_id, double x, double y,
                                 std::optional<std::string> button, std::optional<std::string> mode);
orvex_engine::Task<Answer> drag_in(Host& host, std::string window_id, light::Point from, light::Point to,
                                   std::optional<std::string> button, std::uint32_t steps,
                                   std::optional<std::string> mode);
orvex_engine::Task<Answer> scroll_in(Host& host, std::string window_id, double x, double y, double dy, double dx,
                                     std::optional<std::string> mode);

// The real pointer at a screen point (always real input).
Answer move_to(Host& host, double x, double y);
Answer click_at(Host& host, double x, double y);

// Keys and text, into whoever has the keyboard (hard) or the focused window (light and seat).
orvex_engine::Task<Answer> key(Host& host, std::string key, std::vector<std::string> mods,
                               std::optional<std::string> mode);
orvex_engine::Task<Answer> chord(Host& host, std::string keys, std::optional<std::string> mode);
orvex_engine::Task<Answer> type_text(Host& host, std::string text, std::optional<double> wpm,
                                     std::optional<std::string> mode);

}  // namespace orvex_computer_use::input
