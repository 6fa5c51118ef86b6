// The hand-drawn style: rough, slightly bowed double strokes as SVG path data. All randomness
// comes from a small generator seeded by the caller from coordinates, so one diagram always gives
// one drawing. One renderer serves one element; the order of calls on it matters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/diagrams/layout/layout.h"

namespace orvex_diagrams_renderer {

using orvex_diagrams_layout::Point;

// 1 below 200, 0.4 above 500, falling linearly in between: long strokes wobble relatively less.
double sketch_gain(double v);
// One decimal, rounded from the exact value with ties to even, "-0.0" for negatives rounding to 0.
void append_sketch_number(std::string& out, double v);

class SketchRenderer {
 public:
  SketchRenderer(std::uint64_t seed_value, double roughness_value) : seed(seed_value), roughness(roughness_value) {}

  // The next draw, in [0, 1).
  double next();

  std::string sketch_line(double x1, double y1, double x2, double y2);
  std::string sketch_polyline(const std::vector<Point>& points);
  std::string sketch_arrowhead(double tip_x, double tip_y, double from_x, double from_y);
  std::string sketch_continuous_closed(const std::vector<Point>& points, double gain, double offset);
  std::string sketch_ellipse(double cx, double cy, double rx, double ry);
  std::string sketch_rounded_rect(double x, double y, double w, double h, double radius);
  std::string hachure_polygon(const std::vector<Point>& points);
  std::string hachure_ellipse(double cx, double cy, double rx, double ry);

  std::uint64_t seed;
  double roughness;
  double bowing = 1.5;
  double max_offset = 3;
  double curve_fitting = 0.95;
  std::uint64_t curve_steps = 18;
  double hachure_angle = -41;
  double hachure_gap = 8;
  double fill_weight = 1;
  bool single_stroke = false;
  bool preserve_vertices = false;

 private:
  // `sketch_line` appended to `out`.
  void line_into(std::string& out, double x1, double y1, double x2, double y2);
  void stroke(std::string& out, double x1, double y1, double x2, double y2, bool overlay);
  // The advance from one hatch line to the next.
  double hatch_step();
};

// 1 + the coordinates' sum truncated (negative and NaN give 0); 1 where adding 1 would overflow.
std::uint64_t sketch_seed(std::uint64_t base, double sum);

}  // namespace orvex_diagrams_renderer
