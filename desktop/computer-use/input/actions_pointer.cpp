// The pointer operations: click, press, release and move at a window point in the mode in force,
// and the real pointer moved or clicked at a screen point.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "desktop/computer-use/input/actions.h"
#include "desktop/computer-use/input/cursor.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/mode.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/focus.h"

namespace orvex_computer_use::input {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using platform::Poster;
using platform::ScreenPoint;

Value ok() { return Value(Object{{"ok", true}}); }

orvex_engine::Task<Answer> answered(Answer answer) { co_return answer; }

// The real pointer path at a window point: the screen point, the guard at it, the permission to
// post, the delivery, then the agent cursor at the canvas point.
Answer real_pointer(Host& host, std::string_view window_id, double x, double y, std::string_view action,
                    const std::function<platform::Result(Poster&, ScreenPoint)>& deliver) {
  const std::expected<std::vector<Resolved>, ApiError> resolved = resolve_real(host, window_id, {light::Point{x, y}});
  if (!resolved) return std::unexpected(resolved.error());
  const std::shared_ptr<Poster> poster = platform::real_input(host).poster();
  if (auto delivered = deliver(*poster, resolved->front().screen); !delivered) {
    return std::unexpected(delivered.error());
  }
  emit_cursor(host, action, resolved->front().canvas, std::string(window_id), std::nullopt);
  return ok();
}

// The checks and the permission before the real pointer goes to a screen point.
std::expected<std::shared_ptr<Poster>, ApiError> screen_ready(Host& host, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0) {
    return std::unexpected(ApiError(code::invalid_args, "coordinates must be finite and non-negative"));
  }
  if (auto admitted = guard::hard_point(host, ScreenPoint{x, y}); !admitted) return std::unexpected(admitted.error());
  std::shared_ptr<Poster> poster = platform::real_input(host).poster();
  if (auto ok_to_post = poster->injectable(); !ok_to_post) return std::unexpected(ok_to_post.error());
  return poster;
}

// The screen point on the canvas; none without a main window.
std::optional<CanvasPoint> on_canvas(Host& host, double x, double y) {
  const std::optional<orvex_windows::windows::ScreenOrigin> origin = orvex_windows::windows::main_window_origin(host);
  if (!origin) return std::nullopt;
  return CanvasPoint{x - origin->x, y - origin->y};
}

// A press or release of the button in the mode in force (count 1).
orvex_engine::Task<Answer> button_in(Host& host, std::string window_id, double x, double y,
                                     std::optional<std::string> button, std::optional<std::string> mode, bool down) {
  const std::expected<std::string, ApiError> name = norm_button(button);
  if (!name) return answered(std::unexpected(name.error()));
  const std::string_view action = down ? "down" : "up";
  switch (resolve_mode(host, mode).kind()) {
    case Mode::Hard:
      return answered(real_pointer(host, window_id, x, y, action, [&](Poster& poster, ScreenPoint at) {
        if (!down) return platform::button_up(poster, *name, at);
        platform::Result pressed = platform::button_down(poster, *name, at);
        if (pressed) hard::pressed(platform::real_input(host));
        return pressed;
      }));
    case Mode::Seat:
      return light::seat_pointer(host, std::move(window_id), std::string(action), *name, 1, light::Point{x, y});
    case Mode::Light:
      break;
  }
  return light::pointer(host, std::move(window_id), std::string(action), *name, 1, light::Point{x, y}, false);
}

}  // namespace

orvex_engine::Task<Answer> move_in(Host& host, std::string window_id, double x, double y,
                                   std::optional<std::string> mode) {
  switch (resolve_mode(host, mode).kind()) {
    case Mode::Hard:
      return answered(real_pointer(host, window_id, x, y, "move",
                                   [](Poster& poster, ScreenPoint at) { return platform::move_to(poster, at); }));
    case Mode::Seat:
      return light::seat_pointer(host, std::move(window_id), "move", "left", 1, light::Point{x, y});
    case Mode::Light:
      break;
  }
  return light::pointer(host, std::move(window_id), "move", "left", 1, light::Point{x, y}, false);
}

orvex_engine::Task<Answer> click_in(Host& host, std::string window_id, double x, double y,
                                    std::optional<std::string> button, std::int64_t count, bool focus_first,
                                    bool require_trusted, std::optional<std::string> mode) {
  const std::expected<std::string, ApiError> name = norm_button(button);
  if (!name) return answered(std::unexpected(name.error()));
  switch (resolve_mode(host, mode).kind()) {
    case Mode::Hard: {
      const int clicks = static_cast<int>(std::clamp<std::int64_t>(count, 1, 3));
      return answered(real_pointer(host, window_id, x, y, "click", [&](Poster&, ScreenPoint at) -> platform::Result {
        if (focus_first) {
          (void)orvex_windows::windows::focus_window(host, window_id);
          // Focusing restacks the windows: the point is judged again as they stand now.
          const std::expected<std::vector<Resolved>, ApiError> again =
              resolve_real(host, window_id, {light::Point{x, y}});
          if (!again) return std::unexpected(again.error());
          at = again->front().screen;
        }
        // Moves there, presses with the click count, and remembers the press.
        return hard::click(platform::real_input(host), *name, clicks, {}, at);
      }));
    }
    case Mode::Seat:
      return light::seat_pointer(host, std::move(window_id), "click", *name, count, light::Point{x, y});
    case Mode::Light:
      break;
  }
  return light::pointer(host, std::move(window_id), "click", *name, count, light::Point{x, y}, require_trusted);
}

orvex_engine::Task<Answer> down_in(Host& host, std::string window_id, double x, double y,
                                   std::optional<std::string> button, std::optional<std::string> mode) {
  return button_in(host, std::move(window_id), x, y, std::move(button), std::move(mode), true);
}

orvex_engine::Task<Answer> up_in(Host& host, std::string window_id, double x, double y,
                                 std::optional<std::string> button, std::optional<std::string> mode) {
  return button_in(host, std::move(window_id), x, y, std::move(button), std::move(mode), false);
}

Answer move_to(Host& host, double x, double y) {
  const std::expected<std::shared_ptr<Poster>, ApiError> poster = screen_ready(host, x, y);
  if (!poster) return std::unexpected(poster.error());
  if (auto moved = platform::move_to(**poster, ScreenPoint{x, y}); !moved) return std::unexpected(moved.error());
  emit_cursor(host, "move", on_canvas(host, x, y), std::nullopt, std::nullopt);
  return ok();
}

Answer click_at(Host& host, double x, double y) {
  const std::expected<std::shared_ptr<Poster>, ApiError> poster = screen_ready(host, x, y);
  if (!poster) return std::unexpected(poster.error());
  if (auto moved = platform::move_to(**poster, ScreenPoint{x, y}); !moved) return std::unexpected(moved.error());
  if (auto clicked = platform::click_at(**poster, ScreenPoint{x, y}); !clicked) {
    return std::unexpected(clicked.error());
  }
  hard::pressed(platform::real_input(host));
  emit_cursor(host, "click", on_canvas(host, x, y), std::nullopt, std::nullopt);
  return ok();
}

}  // namespace orvex_computer_use::input
