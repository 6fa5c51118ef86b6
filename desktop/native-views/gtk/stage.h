// What the stage keeps of each web view and the two things it does with that: painting the views'
// offscreen surfaces in stacking order, and deciding which view a pointer event at a point of the
// main window belongs to; also the one drawing it paints directly below a view (the halo around the
// focused window), which is no view and so takes no pointer events. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/native-views/halo.h"
#include "desktop/native-views/hit_shape.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWidget GtkWidget;

namespace orvex_native_views::gtk {

// One web view of the main window.
struct Child {
  std::string label;
  void* owner = nullptr;           // the layer that made the view; its signals reach it through this
  GtkWidget* offscreen = nullptr;  // the GtkOffscreenWindow holding `view`; destroyed at close
  // `offscreen` is instead a popup window of the view's own (`ViewSpec::own_window`): it is neither
  // drawn on the stage nor picked there.
  bool own_window = false;
  WebKitWebView* view = nullptr;
  Rect frame;
  bool hidden = false;
  // The layer translation: where the view draws, dx to the right and dy upwards.
  double tx = 0;
  double ty = 0;
  // The view's one mask, as on a layer: a clip rectangle or a page shape (setting one drops the
  // other), in points of the view with the origin at its top left.
  std::optional<Rect> clip;
  std::optional<cursor_overlay::Mask> shape;
  // Rounded corners: the radius and whether all four are rounded (else the two at the bottom).
  double corner_radius = 0;
  bool all_corners = false;
  // Hit testing: the draw offset (dx right, dy up), the hit shape and the click-through mark.
  double dx = 0;
  double dy = 0;
  std::optional<HitShape> hit_shape;
  bool click_through = false;
  // The IPC token baked into this view's bridge script; empty for views without the bridge.
  std::string token;
  // One of the program's own pages, which share one web process (see `Impl::add_here`).
  bool own_page = false;
  // The address of the document the view shows: set when a load commits, cleared when the next
  // load starts (the old document may still run, but no longer speaks for the view). Empty: no
  // message from the page is admitted and no event is delivered to it.
  std::string committed_uri;
  // Decides the page's navigations (`ViewSpec::navigation`); none lets every one go.
  std::function<bool(std::string_view url)> navigation;
  // Told the page's new addresses (`ViewSpec::address_changed`).
  std::function<void(std::string_view url)> address_changed;
  // Answers the page's requests for new windows (`ViewSpec::new_window`); none refuses them.
  std::function<NewWindow(const NewWindowRequest&, PopupSite&)> new_window;
  // Decides navigations of the toolkit's own pop-ups of this page (`ViewSpec::popup_navigation`).
  std::function<bool(std::string_view url)> popup_navigation;
  // Told the page's document titles (`ViewSpec::title_changed`).
  std::function<void(std::string_view title)> title_changed;
};

// Paints `child`'s surface onto `cr` (in the stage's coordinates) with its translation, corners,
// clip and shape. A hidden view, or a shape that hides everything, paints nothing.
void paint_child(cairo_t* cr, const Child& child, cairo_surface_t* surface);

// The halo the stage paints directly below the view `below`, wherever that view is in the stacking
// order (and only while it exists): the shadows around `window` inside `container`, with the
// window's own rounded rectangle left clear. It is not a view: `pick` never meets it.
struct Underlay {
  std::string below;
  Rect container;  // in the stage's coordinates
  Rect window;     // relative to `container`
  std::vector<halo::Shadow> shadows;
  double window_corner = 0;
};

// Paints the underlay onto `cr` (in the stage's coordinates); nothing outside its container.
void paint_underlay(cairo_t* cr, const Underlay& underlay);

// The view (among `children`, bottom first) that takes a pointer event at `point` of the stage:
// the top-most one that is shown, not click-through, holds the point once it is moved back by the
// view's draw offset, and has it inside its hit shape when it has one. Also answers the point in
// the view's own coordinates.
struct Picked {
  Child* child = nullptr;
  cursor_overlay::Point local;
};
std::optional<Picked> pick(const std::vector<std::unique_ptr<Child>>& children, cursor_overlay::Point point);

// The point of the view's own area that a stage point reaches, and back.
cursor_overlay::Point to_child(const Child& child, cursor_overlay::Point stage_point);
cursor_overlay::Point to_stage(const Child& child, cursor_overlay::Point child_point);

// The view as the probes report it; `order` is its index among the stage's views.
NativeView native_view_of(const Child& child, std::uint64_t order);

}  // namespace orvex_native_views::gtk
