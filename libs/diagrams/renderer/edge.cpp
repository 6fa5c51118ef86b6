#include "libs/diagrams/renderer/edge.h"

#include <algorithm>
#include <cmath>

#include "libs/diagrams/renderer/numbers.h"
#include "libs/diagrams/renderer/sketch.h"

namespace orvex_diagrams_renderer {

std::string render_edge_path(const std::vector<Point>& points, bool sketch) {
  if (sketch) {
    if (points.empty()) return {};
    SketchRenderer rough(sketch_seed(42, 7 * points[0].x + 13 * points[0].y), 1.5);
    return rough.sketch_polyline(points);
  }
  std::string out;
  const std::size_t n = points.size();
  if (n == 0) return out;
  out += 'M';
  append_pair(out, points[0].x, points[0].y);
  if (n == 1) return out;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Point& a = points[i - 1];
    const Point& p = points[i];
    const Point& b = points[i + 1];
    const double d1 = std::sqrt((a.x - p.x) * (a.x - p.x) + (a.y - p.y) * (a.y - p.y));
    const double d2 = std::sqrt((b.x - p.x) * (b.x - p.x) + (b.y - p.y) * (b.y - p.y));
    if (d1 < 1e-6 || d2 < 1e-6) {
      out += " L";
      append_pair(out, p.x, p.y);
      continue;
    }
    const double r = std::min(std::min(d1 * 0.5, kCornerRadius), d2 * 0.5);
    out += " L";
    append_pair(out, p.x + (a.x - p.x) / d1 * r, p.y + (a.y - p.y) / d1 * r);
    out += " Q";
    append_pair(out, p.x, p.y);
    out += ' ';
    append_pair(out, p.x + (b.x - p.x) / d2 * r, p.y + (b.y - p.y) / d2 * r);
  }
  out += " L";
  append_pair(out, points[n - 1].x, points[n - 1].y);
  return out;
}

bool pull_back_end(std::vector<Point>& points, bool at_start, double length) {
  const std::size_t n = points.size();
  if (n < 2) return false;
  Point& end = at_start ? points[0] : points[n - 1];
  const Point& from = at_start ? points[1] : points[n - 2];
  const double dx = end.x - from.x, dy = end.y - from.y;
  const double d = std::sqrt(dx * dx + dy * dy);
  // What the segment keeps: a corner at its other end keeps its full radius.
  const double kept = d - length;
  if (!(kept > 0) || (n > 2 && kept < 2 * kCornerRadius)) return false;
  end = Point{end.x - dx / d * length, end.y - dy / d * length};
  return true;
}

std::string marker_url(std::string_view name, bool start) {
  if (name == "triangle" || name == "arrow") return start ? "url(#arrowhead-reverse)" : "url(#arrowhead)";
  if (name == "filled-diamond") name = "diamond";
  if (name == "filled-circle") name = "circle";
  if (start && (name == "cross" || name == "diamond" || name == "circle" || name == "open" || name.starts_with("unfilled-"))) {
    return "url(#arrowhead-" + std::string(name) + "-start)";
  }
  return "url(#arrowhead-" + std::string(name) + ")";
}

double hollow_head_length(std::string_view name, double stroke_width) {
  // The heads' lengths in their markers' units, from the tip to the base.
  if (name == "unfilled-triangle") return 10 * stroke_width;
  if (name == "unfilled-diamond") return 12 * stroke_width;
  if (name == "unfilled-circle") return 8 * stroke_width;
  return 0;
}

}  // namespace orvex_diagrams_renderer
