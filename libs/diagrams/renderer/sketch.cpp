#include "libs/diagrams/renderer/sketch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "libs/diagrams/ir/graph.h"

namespace orvex_diagrams_renderer {

namespace {

void append_point(std::string& out, double x, double y) {
  append_sketch_number(out, x);
  out += ',';
  append_sketch_number(out, y);
}

void append_curve(std::string& out, const Point& c1, const Point& c2, const Point& end) {
  out += " C";
  append_point(out, c1.x, c1.y);
  out += ' ';
  append_point(out, c2.x, c2.y);
  out += ' ';
  append_point(out, end.x, end.y);
}

// The side from point i − 1 to point i of a closed outline (the last side ends at point 0).
struct Side {
  double E, F, X, Y, dx, dy, len;
};

Side side(const std::vector<Point>& points, std::size_t i) {
  const Point& from = points[i - 1];
  const Point& to = points[i % points.size()];
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;
  return {from.x, from.y, to.x, to.y, dx, dy, std::sqrt(dx * dx + dy * dy)};
}

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

}  // namespace

double sketch_gain(double v) {
  if (v < 200) return 1;
  if (v > 500) return 0.4;
  return -0.0016668 * v + 1.233334;
}

void append_sketch_number(std::string& out, double v) {
  // Below 2^53 / 10 the tenths are found with integers: v × 10 = p + err exactly (err from the
  // fused multiply-add), p − n is exact for n = p rounded, and only where p lies halfway between
  // two integers can err move the result, to the side err points to; an exact tie stays on the
  // even neighbour. Elsewhere (and for NaN and the infinities) the library's fixed formatting.
  if (std::abs(v) < 9e14) {
    const double p = v * 10;
    const double err = std::fma(v, 10, -p);
    // Adding and taking away 1.5 × 2^52 rounds to an integer, halves to even, as rint does.
    constexpr double kRound = 6755399441055744.0;
    double n = (p + kRound) - kRound;
    const double d = p - n;
    if (d == 0.5 && err > 0) n += 1;
    if (d == -0.5 && err < 0) n -= 1;
    auto tenths = static_cast<std::uint64_t>(std::abs(n));
    // Written from the last digit backwards: the tenth, the point, then the whole part.
    char buf[24];
    char* at = buf + sizeof buf;
    *--at = static_cast<char>('0' + tenths % 10);
    *--at = '.';
    tenths /= 10;
    do {
      *--at = static_cast<char>('0' + tenths % 10);
      tenths /= 10;
    } while (tenths != 0);
    if (std::signbit(v)) *--at = '-';
    out.append(at, buf + sizeof buf);
    return;
  }
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  out.append(buf, r.ptr);
}

std::uint64_t sketch_seed(std::uint64_t base, double sum) {
  const std::uint64_t v = orvex_diagrams_ir::saturating_u64(sum);
  if (v > std::numeric_limits<std::uint64_t>::max() - base) return 1;
  return base + v;
}

double SketchRenderer::next() {
  seed = (seed * 48271) % 2147483647;
  return static_cast<double>(seed) / 2147483648.0;
}

void SketchRenderer::stroke(std::string& out, double x1, double y1, double x2, double y2, bool overlay) {
  const double dx = x2 - x1;
  const double dy = y2 - y1;
  const double len = std::sqrt(dx * dx + dy * dy);
  const double h = sketch_gain(len) * roughness;
  const double f = max_offset;
  double o = f * f * 100 > len * len ? len / 10 : f;
  if (overlay) o = o * 0.5;
  auto jitter = [&](double r) { return h * (2 * o * r - o); };
  const double r1 = next();
  const double r2 = next();
  const double r3 = next();
  Point p1{x1, y1};
  Point p2{x2, y2};
  if (!preserve_vertices) {
    p1.x = x1 + jitter(next());
    p1.y = y1 + jitter(next());
    p2.x = x2 + jitter(next());
    p2.y = y2 + jitter(next());
  }
  const double d = r3 * 0.2 + 0.2;
  const double bx = dy * (f * bowing) / 200;
  const double by = (x1 - x2) * (f * bowing) / 200;
  const double mx = (bx * 2 * r1 - bx) * h;
  const double my = (by * 2 * r2 - by) * h;
  Point c1;
  c1.x = dx * d + (x1 + mx) + jitter(next());
  c1.y = dy * d + (y1 + my) + jitter(next());
  Point c2;
  c2.x = dx * 2 * d + (x1 + mx) + jitter(next());
  c2.y = dy * 2 * d + (y1 + my) + jitter(next());
  out += 'M';
  append_point(out, p1.x, p1.y);
  append_curve(out, c1, c2, p2);
}

std::string SketchRenderer::sketch_line(double x1, double y1, double x2, double y2) {
  std::string out;
  out.reserve(160);
  stroke(out, x1, y1, x2, y2, false);
  if (!single_stroke) stroke(out, x1, y1, x2, y2, true);
  return out;
}

std::string SketchRenderer::sketch_polyline(const std::vector<Point>& points) {
  std::string out;
  if (points.size() < 2) return out;
  out = sketch_line(points[0].x, points[0].y, points[1].x, points[1].y);
  for (std::size_t i = 2; i < points.size(); ++i) {
    out += ' ';
    out += sketch_line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  }
  return out;
}

std::string SketchRenderer::sketch_arrowhead(double tip_x, double tip_y, double from_x, double from_y) {
  const double vx = from_x - tip_x;
  const double vy = from_y - tip_y;
  const double dist = std::sqrt(vx * vx + vy * vy);
  if (!(dist >= 0.001)) return {};
  const double ux = vx / dist;
  const double uy = vy / dist;
  constexpr double c = 0.9396926207859084;
  constexpr double s = 0.3420201433256687;
  const double b1x = tip_x + 14 * (ux * c - uy * s);
  const double b1y = tip_y + 14 * (ux * s + uy * c);
  const double b2x = tip_x + 14 * (ux * c + uy * s);
  const double b2y = tip_y + 14 * (uy * c - ux * s);
  std::string out = sketch_line(b1x, b1y, tip_x, tip_y);
  out += ' ';
  out += sketch_line(b2x, b2y, tip_x, tip_y);
  return out;
}

std::string SketchRenderer::sketch_continuous_closed(const std::vector<Point>& points, double gain, double offset) {
  std::string out;
  const std::size_t n = points.size();
  if (n < 2) return out;
  out.reserve(n * 2 * 64 + 32);
  const double R = roughness;
  const double a = gain * R;
  const double w = bowing * max_offset;
  const double b = offset;

  out += 'M';
  {
    const double sx = points[0].x + a * (2 * b * next() - b);
    const double sy = points[0].y + a * (2 * b * next() - b);
    append_point(out, sx, sy);
  }
  for (std::size_t i = 1; i <= n; ++i) {
    const auto [E, F, X, Y, dx, dy, len] = side(points, i);
    const double r1 = next();
    const double r2 = next();
    const double r3 = next();
    const double r4 = next();
    const double o = std::min(b, len / 10);
    const double D = R * std::min(sketch_gain(len), gain);
    const double q = r3 * 0.2 + 0.2;
    const double e2 = E + (r1 * (w * dy / 200 * 2) - w * dy / 200) * D;
    const double k = dx * w / -200;
    const double f2 = F + (r2 * 2 * k - k) * D;
    Point c1;
    c1.x = (r4 * 2 * o - o) * D + (dx * q + e2);
    c1.y = (next() * 2 * o - o) * D + (dy * q + f2);
    Point c2;
    c2.x = (next() * 2 * o - o) * D + (dx * 2 * q + e2);
    c2.y = (next() * 2 * o - o) * D + (dy * 2 * q + f2);
    const double oh = o * 0.5;
    Point end;
    end.x = X + (2 * oh * next() - oh) * D;
    end.y = Y + (2 * oh * next() - oh) * D;
    append_curve(out, c1, c2, end);
  }
  if (single_stroke) return out;

  const double b2 = b * 0.5;
  out += " M";
  {
    const double sx = points[0].x + a * (2 * b2 * next() - b2);
    const double sy = points[0].y + a * (2 * b2 * next() - b2);
    append_point(out, sx, sy);
  }
  for (std::size_t i = 1; i <= n; ++i) {
    const auto [E, F, X, Y, dx, dy, len] = side(points, i);
    const double q = next() * 0.2 + 0.2;
    const double o = std::min(b2, len / 10);
    const double D = R * std::min(sketch_gain(len), gain);
    Point c1;
    c1.x = E + dx * q + (next() * 2 * o - o) * D;
    c1.y = F + dy * q + (next() * 2 * o - o) * D;
    Point c2;
    c2.x = E + dx * 2 * q + (next() * 2 * o - o) * D;
    c2.y = F + dy * 2 * q + (next() * 2 * o - o) * D;
    const double ot = o * 0.3;
    Point end;
    end.x = X + (2 * ot * next() - ot) * D;
    end.y = Y + (2 * ot * next() - ot) * D;
    append_curve(out, c1, c2, end);
  }
  return out;
}

std::string SketchRenderer::sketch_ellipse(double cx, double cy, double rx, double ry) {
  const double e = next();
  const double f = next();
  const double k = next();
  const double t = f * 0.3 - 0.15;
  const double m = e * 0.1 - 0.05 + 1;
  const double a = rx * m;
  const double b = ry / m;
  const double ct = std::cos(t);
  const double st = std::sin(t);
  std::vector<Point> points;
  points.reserve(7);
  auto add = [&](double theta, double ra, double rb) {
    points.push_back({cx + ct * ra * std::cos(theta) - st * rb * std::sin(theta),
                      cy + st * ra * std::cos(theta) + ct * rb * std::sin(theta)});
  };
  for (int j = 0; j < 6; ++j) add(t + j * std::numbers::pi / 3, a, b);
  add(t + (k * 0.4 + 0.1), a * 0.98, b * 0.98);
  return sketch_continuous_closed(points, sketch_gain(std::min(rx, ry)), max_offset);
}

std::string SketchRenderer::sketch_rounded_rect(double x, double y, double w, double h, double radius) {
  const double gain = sketch_gain((w + h) * 0.5);
  const double r = std::min({radius, w * 0.5, h * 0.5});
  std::vector<Point> points;
  points.reserve(17);
  auto arc = [&](double ax, double ay, std::initializer_list<double> angles) {
    for (double alpha : angles) points.push_back({ax + r * std::cos(radians(alpha)), ay + r * std::sin(radians(alpha))});
  };
  points.push_back({x + r, y});
  points.push_back({x + w - r, y});
  arc(x + w - r, y + r, {300, 330, 360});
  points.push_back({x + w, y + h - r});
  arc(x + w - r, y + h - r, {30, 60, 90});
  points.push_back({x + r, y + h});
  arc(x + r, y + h - r, {120, 150, 180});
  points.push_back({x, y + r});
  arc(x + r, y + r, {210, 240, 270});
  return sketch_continuous_closed(points, gain, max_offset * 0.5);
}

double SketchRenderer::hatch_step() {
  const double gap = hachure_gap;
  return gap + gap * next() * 0.3 - gap * 0.15;
}

std::string SketchRenderer::hachure_polygon(const std::vector<Point>& points) {
  std::string out;
  const std::size_t n = points.size();
  if (n < 3) return out;
  const double A = radians(hachure_angle);
  const double sa = std::sin(A);
  const double ca = std::cos(A);
  const double gap = hachure_gap;
  std::vector<Point> turned;
  turned.reserve(n);
  double ymin = std::numeric_limits<double>::infinity();
  double ymax = -std::numeric_limits<double>::infinity();
  for (const Point& p : points) {
    turned.push_back({p.x * ca + p.y * sa, p.y * ca - p.x * sa});
    ymin = std::min(ymin, turned.back().y);
    ymax = std::max(ymax, turned.back().y);
  }
  double yo = gap * 0.5 + ymin + gap * next() * 0.5;
  std::vector<double> crossings;
  while (yo < ymax) {
    crossings.clear();
    for (std::size_t k = 1; k <= n; ++k) {
      const Point& p1 = turned[k - 1];
      const Point& p2 = turned[k % n];
      const double lo = std::min(p1.y, p2.y);
      const double hi = std::max(p1.y, p2.y);
      if (yo >= lo && yo < hi) crossings.push_back(p1.x + (p2.x - p1.x) * ((yo - p1.y) / (p2.y - p1.y)));
    }
    std::ranges::sort(crossings);
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const double xa = crossings[i];
      const double xb = crossings[i + 1];
      if (!out.empty()) out += ' ';
      out += sketch_line(xa * ca - yo * sa, yo * ca + xa * sa, xb * ca - yo * sa, yo * ca + xb * sa);
    }
    const double next_yo = yo + hatch_step();
    if (!(next_yo > yo)) break;  // coordinates so large that a step no longer moves
    yo = next_yo;
  }
  return out;
}

std::string SketchRenderer::hachure_ellipse(double cx, double cy, double rx, double ry) {
  std::string out;
  const double A = radians(hachure_angle);
  const double s = std::sin(A);
  const double c = std::cos(A);
  const double gap = hachure_gap;
  const double g = std::max(rx, ry);
  const double e = rx * ry / std::sqrt((ry * c) * (ry * c) + (rx * s) * (rx * s));
  double yo = gap * 0.5 - g;
  while (g > yo) {
    const double l = yo / e;
    if (std::abs(l) < 1) {
      const double half = e * std::sqrt(1 - l * l);
      if (!out.empty()) out += ' ';
      out += sketch_line(cx - half * c - s * yo, cy + c * yo - s * half, cx + half * c - s * yo, cy + c * yo + s * half);
    }
    const double next_yo = yo + hatch_step();
    if (!(next_yo > yo)) break;  // coordinates so large that a step no longer moves
    yo = next_yo;
  }
  return out;
}

}  // namespace orvex_diagrams_renderer
