#include "desktop/shared/chrome/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex_desktop_chrome::tab_sidebar {

WindowRect page_rect(const WindowRect& frame, bool sidebar_shown) {
  if (!sidebar_shown) return frame.page();
  return {frame.x + kSidebarWidth, frame.y + 4, std::max(frame.width - kSidebarWidth - 4, 1.0),
          std::max(frame.height - 8, 1.0)};
}

WindowRect band_grab(double frame_width) { return {13, 7, std::max(frame_width - 26, 0.0), 45}; }

std::vector<WindowRect> tag_holes(bool no_left, int slots, double frame_width) {
  const double right = 24.0 * slots + 6;
  std::vector<WindowRect> holes{{frame_width - 8 - right, 8, right, 24}};
  if (!no_left) holes.push_back({8, 8, 76, 24});
  return holes;
}

double ease_shell(double t) {
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0 || t == 1) return t;
  auto bx = [](double u) { return 3 * u * (1 - u) * (1 - u) * 0.32 + u * u * u; };
  auto by = [](double u) { return 3 * u * (1 - u) * (1 - u) * 0.72 + 3 * u * u * (1 - u) + u * u * u; };
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    if (bx(mid) < t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return by((lo + hi) / 2);
}

}  // namespace orvex_desktop_chrome::tab_sidebar

namespace orvex_desktop_chrome {

double textbar_height(double requested) {
  if (!std::isfinite(requested)) return 52;
  return std::clamp(requested, 52.0, 220.0);
}

}  // namespace orvex_desktop_chrome

namespace orvex_desktop_chrome::layout {
namespace {

// One axis of fit_rect: position and size within [0, area].
std::pair<double, double> fit_axis(double p, double s, double area) {
  const double size = std::max(std::min(s, area), std::min(area, 48.0));
  const double pos = p + (s - size) / 2;
  return {std::clamp(pos, 0.0, std::max(area - size, 0.0)), size};
}

}  // namespace

WindowRect fit_rect(const WindowRect& r, double area_width, double area_height) {
  if (area_width == 0 || area_height == 0) return r;
  auto [x, w] = fit_axis(r.x, r.width, area_width);
  auto [y, h] = fit_axis(r.y, r.height, area_height);
  return {x, y, w, h};
}

std::vector<WindowRect> tile_area(const WindowRect& area, std::size_t n, double gap) {
  if (n == 0) return {};
  if (n == 1) return {area};
  // Windows per row for r rows: n / r each, the first n mod r rows one more.
  auto row_sizes = [n](std::size_t r) {
    std::vector<std::size_t> rows(r, n / r);
    for (std::size_t i = 0; i < n % r; ++i) ++rows[i];
    return rows;
  };
  std::size_t best_rows = 1;
  double best_cost = std::numeric_limits<double>::infinity();
  for (std::size_t r = 1; r <= n; ++r) {
    const double h = (area.height - gap * static_cast<double>(r - 1)) / static_cast<double>(r);
    if (!(h > 0)) continue;
    double cost = 0;
    bool eligible = true;
    for (std::size_t c : row_sizes(r)) {
      const double w = (area.width - gap * static_cast<double>(c - 1)) / static_cast<double>(c);
      if (!(w > 0)) {
        eligible = false;
        break;
      }
      cost += static_cast<double>(c) * std::fabs(std::log((w / h) / 1.6));
    }
    if (!eligible) continue;
    cost /= static_cast<double>(n);
    if (cost < best_cost) {
      best_cost = cost;
      best_rows = r;
    }
  }
  std::vector<WindowRect> out;
  out.reserve(n);
  const std::size_t r = best_rows;
  const double h = (area.height - gap * static_cast<double>(r - 1)) / static_cast<double>(r);
  std::size_t row = 0;
  for (std::size_t c : row_sizes(r)) {
    const double w = (area.width - gap * static_cast<double>(c - 1)) / static_cast<double>(c);
    for (std::size_t m = 0; m < c; ++m) {
      out.push_back({area.x + (gap + w) * static_cast<double>(m), area.y + (gap + h) * static_cast<double>(row), w, h});
    }
    ++row;
  }
  return out;
}

}  // namespace orvex_desktop_chrome::layout

namespace orvex_desktop_chrome::arrange {

CardStrip card_strip(const WindowRect& area, const std::optional<WindowRect>& focused,
                     const std::vector<std::pair<double, double>>& card_sizes, double gap, double min_focused_width) {
  CardStrip strip;
  const double area_centre = area.x + area.width / 2;
  strip.on_right = !focused || !(focused->x + focused->width / 2 > area_centre);

  double column_offset = gap, column_width = 0, y = area.y + gap;
  bool column_used = false;
  for (auto [cw, ch] : card_sizes) {
    const double w = std::clamp(cw, 1.0, std::max(area.width - 2 * gap, 1.0));
    const double h = std::clamp(ch, 1.0, std::max(area.height - 2 * gap, 1.0));
    if (column_used && y + h > area.y + area.height - gap) {
      column_offset += column_width + gap;
      column_width = 0;
      y = area.y + gap;
    }
    const double x = strip.on_right ? area.x + area.width - column_offset - w : area.x + column_offset;
    strip.cards.push_back({x, y, w, h});
    column_width = std::max(column_width, w);
    column_used = true;
    y += h + gap;
  }

  if (focused && !strip.cards.empty()) {
    const double total = column_offset + column_width;
    const double free_start = strip.on_right ? area.x : area.x + total + gap;
    const double free_end = strip.on_right ? area.x + area.width - total - gap : area.x + area.width;
    const WindowRect& f = *focused;
    if (!(f.x >= free_start && f.x + f.width <= free_end)) {
      const double available = std::max(free_end - free_start, std::min(min_focused_width, area.width));
      const double width = std::min(f.width, available);
      const double x = std::clamp(f.x, free_start, std::max(free_start + available - width, free_start));
      strip.focused = WindowRect{x, f.y, width, f.height};
    }
  }
  return strip;
}

}  // namespace orvex_desktop_chrome::arrange
