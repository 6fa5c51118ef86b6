// Light drags and scrolls: page-script gestures in one window's page.
//
// A drag follows a list of window points and plays an HTML5 drag-and-drop sequence when it starts
// on a draggable element, else a pointer-and-mouse sequence; the whole drag runs in the layer of
// its first point. A scroll finds the element that can scroll under the point, sends it a wheel
// event and scrolls it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/light.h"

namespace orvex_computer_use::input::light {

// The drag script over the points in layer coordinates (`p`), the canvas points (`s`), the button
// and the steps per stretch; it answers {html5, dropped, points} or {html5: true, cancelled: true}.
std::string drag_js(std::span<const Point> p, std::span<const Point> s, std::string_view button, std::uint32_t steps);

// A drag along the window points: {"ok": true, "light": true, "gesture": the script's answer}.
// "invalid_args" "a drag needs at least two points" for fewer than two.
orvex_engine::Task<Answer> drag_path(Host& host, std::string window_id, std::vector<Point> points,
                                     std::string button, std::uint32_t steps);
// `drag_path` over the two points.
orvex_engine::Task<Answer> drag(Host& host, std::string window_id, Point from, Point to, std::string button,
                                std::uint32_t steps);

// The scroll script at the point (content coordinates): CSS pixels, or with `proportional` units
// of 5 % of the scrollable range; it answers {scrolled, moved, at}.
std::string scroll_js(Point at, double dx, double dy, bool proportional);

// A scroll at the window point: {"ok": true, "light": true, "did": the script's answer}.
orvex_engine::Task<Answer> scroll(Host& host, std::string window_id, Point at, double dx, double dy,
                                  bool proportional);

}  // namespace orvex_computer_use::input::light
