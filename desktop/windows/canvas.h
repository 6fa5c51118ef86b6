// The canvas: the main window's content area, shared by the windows and the four side panels (the
// docked workspaces sidebar on the left, the Brief rail and the asks sidebar on the right, the
// console drawer at the top). What the panels leave is the free area, the one rectangle windows
// are laid out against. A window's stored rectangle is in whole-canvas coordinates and does not
// change when panels open or close; the display mapping puts it into the free area.
//
// All lengths are logical points; canvas coordinates start at the content area's top left, y down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/windows/windows.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

using orvex_host::host::Host;

// The room each panel takes: on the left, on the right (the Brief inboard of the asks sidebar) and
// at the top. A closed panel takes 0.
struct Insets {
  double sidebar = 0;
  double brief = 0;
  double inbox = 0;
  double console = 0;
  friend bool operator==(const Insets&, const Insets&) = default;
};

// A slide of the canvas from one layout to another, `t` its eased progress (0 to 1).
struct CanvasSlide {
  Insets from;
  double t = 0;
  Insets to;
};

// The free area's edges.
struct FreeArea {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  friend bool operator==(const FreeArea&, const FreeArea&) = default;
};

namespace canvas {

inline constexpr double kSidebarWidth = 268;
inline constexpr double kInboxWidth = 320;
inline constexpr double kBriefDefault = 384;
inline constexpr double kBriefMin = 260;
inline constexpr double kBriefCapMax = 640;
inline constexpr double kConsoleFraction = 0.44;
inline constexpr double kConsoleMin = 400;
inline constexpr double kGap = 8;
inline constexpr double kDefaultWidth = 1440;
inline constexpr double kDefaultHeight = 900;
inline constexpr std::chrono::milliseconds kSlideDefault{300};
inline constexpr std::chrono::milliseconds kSlideFrame{12};

// ---- pure geometry ----
// The free area for these insets on a canvas of w × h.
FreeArea free_area(const Insets& insets, double w, double h);
// Where a stored rectangle is displayed for these insets (its centre kept at the same relative
// place, fitted into the free area).
WindowRect display_rect(const WindowRect& stored, const Insets& insets, double w, double h);
// The stored position that displays a window of size (rw, rh) with its top left at (x, y).
std::pair<double, double> stored_origin(double x, double y, double rw, double rh, const Insets& insets, double w,
                                        double h);
// The Brief rail's width: the stored one (384 when none), at least 260, at most the canvas width
// / 3 clamped to 260 … 640.
double brief_width(std::optional<double> stored, double canvas_width);
// The console drawer's height on a canvas h high, fraction 0.44 when none.
double console_height(double h, std::optional<double> fraction, bool fullscreen);
// The slide's duration from the text of ORVEX_SLIDE_MS: a decimal count of milliseconds above 0
// (a leading "+" allowed); otherwise 300 ms.
std::chrono::milliseconds slide_duration(const char* env_value);
// Ease-out cubic.
double ease_out(double p);
// The live interpolation of a slide.
Insets interpolate(const CanvasSlide& slide);

// ---- process-wide state ----
std::optional<std::pair<double, double>> inner_size_cached();
void set_inner_size(double w, double h);
std::optional<double> console_fraction();
void set_console_fraction(double fraction);
std::optional<CanvasSlide> slide_now();
std::optional<Insets> applied_insets();
// The slide generation: a slide animates while it still holds the value it started with.
std::atomic<std::uint64_t>& slide_gen();
// Stops the running slide where it is: the generation moves on and the slide is cleared in one
// step, so that a change that must apply at once (the brief width) is not drawn over.
void cancel_slide();
// How many slide tasks exist now (made and not yet ended or freed).
std::size_t slides_running();
// Every process-wide value back to empty (tests only).
void reset_for_tests();

}  // namespace canvas

// Stores the main window's inner size in points (after a resize or a scale change).
void remember_inner_size(Host& host);
// The main window's inner size in points as last remembered, else as the main window answers
// now; none when it cannot be read. What the panels are laid out on: the shell remembers the size
// on every change, so a layout does not wait for the main thread to answer.
std::optional<std::pair<double, double>> known_inner_size(Host& host);
// The canvas size in points: the cache, else the main window's, else 1440 × 900.
std::pair<double, double> window_inner_size(Host& host);
Insets settled_panels(Host& host);
Insets live_panels(Host& host);
// The layout as it is drawn now: the running slide's from, to and progress, or the settled insets
// for both with progress 1.
CanvasSlide slide_or_settled(Host& host);
double drawer_content_height(Host& host);
FreeArea live_canvas(Host& host);
// After a panel flag or size changed: re-lays out and slides the canvas to the new layout. The
// slide is a task on the current (else the process's) engine, timed on the registry's clock; with
// no engine or no registry the canvas goes to the new layout at once.
void insets_changed(Host& host);
void relayout_all(Host& host);
void retile_all(Host& host);
// The answer of `system.viewport`.
orvex_json::Value viewport(Host& host);
// `system.fullscreen`: posts the request; {"fullscreen": on}.
std::expected<orvex_json::Value, ApiError> set_fullscreen(Host& host, bool on);
bool is_fullscreen(Host& host);
// After a resize: true when the main window's fullscreen state changed and was applied.
bool sync_fullscreen(Host& host);
bool content_on_screen(Host& host, std::string_view window_id);
WindowRect page_rect_of(Host& host, std::string_view window_id, const WindowRect& frame, WindowKind kind);
// "frame.html?<query>" for a window frame's query, else "index.html?<query>".
std::string ui_url(Host& host, std::string_view query);
// The main window's content origin on the screen in points, and its scale factor.
struct ScreenOrigin {
  double x = 0;
  double y = 0;
  double scale = 1;
};
std::optional<ScreenOrigin> main_window_origin(Host& host);

}  // namespace orvex_windows::windows
