// Named controls of a window's chrome, window drags towards named places, and page fields filled
// by element reference.
//
// Agents often know what they want to press but not where it is. The chrome (the frame view that
// draws the title strip and its buttons around the page) is searched for an element whose name
// (aria-label, else title, else placeholder) contains one of the labels a control name stands
// for; its point is answered as a window point (a control in the title strip has a negative y).
// Window drags are page drags of the grab handle, measured after each pass, until the window is
// close to its place, stops moving, or eight passes are done.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/light.h"
#include "desktop/shared/chrome/rect.h"

namespace orvex_computer_use::input::semantic {

using orvex_desktop_chrome::WindowRect;

// What a control name stands for: the labels looked for, and whether it is the grab handle.
struct Wanted {
  std::vector<std::string> labels;
  bool grab = false;
  friend bool operator==(const Wanted&, const Wanted&) = default;
};
Wanted wanted_for(std::string_view control);

// The locator script for the wanted labels: {x, y, what} in the frame view, or {miss: names}.
std::string locator_js(const Wanted& wanted);

// Drag-loop constants.
inline constexpr double kCloseEnough = 24;
inline constexpr int kMaxPasses = 8;
inline constexpr double kStallGain = 8;
inline constexpr std::uint32_t kDragSteps = 16;
inline constexpr std::chrono::milliseconds kPassPause{220};

orvex_engine::Task<std::expected<light::Point, ApiError>> control_point(Host& host, std::string window_id,
                                                                       std::string control);
orvex_engine::Task<light::Answer> click_control(Host& host, std::string window_id, std::string control);
orvex_engine::Task<light::Answer> drag_window_to(Host& host, std::string window_id, std::string place);

// The window's displayed frame rectangle; none without a placement.
std::optional<WindowRect> rendered(Host& host, std::string_view window_id);
// The top left to move a window of that size to for the place; none for an unknown place or
// without a free canvas area.
std::optional<light::Point> destination(Host& host, std::string_view place, double width, double height);

// Fills the page field named by the element reference through the agent page helper.
orvex_engine::Task<light::Answer> fill(Host& host, std::string window_id, std::string ref, std::string value);

}  // namespace orvex_computer_use::input::semantic
