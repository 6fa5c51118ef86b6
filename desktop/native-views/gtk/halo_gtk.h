// The painting of the halo around the focused window: soft shadows around the window's rounded
// rectangle, with nothing drawn over the window itself. It is drawn onto whatever `cairo_t` it is
// given; painted by the stage directly below the window's frame view, it is no view and so takes
// no clicks. Any thread for a surface of its own; the stage's on the main thread.
#pragma once

#include <span>

#include "desktop/native-views/api.h"
#include "desktop/native-views/halo.h"

typedef struct _cairo cairo_t;

namespace orvex_native_views::gtk::halo {

using orvex_native_views::halo::Shadow;

// Paints the shadows of a window at `window` inside `bounds` (both in the coordinates of `cr`),
// drawing nothing outside `bounds` and nothing inside the window's rounded rectangle (corner
// radius `window_corner`). Nothing when either rectangle has no area.
void paint(cairo_t* cr, const Rect& bounds, const Rect& window, std::span<const Shadow> shadows, double window_corner);

}  // namespace orvex_native_views::gtk::halo
