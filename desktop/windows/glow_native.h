// The halo around the focused window: soft shadows drawn natively just outside its frame, in a
// click-through view directly below the frame view, cut out where the window itself is. This
// decides which window carries it, when it must be redrawn and where its view goes; the drawing
// itself sits behind `Halo`, which the windowed shell hands over (tests use a fake).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/halo.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::glow_native {

// The halo reaches this far beyond the window on every side, within the free area.
inline constexpr double kReach = 100;
// The window's own rounded rectangle, cut out of the halo.
inline constexpr double kWindowCorner = 12;

// The halo's shadows, painted by the toolkit.
using orvex_native_views::halo::Shadow;
inline constexpr Shadow kShadows[] = {
    {1, 1, 1, 0.14, 0, 1, 13},
    {200.0 / 255, 205.0 / 255, 1, 0.10, 6, 0, 12},
    {170.0 / 255, 180.0 / 255, 1, 0.04, 18, 2, 14},
};
// The corner radius of a rounded rectangle: the cap, at most half its width and half its height,
// never below 0.
double corner_radius(double cap, double width, double height);

// Where the halo is drawn: its view's rectangle on the canvas (the window's grown by `kReach`,
// kept inside the free area), and the window's rectangle relative to that view.
struct HaloFrame {
  WindowRect container;
  WindowRect window;
  friend bool operator==(const HaloFrame&, const HaloFrame&) = default;
};
// None when nothing is to be drawn: the window has no area, or the view would be less than a point.
std::optional<HaloFrame> halo_frame(const WindowRect& window, const FreeArea& edges);

// The native halo. Main thread only.
class Halo {
 public:
  virtual ~Halo() = default;
  // Shows the halo view at `frame.container` directly below the frame view `frame_label`, drawing
  // the shadows around `frame.window` with the window's own area cut out.
  virtual void show(std::string_view frame_label, const HaloFrame& frame) = 0;
  // Hides the halo view, when there is one.
  virtual void hide() = 0;
};

// The native halo as the windowed shell hands it over once the main window is made; the host keeps
// one of these as typed state. Any thread.
class HaloShell {
 public:
  // The first hand-over counts; later ones change nothing.
  void set(std::shared_ptr<Halo> halo);
  std::shared_ptr<Halo> halo() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<Halo> halo_;  // guarded by mu_
};
// The native halo, or null (headless, or before the main window is made).
std::shared_ptr<Halo> halo(orvex_host::host::Host& host);

// What the halo is drawn for: the window, its displayed rectangle and the free area's edges.
struct Plan {
  std::string id;
  WindowRect rect;
  FreeArea edges;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// The window that should carry the halo: the focused one when it shows in the active workspace and
// no overview covers the canvas; none otherwise (and without a registry).
std::optional<std::string> target_of(orvex_host::host::Host& host);
// Whether the plan (none: no halo) differs from the one noted last, noting it when it does. Before
// the first note every plan, and the absence of one, counts as changed.
bool note(const std::optional<Plan>& plan);
// For a placement of `window_id` at `rect`: the plan to draw with when that window carries the
// halo (noted), else none. Without a native halo, none.
std::optional<Plan> plan_for(orvex_host::host::Host& host, std::string_view window_id, const WindowRect& rect,
                             const FreeArea& edges);
// Draws the plan (main thread): shown around its window below "wm-frame-<id>", or hidden when there
// is nothing to draw.
void apply(Halo& halo, const Plan& plan);

// Brings the halo to the focused window's place; `restacked` after a stacking pass, which may have
// moved the halo view out of its place below the frame view.
void sync(orvex_host::host::Host& host, bool restacked);

// Back to the never-noted state (tests only).
void reset_for_tests();

}  // namespace orvex_windows::windows::glow_native
