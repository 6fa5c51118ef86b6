#include "libs/diagrams/renderer/shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "libs/diagrams/renderer/numbers.h"
#include "libs/diagrams/renderer/sketch.h"

namespace orvex_diagrams_renderer {

namespace {

using orvex_diagrams_ast::ShapeKind;
using orvex_diagrams_ir::ResolvedStyle;
using orvex_diagrams_layout::Point;

constexpr double kQueueCap = 0.1;     // the depth of a queue's end caps, of its width
constexpr double kFigureGap = 4;      // between a person's figure and its label
constexpr double kLeastFigure = 0.3;  // of the box a person's figure keeps at least
constexpr double kFigureWidth = 0.8;  // a person's figure's width, of its height

// Path data: a command letter directly before its first number, a comma inside a point, one
// space elsewhere.
class PathData {
 public:
  PathData& M(double x, double y) { return command('M', x, y); }
  PathData& L(double x, double y) { return command('L', x, y); }
  PathData& A(double rx, double ry, std::string_view flags, double x, double y) {
    command('A', rx, ry);
    out_ += ' ';
    out_ += flags;
    out_ += ' ';
    append_pair(out_, x, y);
    return *this;
  }
  PathData& C(Point a, Point b, Point c) {
    command('C', a.x, a.y);
    for (const Point& p : {b, c}) {
      out_ += ' ';
      append_pair(out_, p.x, p.y);
    }
    return *this;
  }
  PathData& Z() {
    out_ += " Z";
    return *this;
  }
  std::string take() { return std::move(out_); }

 private:
  PathData& command(char letter, double x, double y) {
    if (!out_.empty()) out_ += ' ';
    out_ += letter;
    append_pair(out_, x, y);
    return *this;
  }
  std::string out_;
};

struct Paint {
  std::string_view fill;
  std::string_view stroke;
  std::string sw;
  std::optional<std::string> opacity;
  std::optional<std::string> dash;

  // fill, stroke, stroke-width, then opacity and the dash when set (or only the first three).
  void common(AttrList& a, bool with_extras = true) const {
    a.view("fill", fill).view("stroke", stroke).view("stroke-width", sw);
    if (!with_extras) return;
    if (opacity) a.view("opacity", *opacity);
    if (dash) a.view("stroke-dasharray", *dash);
  }
};

std::string dash_text(double k) { return num(k) + "," + num(k); }

// A corner's radius is at most half the box's shorter side, so a large one rounds the ends whole
// (a pill) instead of turning the corners into quarter ellipses.
void rect(SvgBuilder& b, const Paint& p, double x, double y, double w, double h, double rx) {
  rx = std::clamp(rx, 0.0, std::min(w, h) * 0.5);
  AttrList a;
  a.own("x", num(x)).own("y", num(y)).own("width", num(w)).own("height", num(h)).own("rx", num(rx));
  p.common(a);
  b.self_closing("rect", a);
}

void path(SvgBuilder& b, std::string d, const Paint& p, bool with_extras = true) {
  AttrList a;
  a.path_data(std::move(d));
  p.common(a, with_extras);
  b.self_closing("path", a);
}

// A second element without fill: `fill`="none", the stroke and its width.
void outline_path(SvgBuilder& b, std::string d, const Paint& p) {
  AttrList a;
  a.path_data(std::move(d)).view("fill", "none").view("stroke", p.stroke).view("stroke-width", p.sw);
  b.self_closing("path", a);
}

void polygon(SvgBuilder& b, const std::vector<Point>& points, const Paint& p) {
  render_polygon_shape(b, format_polygon_points(points), p.fill, p.stroke, p.sw, p.opacity, p.dash);
}

std::vector<Point> diamond_points(double x, double y, double w, double h) {
  return {{x + w * 0.5, y}, {x + w, y + h * 0.5}, {x + w * 0.5, y + h}, {x, y + h * 0.5}};
}

std::vector<Point> hexagon_points(double x, double y, double w, double h, double a) {
  return {{x + a, y}, {(x + w) - a, y}, {x + w, y + h * 0.5}, {(x + w) - a, y + h}, {x + a, y + h}, {x, y + h * 0.5}};
}

// The start of the cloud's outline, then three points (two controls and the end) per curve.
std::vector<Point> cloud_points(double x, double y, double w, double h) {
  auto pt = [&](double fx, double fy) { return Point{x + fx * w, y + fy * h}; };
  return {pt(0.2, 0.8),   pt(-0.05, 0.5), pt(-0.05, 0.2), pt(0.2, 0.15), pt(0.15, -0.1), pt(0.45, -0.1), pt(0.5, 0.1),
          pt(0.55, -0.05), pt(0.9, 0.05),  pt(0.85, 0.3),  pt(1.05, 0.5), pt(0.9, 0.85),  pt(0.2, 0.8)};
}

std::vector<Point> corner_points(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// The convex hull of the points, counter-clockwise on the page's axes, without repeating its first.
std::vector<Point> convex_hull(std::vector<Point> points) {
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  if (points.size() < 3) return points;
  const auto turn = [](const Point& o, const Point& a, const Point& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::vector<Point> hull(2 * points.size());
  std::size_t k = 0;
  for (const Point& p : points) {
    while (k >= 2 && turn(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  hull.resize(k - 1);
  return hull;
}

double perimeter(const std::vector<Point>& points) {
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& a = points[i];
    const Point& b = points[(i + 1) % points.size()];
    sum += std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
  }
  return sum;
}

void draw_normal(SvgBuilder& b, ShapeKind kind, const Paint& p, const ResolvedStyle& style, double x, double y,
                 double w, double h) {
  const double m = std::min(w, h);
  switch (kind.kind()) {
    case ShapeKind::Rectangle: rect(b, p, x, y, w, h, 0); return;
    case ShapeKind::RoundedRectangle:
    case ShapeKind::Text:
    case ShapeKind::SequenceDiagram: rect(b, p, x, y, w, h, style.border_radius.value_or(8)); return;
    case ShapeKind::Circle: {
      AttrList a;
      a.own("cx", num(x + w * 0.5)).own("cy", num(y + h * 0.5)).own("r", num(m * 0.5));
      p.common(a);
      b.self_closing("circle", a);
      return;
    }
    case ShapeKind::Oval: {
      AttrList a;
      a.own("cx", num(x + w * 0.5)).own("cy", num(y + h * 0.5)).own("rx", num(w * 0.5)).own("ry", num(h * 0.5));
      p.common(a);
      b.self_closing("ellipse", a);
      return;
    }
    case ShapeKind::Diamond: polygon(b, diamond_points(x, y, w, h), p); return;
    case ShapeKind::Hexagon: polygon(b, hexagon_points(x, y, w, h, w * 0.2), p); return;
    case ShapeKind::Cloud: {
      const std::vector<Point> c = cloud_points(x, y, w, h);
      PathData d;
      d.M(c[0].x, c[0].y);
      for (std::size_t i = 1; i + 2 < c.size(); i += 3) d.C(c[i], c[i + 1], c[i + 2]);
      path(b, d.take(), p);
      return;
    }
    case ShapeKind::Cylinder: {
      const double r = h * 0.1;
      PathData d;
      d.M(x, y + r)
          .L(x, (y + h) - r)
          .A(w * 0.5, r, "0 0,0", x + w, (y + h) - r)
          .L(x + w, y + r)
          .A(w * 0.5, r, "0 0,0", x, y + r);
      path(b, d.take(), p);
      AttrList a;
      a.own("cx", num(x + w * 0.5)).own("cy", num(y + r)).own("rx", num(w * 0.5)).own("ry", num(r));
      p.common(a, false);
      b.self_closing("ellipse", a);
      return;
    }
    case ShapeKind::Page: {
      const double f = m * 0.2;
      PathData d;
      d.M(x, y).L((x + w) - f, y).L(x + w, y + f).L(x + w, y + h).L(x, y + h).Z();
      path(b, d.take(), p);
      PathData fold;
      fold.M((x + w) - f, y).L((x + w) - f, y + f).L(x + w, y + f);
      outline_path(b, fold.take(), p);
      return;
    }
    case ShapeKind::Person: {
      const double r = m * 0.15;
      const double cx = x + w * 0.5;
      {
        AttrList a;
        a.own("cx", num(cx)).own("cy", num((y + r) + 4)).own("r", num(r));
        p.common(a, false);
        b.self_closing("circle", a);
      }
      const double top = ((y + r) + 4) + r;
      const double hip = y + h * 0.9;
      const double arm = top + (hip - top) * 0.3;
      const double hand = top + (hip - top) * 0.1;
      PathData d;
      d.M(cx, top).L(cx, hip).M(cx, arm).L(x + w * 0.2, hand).M(cx, arm).L(x + w * 0.8, hand);
      d.M(cx, hip).L(x + w * 0.3, y + h).M(cx, hip).L(x + w * 0.7, y + h);
      AttrList a;
      a.path_data(d.take()).view("fill", "none").view("stroke", p.stroke).view("stroke-width", p.sw);
      a.view("stroke-linecap", "round");
      b.self_closing("path", a);
      return;
    }
    case ShapeKind::Parallelogram:
      polygon(b, {{x + w * 0.15, y}, {x + w, y}, {(x + w) - w * 0.15, y + h}, {x, y + h}}, p);
      return;
    case ShapeKind::StoredData: {
      const double a = w * 0.1;
      PathData d;
      d.M(x + a, y).A(a, h * 0.5, "0 0,0", x + a, y + h).L(x + w, y + h).A(a, h * 0.5, "0 0,1", x + w, y).Z();
      path(b, d.take(), p);
      return;
    }
    case ShapeKind::Callout: {
      const double bottom = y + (h - 10);
      const double t = x + w * 0.3;
      PathData d;
      d.M(x, y).L(x + w, y).L(x + w, bottom).L(t + 6, bottom).L(t, y + h).L(t - 6, bottom).L(x, bottom).Z();
      path(b, d.take(), p);
      return;
    }
    case ShapeKind::Queue: {
      // The left end's arc bulges out to the box's left side, the right end's to its right side.
      const double a = w * 0.1;
      const double e = (x + w) - a;
      PathData d;
      d.M(x + a, y).L(e, y).A(a, h * 0.5, "0 0,1", e, y + h).L(x + a, y + h).A(a, h * 0.5, "0 0,1", x + a, y);
      path(b, d.take(), p);
      PathData back;
      back.M(e, y).A(a, h * 0.5, "0 0,0", e, y + h);
      outline_path(b, back.take(), p);
      return;
    }
    case ShapeKind::Step:
      polygon(b,
              {{x, y}, {(x + w) - w * 0.15, y}, {x + w, y + h * 0.5}, {(x + w) - w * 0.15, y + h}, {x, y + h},
               {x + w * 0.15, y + h * 0.5}},
              p);
      return;
    case ShapeKind::Package: {
      const double t = h * 0.12;
      {
        AttrList a;
        a.own("x", num(x)).own("y", num(y + t)).own("width", num(w)).own("height", num(h - t));
        p.common(a);
        b.self_closing("rect", a);
      }
      PathData d;
      d.M(x, y + t).L(x, y).L(x + w * 0.4, y).L(x + w * 0.4, y + t).Z();
      path(b, d.take(), p, false);
      return;
    }
    case ShapeKind::Class:
    case ShapeKind::SqlTable: {
      render_basic_rect(b, p.fill, p.stroke, p.sw, std::nullopt, x, y, w, h);
      const double g = header_height(h);
      {
        AttrList a;
        a.own("x", num(x)).own("y", num(y)).own("width", num(w)).own("height", num(g)).view("rx", "4");
        a.view("fill", p.stroke);
        b.self_closing("rect", a);
      }
      AttrList a;
      a.own("x1", num(x)).own("y1", num(y + g)).own("x2", num(x + w)).own("y2", num(y + g));
      a.view("stroke", p.stroke).view("stroke-width", "1");
      b.self_closing("line", a);
      return;
    }
    case ShapeKind::Image: {
      render_basic_rect(b, "#f0f0f0", p.stroke, p.sw, "4,4", x, y, w, h);
      const double s = m * 0.3;
      const double cx = x + w * 0.5;
      const double cy = y + h * 0.5;
      PathData d;
      d.M(cx - 0.4 * s, cy + 0.3 * s).L(cx, cy - 0.2 * s).L(cx + 0.4 * s, cy + 0.3 * s).Z();
      d.M(cx - 0.5 * s, cy + 0.3 * s)
          .L(cx - 0.2 * s, cy - 0.1 * s)
          .L(cx + 0.1 * s, cy + 0.15 * s)
          .L(cx + 0.5 * s, cy + 0.3 * s)
          .Z();
      AttrList a;
      a.path_data(d.take()).view("fill", "#ccc").view("stroke", "none");
      b.self_closing("path", a);
      return;
    }
    case ShapeKind::Code: render_basic_rect(b, "#2d2d2d", p.stroke, p.sw, std::nullopt, x, y, w, h); return;
  }
}

void draw_sketch(SvgBuilder& b, ShapeKind kind, const Paint& p, const ResolvedStyle& style, double x, double y,
                 double w, double h) {
  SketchRenderer rough(sketch_seed(1, 7.3 * x + 13.7 * y + 3.1 * w), 1.5);
  const double m = std::min(w, h);
  const bool hatch = style.fill_style && *style.fill_style == "hachure";
  std::string outline;
  std::string hatching;
  switch (kind.kind()) {
    case ShapeKind::RoundedRectangle:
      outline = rough.sketch_rounded_rect(x, y, w, h, m > 128 ? 32 : m * 0.25);
      if (hatch) hatching = rough.hachure_polygon(corner_points(x, y, w, h));
      break;
    case ShapeKind::Circle:
      outline = rough.sketch_ellipse(x + w * 0.5, y + h * 0.5, m * 0.5, m * 0.5);
      if (hatch) hatching = rough.hachure_ellipse(x + w * 0.5, y + h * 0.5, m * 0.5, m * 0.5);
      break;
    case ShapeKind::Oval:
      outline = rough.sketch_ellipse(x + w * 0.5, y + h * 0.5, w * 0.5, h * 0.5);
      if (hatch) hatching = rough.hachure_ellipse(x + w * 0.5, y + h * 0.5, w * 0.5, h * 0.5);
      break;
    case ShapeKind::Diamond: {
      const auto points = diamond_points(x, y, w, h);
      outline = rough.sketch_continuous_closed(points, sketch_gain(perimeter(points)), 3);
      if (hatch) hatching = rough.hachure_polygon(points);
      break;
    }
    case ShapeKind::Hexagon: {
      const auto points = hexagon_points(x, y, w, h, w * 0.25);
      outline = rough.sketch_continuous_closed(points, sketch_gain(perimeter(points)), 3);
      if (hatch) hatching = rough.hachure_polygon(points);
      break;
    }
    default: {
      const auto points = corner_points(x, y, w, h);
      outline = rough.sketch_continuous_closed(points, sketch_gain((w + h) * 0.5), 3);
      if (hatch) hatching = rough.hachure_polygon(points);
    }
  }
  {
    AttrList a;
    a.path_data_view(outline).view("fill", p.fill).view("stroke", "none");
    b.self_closing("path", a);
  }
  if (!hatching.empty()) {
    AttrList a;
    a.path_data_view(hatching).view("fill", "none").view("stroke", p.stroke).view("stroke-width", "1.5");
    b.self_closing("path", a);
  }
  AttrList a;
  a.path_data_view(outline).view("fill", "none").view("stroke", p.stroke).view("stroke-width", p.sw);
  if (p.opacity) a.view("opacity", *p.opacity);
  if (p.dash) a.view("stroke-dasharray", *p.dash);
  b.self_closing("path", a);
}

}  // namespace

void render_basic_rect(SvgBuilder& b, std::string_view fill, std::string_view stroke, std::string_view stroke_width,
                       std::optional<std::string_view> dash, double x, double y, double w, double h) {
  AttrList a;
  a.own("x", num(x)).own("y", num(y)).own("width", num(w)).own("height", num(h)).view("rx", "4");
  a.view("fill", fill).view("stroke", stroke).view("stroke-width", stroke_width);
  if (dash) a.view("stroke-dasharray", *dash);
  b.self_closing("rect", a);
}

void render_polygon_shape(SvgBuilder& b, std::string_view points, std::string_view fill, std::string_view stroke,
                          std::string_view stroke_width, std::optional<std::string_view> opacity,
                          std::optional<std::string_view> dash) {
  AttrList a;
  a.view("points", points).view("fill", fill).view("stroke", stroke).view("stroke-width", stroke_width);
  if (opacity) a.view("opacity", *opacity);
  if (dash) a.view("stroke-dasharray", *dash);
  b.self_closing("polygon", a);
}

std::string format_polygon_points(const std::vector<Point>& points) {
  std::string out;
  for (const Point& p : points) {
    if (!out.empty()) out += ' ';
    append_pair(out, p.x, p.y);
  }
  return out;
}

void render_shape_inner(SvgBuilder& b, ShapeKind kind, std::string_view fill, std::string_view stroke,
                        const ResolvedStyle& style, bool sketch, double x, double y, double w, double h) {
  Paint p{
      .fill = fill,
      .stroke = stroke,
      .sw = num(style.stroke_width.value_or(2)),
      .opacity = style.opacity ? std::optional(num(*style.opacity)) : std::nullopt,
      .dash = style.stroke_dash ? std::optional(dash_text(*style.stroke_dash)) : std::nullopt,
  };
  if (sketch) {
    draw_sketch(b, kind, p, style, x, y, w, h);
  } else {
    draw_normal(b, kind, p, style, x, y, w, h);
  }
}

ShapePlaces shape_places(ShapeKind kind, bool sketch, double x, double y, double w, double h, double label_height) {
  ShapePlaces at{x, y, w, h, x + w * 0.5, y + h * 0.5};
  // Text draws no shape: its label stands on the background, in either style.
  if (kind == ShapeKind::Text) at.label_on_fill = false;
  if (sketch) return at;  // drawn as a rough box, the label inside it
  if (kind == ShapeKind::Person) {
    at.h = std::max(h - label_height - kFigureGap, h * kLeastFigure);
    at.w = std::min(w, at.h * kFigureWidth);  // a figure in proportion, centred over its label
    at.x = x + (w - at.w) * 0.5;
    at.label_y = y + h - label_height * 0.5;
    at.label_on_fill = false;
  } else if (kind == ShapeKind::Cylinder) {
    at.label_y = y + h * 0.6;  // in the body, below the lid (an ellipse a fifth of the height deep)
  } else if (kind == ShapeKind::Queue) {
    at.label_x = x + (w - 2 * kQueueCap * w) * 0.5;  // between the left side and the right cap
  }
  return at;
}

double header_height(double h) { return std::max(std::min(h * (h * std::max(24 / h, 0.25)), 32.0), 24.0); }

std::vector<Point> drawn_outline(ShapeKind kind, bool sketch, double x, double y, double w, double h,
                                 double label_height, double label_width) {
  const double m = std::min(w, h);
  const auto ellipse = [&](double rx, double ry) {
    std::vector<Point> out;
    for (int i = 0; i < 48; ++i) {
      const double a = 2 * std::numbers::pi * i / 48;
      out.push_back({x + w * 0.5 + rx * std::cos(a), y + h * 0.5 + ry * std::sin(a)});
    }
    return out;
  };
  switch (kind.kind()) {
    case ShapeKind::Circle: return ellipse(m * 0.5, m * 0.5);
    case ShapeKind::Oval: return ellipse(w * 0.5, h * 0.5);
    case ShapeKind::Diamond: return diamond_points(x, y, w, h);
    case ShapeKind::Hexagon: return hexagon_points(x, y, w, h, w * (sketch ? 0.25 : 0.2));
    default: break;
  }
  if (sketch) return {};  // the other kinds are drawn as rough boxes
  switch (kind.kind()) {
    case ShapeKind::Cloud: {
      const std::vector<Point> c = cloud_points(x, y, w, h);
      std::vector<Point> out;
      for (std::size_t i = 1; i + 2 < c.size(); i += 3) {
        const Point a = c[i - 1], b1 = c[i], b2 = c[i + 1], e = c[i + 2];
        for (int k = 0; k < 12; ++k) {
          const double t = k / 12.0, u = 1 - t;
          out.push_back({u * u * u * a.x + 3 * u * u * t * b1.x + 3 * u * t * t * b2.x + t * t * t * e.x,
                         u * u * u * a.y + 3 * u * u * t * b1.y + 3 * u * t * t * b2.y + t * t * t * e.y});
        }
      }
      return out;
    }
    case ShapeKind::Person: {
      // Around the figure (the head, the hands and the feet) and the label under it.
      const ShapePlaces at = shape_places(kind, sketch, x, y, w, h, label_height);
      const double fm = std::min(at.w, at.h);
      const double r = fm * 0.15;
      const double cx = x + w * 0.5;
      const double top = ((y + r) + 4) + r;
      const double feet = y + at.h;
      const double hand = top + ((y + at.h * 0.9) - top) * 0.1;
      const double fx = at.x, fw = at.w;
      std::vector<Point> around{{fx + fw * 0.8, hand}, {fx + fw * 0.2, hand}, {fx + fw * 0.7, feet}, {fx + fw * 0.3, feet}};
      for (int k = 0; k < 16; ++k) {
        const double a = 2 * std::numbers::pi * k / 16;
        around.push_back({cx + r * std::cos(a), (y + r) + 4 + r * std::sin(a)});
      }
      if (feet < y + h - 0.5) {
        const double left = cx - label_width * 0.5, right = cx + label_width * 0.5;
        for (const double ly : {y + h - label_height, y + h}) {
          around.push_back({left, ly});
          around.push_back({right, ly});
        }
      }
      return convex_hull(std::move(around));
    }
    case ShapeKind::Queue: {
      // The left end's arc, then the right end's.
      const double a = w * kQueueCap;
      std::vector<Point> out;
      for (int k = 0; k <= 12; ++k) {
        const double t = std::numbers::pi * (0.5 + k / 12.0);  // from the bottom round the left to the top
        out.push_back({x + a + a * std::cos(t), y + h * 0.5 + h * 0.5 * std::sin(t)});
      }
      for (int k = 0; k <= 12; ++k) {
        const double t = std::numbers::pi * (-0.5 + k / 12.0);  // from the top round the right to the bottom
        out.push_back({(x + w - a) + a * std::cos(t), y + h * 0.5 + h * 0.5 * std::sin(t)});
      }
      return out;
    }
    case ShapeKind::StoredData: {
      // The left end's arc out to the box's side, the right end's in from it.
      const double a = w * 0.1;
      std::vector<Point> out;
      for (int k = 0; k <= 12; ++k) {
        const double t = std::numbers::pi * (1.5 - k / 12.0);  // from the top round the left to the bottom
        out.push_back({x + a + a * std::cos(t), y + h * 0.5 + h * 0.5 * std::sin(t)});
      }
      for (int k = 0; k <= 12; ++k) {
        const double t = std::numbers::pi * (0.5 + k / 12.0);  // from the bottom round the left to the top
        out.push_back({x + w + a * std::cos(t), y + h * 0.5 + h * 0.5 * std::sin(t)});
      }
      return out;
    }
    case ShapeKind::Cylinder: {
      // Over the top of the lid's ellipse, down the right side, under the base's, up the left side.
      const double r = h * 0.1;
      std::vector<Point> out;
      for (int k = 0; k <= 24; ++k) {
        const double t = std::numbers::pi * (1 + k / 24.0);
        out.push_back({x + w * 0.5 + w * 0.5 * std::cos(t), y + r + r * std::sin(t)});
      }
      for (int k = 0; k <= 24; ++k) {
        const double t = std::numbers::pi * (k / 24.0);
        out.push_back({x + w * 0.5 + w * 0.5 * std::cos(t), (y + h - r) + r * std::sin(t)});
      }
      return out;
    }
    case ShapeKind::Package: {
      const double t = h * 0.12;
      return {{x, y}, {x + w * 0.4, y}, {x + w * 0.4, y + t}, {x + w, y + t}, {x + w, y + h}, {x, y + h}};
    }
    case ShapeKind::Parallelogram: return {{x + w * 0.15, y}, {x + w, y}, {(x + w) - w * 0.15, y + h}, {x, y + h}};
    case ShapeKind::Step:
      return {{x, y}, {(x + w) - w * 0.15, y}, {x + w, y + h * 0.5}, {(x + w) - w * 0.15, y + h}, {x, y + h}, {x + w * 0.15, y + h * 0.5}};
    case ShapeKind::Callout: {
      const double b = y + (h - 10), t = x + w * 0.3;
      return {{x, y}, {x + w, y}, {x + w, b}, {t + 6, b}, {t, y + h}, {t - 6, b}, {x, b}};
    }
    default: return {};
  }
}

}  // namespace orvex_diagrams_renderer
