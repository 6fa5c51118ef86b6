// The stacking order of every surface in the main window, bottom to top, and the windows front to
// back as the person sees them. Also the cache that lets placement skip unchanged native calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

using orvex_host::host::Host;

namespace stacking {
// Every label in drawing order, bottom first.
std::vector<std::string> stacking_order(const WindowState& state);
}  // namespace stacking

// Asks for the order to be re-applied on the main thread; requests coalesce into one pass.
void restack(Host& host);
// Applies the order now (main thread).
void restack_now(Host& host);

struct ShownWindow {
  std::string id;
  WindowRect rect;  // on screen
  friend bool operator==(const ShownWindow&, const ShownWindow&) = default;
};
// The active workspace's top-level windows, frontmost first, where they show now.
std::vector<ShownWindow> windows_front_to_back(Host& host);
// The front-most of those windows whose shown rectangle `holds` accepts, or none; it stops at the
// first, so a point's window costs no full listing.
std::optional<std::string> front_window_where(Host& host, const std::function<bool(const WindowRect&)>& holds);
// Every label the window manager may own.
std::vector<std::string> all_surface_labels(Host& host);

// A view's frame and optional mask as last applied natively.
struct Layer {
  WindowRect frame;
  std::optional<WindowRect> mask;
};
struct LayerChange {
  bool frame = true;
  bool mask = true;
  friend bool operator==(const LayerChange&, const LayerChange&) = default;
};
// Compares the layer with the one recorded for the label, records it, and says what changed.
LayerChange layer_diff(std::string_view label, const Layer& layer);
void forget_layer(std::string_view label);

}  // namespace orvex_windows::windows
