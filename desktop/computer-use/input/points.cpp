#include "desktop/computer-use/input/points.h"

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "desktop/windows/placement.h"
#include "desktop/computer-use/input/page_scripts.h"

namespace orvex_computer_use::input::light {
namespace {

using orvex_windows::windows::ContentPlacement;
using orvex_windows::windows::WindowRect;

// The layer of each window's last pointer input, by window id; a closed window's entry is dropped.
std::mutex KEY_LAYER_MU;
std::map<std::string, bool, std::less<>> KEY_LAYER;  // guarded by KEY_LAYER_MU

bool contains(const WindowRect& r, double a, double b) {
  return r.x <= a && a <= r.x + r.width && r.y <= b && b <= r.y + r.height;
}

bool frame_layer(const ContentPlacement& p, double x, double y) {
  if (p.compact) return true;
  const double a = p.page.x + x;
  const double b = p.page.y + y;
  return contains(p.frame, a, b) && !contains(p.page, a, b);
}

// From window coordinates to the frame's own.
Point to_frame(const ContentPlacement& p, double x, double y) {
  return Point{x + p.page.x - p.frame.x, y + p.page.y - p.frame.y};
}

}  // namespace

std::expected<void, ApiError> ensure_on_window(Host& host, std::string_view window_id, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args, "coordinates must be finite"));
  }
  const std::optional<ContentPlacement> p = orvex_windows::windows::content_placement(host, window_id);
  if (!p || contains(p->frame, p->page.x + x, p->page.y + y)) return {};
  return std::unexpected(ApiError(
      "point_out_of_bounds",
      fmt::format("({}, {}) is outside window {}: its page is {:.0f}\u00d7{:.0f}, and the frame reaches {:.0f}px "
                  "above it",
                  page_scripts::plain(x), page_scripts::plain(y), window_id, p->page.width, p->page.height, p->page.y - p->frame.y)));
}

bool layer_of(Host& host, std::string_view window_id, double x, double y) {
  const std::optional<ContentPlacement> p = orvex_windows::windows::content_placement(host, window_id);
  return p && frame_layer(*p, x, y);
}

LayerPoint layer_at(Host& host, std::string_view window_id, double x, double y) {
  const std::optional<ContentPlacement> p = orvex_windows::windows::content_placement(host, window_id);
  if (!p || !frame_layer(*p, x, y)) return LayerPoint{Point{x, y}, false};
  return LayerPoint{to_frame(*p, x, y), true};
}

Point point_in(Host& host, std::string_view window_id, bool frame, double x, double y) {
  if (!frame) return Point{x, y};
  const std::optional<ContentPlacement> p = orvex_windows::windows::content_placement(host, window_id);
  if (!p) return Point{x, y};
  return to_frame(*p, x, y);
}

Point frame_to_content(Host& host, std::string_view window_id, double x, double y) {
  const std::optional<ContentPlacement> p = orvex_windows::windows::content_placement(host, window_id);
  if (!p) return Point{x, y};
  return Point{x + p->frame.x - p->page.x, y + p->frame.y - p->page.y};
}

std::optional<Point> overlay_canvas(Host& host, std::string_view window_id, double x, double y) {
  const std::optional<ContentPlacement> p = orvex_windows::windows::content_placement(host, window_id);
  if (!p) return std::nullopt;
  return Point{p->page.x + x, p->page.y + y};
}

void remember_layer(std::string_view window_id, bool frame) {
  const std::lock_guard lock(KEY_LAYER_MU);
  KEY_LAYER.insert_or_assign(std::string(window_id), frame);
}

bool key_layer(std::string_view window_id) {
  const std::lock_guard lock(KEY_LAYER_MU);
  auto found = KEY_LAYER.find(window_id);
  return found != KEY_LAYER.end() && found->second;
}

void forget_layer(std::string_view window_id) {
  const std::lock_guard lock(KEY_LAYER_MU);
  if (auto found = KEY_LAYER.find(window_id); found != KEY_LAYER.end()) KEY_LAYER.erase(found);
}

}  // namespace orvex_computer_use::input::light
