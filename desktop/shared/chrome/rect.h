// The rectangle of a managed window, in points of the main window, origin top left, y downwards.
#pragma once

#include <ostream>

#include "libs/platform/json/record.h"

namespace orvex_desktop_chrome {

// The frame: a 3-point border on every side and a 30-point title strip.
inline constexpr double kBorderInset = 3;
inline constexpr double kTitleStrip = 30;

struct WindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The page inside the frame's border.
  WindowRect page() const;
  // The content below the title strip.
  WindowRect content() const;

  static auto json_record() {
    using orvex_json::field;
    using S = WindowRect;
    return orvex_json::record<S>("WindowRect", field("x", &S::x), field("y", &S::y), field("width", &S::width),
                                 field("height", &S::height));
  }
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
  // How tests show a rectangle.
  friend void PrintTo(const WindowRect& r, std::ostream* os) {
    *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
  }
};

inline WindowRect WindowRect::page() const {
  return {x + kBorderInset, y + kBorderInset, width - 2 * kBorderInset > 1 ? width - 2 * kBorderInset : 1,
          height - 2 * kBorderInset > 1 ? height - 2 * kBorderInset : 1};
}

inline WindowRect WindowRect::content() const {
  return {x + kBorderInset, y + kTitleStrip, width - 2 * kBorderInset > 1 ? width - 2 * kBorderInset : 1,
          height - kTitleStrip - kBorderInset > 1 ? height - kTitleStrip - kBorderInset : 1};
}

}  // namespace orvex_desktop_chrome
