// How the tabs lay out a browser window's page: the registry gets a `PageLayout` with the page
// plan of a window (`WindowLeaves::tab_page_plan`), asks it for the `PageMask` of the window as it
// is drawn now, and has the mask shape the page's view on the main thread in place of the plain
// clip and translation.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "desktop/shared/chrome/rect.h"

namespace orvex_native_views {
class NativeViews;
}

namespace orvex_windows::windows::tabs::sidebar {

// What shows of one page, and where; applied on the main thread.
class PageMask {
 public:
  virtual ~PageMask() = default;
  // Shapes the page's view `label` and moves its layer by (dx, dy) in the native layer's sense:
  // x to the right, y upwards.
  virtual void apply(orvex_native_views::NativeViews& views, std::string_view label, double dx, double dy) const = 0;
  // After a commit of the page's frame on the main thread: how long it took there.
  virtual void note_commit(std::chrono::nanoseconds took) const = 0;
};

// The page layout of one browser window, made at the window rectangle the plan was asked for.
class PageLayout {
 public:
  virtual ~PageLayout() = default;
  // The mask of the page with the window rectangle `window` drawn with its origin at
  // (drawn_x, drawn_y), clipped to the bounds (left, top, right, bottom); main-window points.
  virtual std::unique_ptr<PageMask> mask(const orvex_desktop_chrome::WindowRect& window, double drawn_x, double drawn_y,
                                         double left, double top, double right, double bottom) const = 0;
  // The registry reset the view's shape (a clip of its own, or a view made anew under the label):
  // the next mask applied to it is applied in full. Main thread.
  virtual void forget(std::string_view label) const = 0;
};

}  // namespace orvex_windows::windows::tabs::sidebar
