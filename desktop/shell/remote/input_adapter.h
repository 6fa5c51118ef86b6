// Clicks and typing into one of the program's windows as real input, and the ways they fail. The
// events themselves go through `Input` (the desktop posts them with XTEST on X11; tests record
// them).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell_remote::shell_bridge {
class NativeWindow;
}

namespace shell_remote::input_adapter {

struct InputError {
  enum class Kind : std::uint8_t {
    unsupported,
    invalid_coordinates,
    window_position,
    window_scale,
    window_size,
    out_of_bounds,
    focus,
    mouse_event,
    empty_text,
    keyboard_event,
  };
  Kind kind = Kind::unsupported;
  std::string text;  // the error text of the variants that carry one

  std::string code() const;
  std::string message() const;
};

// The display server's side of real input, at points of the root window in physical pixels.
class Input {
 public:
  virtual ~Input() = default;
  // Whether events can be posted at all; the reason when they cannot.
  virtual std::expected<void, std::string> available() = 0;
  // A left button press and release at the point.
  virtual std::expected<void, std::string> click_at(double x, double y) = 0;
  // One character typed as a key press and release.
  virtual std::expected<void, std::string> type_char(char32_t c) = 0;
  // After a text (typed whole or not): what typing it bound for the while is given back.
  virtual void end_text() {}
};

// Both finite and not below zero (negative zero passes).
bool coordinates_are_finite_and_non_negative(double x, double y);

namespace platform {

// A left click at (x, y) from the top left of the window's outer frame: the outer position, the
// outer size (the point must lie inside), the scale factor, then the press and release at the
// root-window point. X11's root coordinates are physical pixels already: nothing is divided.
std::expected<void, InputError> click_window(shell_bridge::NativeWindow& window, Input& input, double x, double y);
// The window focused again (it must then hold the keyboard), then every Unicode scalar value of the
// text typed in order; the first failure ends the typing.
std::expected<void, InputError> type_text_window(shell_bridge::NativeWindow& window, Input& input,
                                                 std::string_view text);

}  // namespace platform
}  // namespace shell_remote::input_adapter
