// Window rectangles: moving, resizing and setting them with their minimums and caps, bringing a
// change to the screen at once or by a short glide; maximising and tiling; gadget cards and sticky
// windows. A tab has no rectangle of its own: every operation works on its host window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/windows/windows.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

using orvex_host::host::Host;
using Reply = std::expected<orvex_json::Value, ApiError>;

inline constexpr double kMinWidth = 220;
inline constexpr double kMinHeight = 140;
inline constexpr std::chrono::milliseconds kGlide{190};
inline constexpr std::chrono::milliseconds kGlideFrame{12};

// ---- rectangles ----
std::optional<WindowRect> rect_of(Host& host, std::string_view id);
std::optional<WindowRect> displayed_rect(Host& host, std::string_view id);
bool is_maximized(Host& host, std::string_view id);
// (x, y): the wanted on-screen top left. {"ok": true}.
Reply move_window_with(Host& host, std::string_view id, bool animate, double x, double y);
Reply resize_window_with(Host& host, std::string_view id, bool animate, double width, double height);
Reply set_rect_window_with(Host& host, std::string_view id, bool animate, double x, double y, double width,
                           double height);
Reply move_window(Host& host, std::string_view id, double x, double y);
Reply resize_window(Host& host, std::string_view id, double width, double height);
Reply set_rect_window(Host& host, std::string_view id, double x, double y, double width, double height);
// A stored rectangle from a saved layout, set as given (fitted into the canvas), placed at once.
std::expected<void, ApiError> place_stored(Host& host, std::string_view id, const WindowRect& rect);
// Brings a changed stored rectangle to the screen: at once, or gliding from `previous`.
void settle(Host& host, std::string_view id, std::optional<WindowRect> previous, bool animate);

// ---- the glide ----
// Shows one frame of a glide: the window's views at `frame`, as a window of `kind` (a kind value).
using GlidePlacer = std::function<void(Host& host, std::string_view id, const WindowRect& frame, std::uint8_t kind)>;
// Moves what shows of the window from `from` to `to` over 0.19 s, eased, a frame every 12 ms on
// the registry's clock. Each frame first checks that the window is still there with `to` as its
// stored rectangle, and ends the glide when not (it was closed, or a newer change took over).
// `settle` runs it with `place_webviews` as the placer.
orvex_engine::Task<void> glide_to(std::shared_ptr<Host> host, std::string id, WindowRect from, WindowRect to,
                                  GlidePlacer place);
// How many glides exist now (made and not yet ended or freed).
std::size_t glides_running();

// ---- maximise ----
void retile(Host& host);
void rearrange_maximized(Host& host, std::string_view id, double x, double y);
// Toggles; whether the window is maximised afterwards.
bool maximize(Host& host, std::string_view id);
bool maximize_focused(Host& host);

// ---- gadget cards ----
namespace gadget {
inline constexpr double kCapWidth = 299;
inline constexpr double kCapHeight = 199;
bool is_gadget(Host& host, std::string_view id);
std::pair<double, double> cap(Host& host, std::string_view id, double width, double height);
// Unfolds a card to its saved rectangle, fitted to the main window.
void restore(Host& host, std::string_view id);
}  // namespace gadget

// ---- sticky windows ----
namespace sticky {
// Whether the window arrives on screen at this visibility pass.
bool arriving(std::string_view id, bool shown);
bool can_pin(const WindowInfo& record, const std::set<std::string, std::less<>>& pinnable);
std::set<std::string, std::less<>> pinnable_apps(Host& host);
}  // namespace sticky

}  // namespace orvex_windows::windows
