// The one native main window as the window manager sees it: its size, place and scale, its
// fullscreen state, the pointer over the screen, and bringing it forward. Implemented by the
// windowed shell on GTK; tests use `orvex_testing::FakeMainWindow`. Any thread: reads ask the main
// thread and wait for it (at most 500 ms, then they answer none), changes are posted and return at
// once.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace orvex_native_views {

// Logical points, origin at the top left of the screen, y growing downwards.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Where the pointer is, whether its primary button is held and which of Ctrl and Shift are.
struct Pointer {
  Point at;
  bool primary_down = false;
  bool control_down = false;
  bool shift_down = false;
  friend bool operator==(const Pointer&, const Pointer&) = default;
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // The scale factor (physical pixels per point); none when the window cannot be asked.
  virtual std::optional<double> scale_factor() = 0;
  // The content area's size in physical pixels.
  virtual std::optional<Size> inner_size_physical() = 0;
  // The content area's top left on the screen in physical pixels.
  virtual std::optional<Point> inner_position_physical() = 0;
  // Whether the window is fullscreen now; none when it cannot be asked.
  virtual std::optional<bool> is_fullscreen() = 0;
  // Asks the window to enter or leave fullscreen; the error text when the request could not be posted.
  virtual std::expected<void, std::string> set_fullscreen(bool on) = 0;
  // The pointer on the screen, in points; none when it cannot be read.
  virtual std::optional<Pointer> pointer() = 0;
  // Bringing the window forward (a second launch asks for it), in this order: out of the
  // minimised state, shown if hidden, then raised and given the keyboard. Each is posted and
  // returns at once; the error text when the request could not be posted.
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> focus() = 0;
  // The window's own buttons, as the window manager's would press them: close (the main window
  // hides rather than goes, see the shell), minimise, and maximise or restore. Posted like the
  // requests above; `is_maximized` asks and answers none when it cannot. A window that has no such
  // buttons (a double that does not model them) refuses each with why.
  virtual std::expected<void, std::string> close() { return std::unexpected(std::string("this window has no close button")); }
  virtual std::expected<void, std::string> minimize() {
    return std::unexpected(std::string("this window cannot be minimised"));
  }
  virtual std::optional<bool> is_maximized() { return std::nullopt; }
  // What an outside automation client reads of the window: its title, whether it is shown, holds
  // the keyboard or is minimised, and its outer frame (the window manager's decorations included)
  // in physical pixels. None where the window cannot be asked.
  virtual std::optional<std::string> title() { return std::nullopt; }
  virtual std::optional<bool> is_visible() { return std::nullopt; }
  virtual std::optional<bool> is_focused() { return std::nullopt; }
  virtual std::optional<bool> is_minimized() { return std::nullopt; }
  virtual std::optional<Size> outer_size_physical() { return std::nullopt; }
  virtual std::optional<Point> outer_position_physical() { return std::nullopt; }
  virtual std::expected<void, std::string> set_maximized(bool) {
    return std::unexpected(std::string("this window cannot be maximised"));
  }
};

}  // namespace orvex_native_views
