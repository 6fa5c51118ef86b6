#include "desktop/shell/remote/input_adapter.h"

#include <cmath>

#include "desktop/shell/remote/shell_bridge.h"
#include "libs/platform/json/utf8.h"

namespace shell_remote::input_adapter {

std::string InputError::code() const {
  switch (kind) {
    case Kind::unsupported: return "unsupported_platform";
    case Kind::invalid_coordinates: return "invalid_args";
    case Kind::window_position: return "window_position_unavailable";
    case Kind::window_scale: return "window_scale_unavailable";
    case Kind::window_size: return "window_size_unavailable";
    case Kind::out_of_bounds: return "coordinates_out_of_bounds";
    case Kind::focus: return "window_focus_failed";
    case Kind::mouse_event: return "input_event_failed";
    case Kind::empty_text: return "invalid_args";
    case Kind::keyboard_event: return "input_event_failed";
  }
  return "unsupported_platform";
}

std::string InputError::message() const {
  switch (kind) {
    case Kind::unsupported: return text.empty() ? "shell remote input is not implemented on this platform yet" : text;
    case Kind::invalid_coordinates: return "click coordinates must be finite non-negative numbers";
    case Kind::window_position: return "failed to read the target window position: " + text;
    case Kind::window_scale: return "failed to read the target window scale factor: " + text;
    case Kind::window_size: return "failed to read the target window size: " + text;
    case Kind::out_of_bounds: return "click coordinates are outside the target window";
    case Kind::focus: return "failed to focus the target window: " + text;
    case Kind::mouse_event: return "failed to post an X11 mouse event";
    case Kind::empty_text: return "text to type must not be empty";
    case Kind::keyboard_event: return "failed to post an X11 key event";
  }
  return text;
}

bool coordinates_are_finite_and_non_negative(double x, double y) {
  return std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0;
}

namespace platform {

std::expected<void, InputError> click_window(shell_bridge::NativeWindow& window, Input& input, double x, double y) {
  using K = InputError::Kind;
  const auto position = window.outer_position();
  if (!position) return std::unexpected(InputError{K::window_position, "the window manager did not say"});
  const auto size = window.outer_size();
  if (!size) return std::unexpected(InputError{K::window_size, "the window manager did not say"});
  if (!(x < size->width && y < size->height)) return std::unexpected(InputError{K::out_of_bounds, {}});
  if (!window.scale_factor()) return std::unexpected(InputError{K::window_scale, "the toolkit did not say"});
  if (auto ready = input.available(); !ready) return std::unexpected(InputError{K::unsupported, ready.error()});
  if (!input.click_at(x + position->x, y + position->y)) return std::unexpected(InputError{K::mouse_event, {}});
  return {};
}

std::expected<void, InputError> type_text_window(shell_bridge::NativeWindow& window, Input& input,
                                                 std::string_view text) {
  using K = InputError::Kind;
  if (auto focused = window.focus(); !focused) return std::unexpected(InputError{K::focus, focused.error()});
  if (auto ready = input.available(); !ready) return std::unexpected(InputError{K::unsupported, ready.error()});
  std::expected<void, InputError> typed;
  for (std::size_t at = 0; at < text.size() && typed;) {
    const auto [c, length] = orvex_json::decode_utf8_at(text, at);
    at += length;
    if (!input.type_char(c)) typed = std::unexpected(InputError{K::keyboard_event, {}});
  }
  input.end_text();
  return typed;
}

}  // namespace platform
}  // namespace shell_remote::input_adapter
