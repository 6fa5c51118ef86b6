#include "desktop/computer-use/input/light_drag.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/windows/windows.h"

namespace orvex_computer_use::input::light {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;

}  // namespace

std::string drag_js(std::span<const Point> p, std::span<const Point> s, std::string_view button, std::uint32_t steps) {
  std::string out = "(() => { const P=" + page_scripts::points_json(p) + ", S=" + page_scripts::points_json(s) +
                    ", B=" + std::to_string(dom_button(button)) + ", N=" + std::to_string(steps) + "; ";
  out += page_scripts::deep_at();
  out += '\n';
  out += page_scripts::script("drag.js");
  return out;
}

orvex_engine::Task<Answer> drag_path(Host& host, std::string window_id, std::vector<Point> points, std::string button,
                                     std::uint32_t steps) {
  std::expected<orvex_desktop_model::WindowInfo, ApiError> record =
      orvex_windows::windows::find_window(host, window_id);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (!has_page(record->kind)) co_return std::unexpected(refuse_surface(window_id, record->kind, "drag"));
  if (points.size() < 2) {
    co_return std::unexpected(ApiError(code::invalid_args, "a drag needs at least two points"));
  }
  if (std::expected<void, ApiError> on = ensure_on_window(host, window_id, points[0].x, points[0].y); !on) {
    co_return std::unexpected(std::move(on.error()));
  }
  // Only the first point must lie on the window, but every point goes into the script as a number.
  for (const Point& point : points) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
      co_return std::unexpected(ApiError(code::invalid_args, "coordinates must be finite"));
    }
  }
  // The whole drag runs in the layer of its first point, even where later points lie over the other.
  const bool frame = layer_of(host, window_id, points[0].x, points[0].y);
  remember_layer(window_id, frame);
  std::vector<Point> in_layer;
  std::vector<Point> on_canvas;
  in_layer.reserve(points.size());
  on_canvas.reserve(points.size());
  for (const Point& point : points) {
    const Point p = point_in(host, window_id, frame, point.x, point.y);
    in_layer.push_back(p);
    on_canvas.push_back(overlay_canvas(host, window_id, point.x, point.y).value_or(p));
  }
  emit_cursor(host, "down", on_canvas.front(), window_id, std::nullopt);
  std::string script = drag_js(in_layer, on_canvas, button, steps);
  Answer played = co_await eval_in(host, window_id, std::move(script), frame);
  if (!played) co_return std::unexpected(std::move(played.error()));
  emit_cursor(host, "drag", on_canvas.back(), window_id, std::nullopt);
  co_return Value(Object{{"ok", true}, {"light", true}, {"gesture", value_of(std::move(*played))}});
}

orvex_engine::Task<Answer> drag(Host& host, std::string window_id, Point from, Point to, std::string button,
                                std::uint32_t steps) {
  std::vector<Point> points{from, to};
  co_return co_await drag_path(host, std::move(window_id), std::move(points), std::move(button), steps);
}

std::string scroll_js(Point at, double dx, double dy, bool proportional) {
  std::string out = "(() => { const x=" + page_scripts::plain(at.x) + ", y=" + page_scripts::plain(at.y) +
                    ", dx=" + page_scripts::plain(dx) + ", dy=" + page_scripts::plain(dy) +
                    ", U=" + (proportional ? "true" : "false") + "; ";
  out += page_scripts::deep_at();
  out += '\n';
  out += page_scripts::script("scroll.js");
  return out;
}

orvex_engine::Task<Answer> scroll(Host& host, std::string window_id, Point at, double dx, double dy,
                                  bool proportional) {
  std::expected<orvex_desktop_model::WindowInfo, ApiError> record =
      orvex_windows::windows::find_window(host, window_id);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (!has_page(record->kind)) co_return std::unexpected(refuse_surface(window_id, record->kind, "scroll"));
  if (std::expected<void, ApiError> on = ensure_on_window(host, window_id, at.x, at.y); !on) {
    co_return std::unexpected(std::move(on.error()));
  }
  // The deltas go into the script as numbers: a delta that is none cannot be written there.
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    co_return std::unexpected(ApiError(code::invalid_args, "scroll deltas must be finite"));
  }
  const std::optional<Point> canvas = overlay_canvas(host, window_id, at.x, at.y);
  std::string script = scroll_js(at, dx, dy, proportional);
  // Always the page: a scroll of the title band scrolls nothing there.
  Answer scrolled = co_await eval_in(host, window_id, std::move(script), false);
  if (!scrolled) co_return std::unexpected(std::move(scrolled.error()));
  emit_cursor(host, "scroll", canvas, window_id, std::nullopt);
  co_return Value(Object{{"ok", true}, {"light", true}, {"did", value_of(std::move(*scrolled))}});
}

}  // namespace orvex_computer_use::input::light
