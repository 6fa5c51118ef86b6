#include "libs/diagrams/renderer/sketch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "libs/diagrams/ir/graph.h"

namespace orvex_diagrams_renderer {

namespace {

// Below this the tenths fit the integer form (2^53 / 10).
constexpr double kFastLimit = 9e14;

char* write_tenths(char* at, double v);

// Text is made in a small buffer and appended to the path data a curve at a time; a number too
// large for the buffer's fast form goes to the path data directly.
class Chunk {
 public:
  explicit Chunk(std::string& out) : out_(out) {}
  ~Chunk() { flush(); }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  void number(double v) {
    if (std::abs(v) < kFastLimit) {
      at_ = write_tenths(at_, v);
    } else {
      flush();
      append_sketch_number(out_, v);
    }
  }
  void point(double x, double y) {
    number(x);
    *at_++ = ',';
    number(y);
  }
  void literal(std::string_view text) {
    for (char c : text) *at_++ = c;
  }
  void curve(const Point& c1, const Point& c2, const Point& end) {
    literal(" C");
    point(c1.x, c1.y);
    *at_++ = ' ';
    point(c2.x, c2.y);
    *at_++ = ' ';
    point(end.x, end.y);
  }
  void flush() {
    out_.append(buf_, at_);
    at_ = buf_;
  }

 private:
  std::string& out_;
  // Room for a move and a curve: eight numbers of at most 20 characters each, and separators.
  char buf_[256];
  char* at_ = buf_;
};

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

namespace {

char* write_tenths(char* at, double v) {
  // The tenths are found with integers: v × 10 = p + err exactly (err from the fused
  // multiply-add), p − n is exact for n = p rounded, and only where p lies halfway between two
  // integers can err move the result, to the side err points to; an exact tie stays on the even
  // neighbour.
  const double p = v * 10;
  // Adding and taking away 1.5 × 2^52 rounds to an integer, halves to even, as rint does.
  constexpr double kRound = 6755399441055744.0;
  double n = (p + kRound) - kRound;
  const double d = p - n;
  if (d == 0.5 || d == -0.5) {
    // Only here is the product's rounding error needed (the fused multiply-add is slow where
    // the processor lacks it).
    const double err = std::fma(v, 10, -p);
    if (d == 0.5 && err > 0) n += 1;
    if (d == -0.5 && err < 0) n -= 1;
  }
  auto tenths = static_cast<std::uint64_t>(std::abs(n));
  // Written from the last digit backwards into a scratch, then copied in order.
  char scratch[24];
  char* back = scratch + sizeof scratch;
  *--back = static_cast<char>('0' + tenths % 10);
  *--back = '.';
  tenths /= 10;
  do {
    *--back = static_cast<char>('0' + tenths % 10);
    tenths /= 10;
  } while (tenths != 0);
  if (std::signbit(v)) *--back = '-';
  for (char* ch = back; ch != scratch + sizeof scratch; ++ch) *at++ = *ch;
  return at;
}

}  // namespace

void append_sketch_number(std::string& out, double v) {
  if (std::abs(v) < kFastLimit) {
    char buf[24];
    out.append(buf, write_tenths(buf, v));
    return;
  }
  // NaN, the infinities and values past 2^53 / 10: the library's fixed formatting.
  char buf[400];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1).ptr);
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
  Chunk text(out);
  text.literal("M");
  text.point(p1.x, p1.y);
  text.curve(c1, c2, p2);
}

void SketchRenderer::line_into(std::string& out, double x1, double y1, double x2, double y2) {
  stroke(out, x1, y1, x2, y2, false);
  if (!single_stroke) stroke(out, x1, y1, x2, y2, true);
}

std::string SketchRenderer::sketch_line(double x1, double y1, double x2, double y2) {
  std::string out;
  out.reserve(160);
  line_into(out, x1, y1, x2, y2);
  return out;
}

std::string SketchRenderer::sketch_polyline(const std::vector<Point>& points) {
  std::string out;
  if (points.size() < 2) return out;
  out.reserve(points.size() * 160);
  line_into(out, points[0].x, points[0].y, points[1].x, points[1].y);
  for (std::size_t i = 2; i < points.size(); ++i) {
    out += ' ';
    line_into(out, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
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
  std::string out;
  out.reserve(320);
  line_into(out, b1x, b1y, tip_x, tip_y);
  out += ' ';
  line_into(out, b2x, b2y, tip_x, tip_y);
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

  Chunk text(out);
  {
    const double sx = points[0].x + a * (2 * b * next() - b);
    const double sy = points[0].y + a * (2 * b * next() - b);
    text.literal("M");
    text.point(sx, sy);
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
    text.curve(c1, c2, end);
    text.flush();
  }
  if (single_stroke) return out;

  const double b2 = b * 0.5;
  {
    const double sx = points[0].x + a * (2 * b2 * next() - b2);
    const double sy = points[0].y + a * (2 * b2 * next() - b2);
    text.literal(" M");
    text.point(sx, sy);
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
    text.curve(c1, c2, end);
    text.flush();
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
      line_into(out, xa * ca - yo * sa, yo * ca + xa * sa, xb * ca - yo * sa, yo * ca + xb * sa);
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
      line_into(out, cx - half * c - s * yo, cy + c * yo - s * half, cx + half * c - s * yo, cy + c * yo + s * half);
    }
    const double next_yo = yo + hatch_step();
    if (!(next_yo > yo)) break;  // coordinates so large that a step no longer moves
    yo = next_yo;
  }
  return out;
}

}  // namespace orvex_diagrams_renderer
