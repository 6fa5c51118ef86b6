// The halo around the focused window as the window manager describes it and the toolkit paints
// it: soft shadows around the window's rounded rectangle.
#pragma once

namespace orvex_native_views::halo {

// One shadow: colour (sRGB, 0 to 1), blur radius in points, how far its rounded rectangle grows
// beyond the window on every side, and the cap of its corner radius.
struct Shadow {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
  double blur = 0;
  double grow = 0;
  double corner_cap = 0;
};

}  // namespace orvex_native_views::halo
