// The pure geometry of window frames: the tab sidebar's page and drag band, the open areas of a
// frame's top edge, the sidebar's easing, the text bar's height, fitting a rectangle into an
// area, tiling an area, and focus mode's card strip.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "desktop/shared/chrome/rect.h"

namespace orvex_desktop_chrome::tab_sidebar {

inline constexpr double kSidebarWidth = 232;
// The tab sidebar leaves four button slots open at the top right.
inline constexpr int kSidebarSlots = 4;

// The page inside a frame, beside the tab sidebar when it is shown.
WindowRect page_rect(const WindowRect& frame, bool sidebar_shown);
// The drag band at the top of a frame, relative to the frame.
WindowRect band_grab(double frame_width);
// The areas of a frame's top edge the native mask leaves open for the page's own controls,
// relative to the frame: a right block of `slots` buttons, then a left block unless `no_left`.
std::vector<WindowRect> tag_holes(bool no_left, int slots, double frame_width);
// The sidebar's easing curve at progress t (0 to 1): fast start, slow end.
double ease_shell(double t);

}  // namespace orvex_desktop_chrome::tab_sidebar

namespace orvex_desktop_chrome {

// The requested text bar height clamped to 52 through 220; 52 when it is not finite.
double textbar_height(double requested);

}  // namespace orvex_desktop_chrome

namespace orvex_desktop_chrome::layout {

// The rectangle fitted into an area of the given size at the origin: never larger than the area,
// never smaller than 48 unless the area is, keeping its centre where it can.
WindowRect fit_rect(const WindowRect& r, double area_width, double area_height);
// n rectangles tiling the area in rows, cells as close to 1.6 : 1 as the row count allows.
std::vector<WindowRect> tile_area(const WindowRect& area, std::size_t n, double gap);

}  // namespace orvex_desktop_chrome::layout

namespace orvex_desktop_chrome::arrange {

struct CardStrip {
  std::vector<WindowRect> cards;
  bool on_right = true;
  std::optional<WindowRect> focused;  // the focused window's new place, when it had to move
};

// Focus mode: the cards in columns along one side of the area, and the focused window moved out
// of their way when it overlaps them.
CardStrip card_strip(const WindowRect& area, const std::optional<WindowRect>& focused,
                     const std::vector<std::pair<double, double>>& card_sizes, double gap, double min_focused_width);

}  // namespace orvex_desktop_chrome::arrange
