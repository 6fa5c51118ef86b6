#include "libs/diagrams/renderer/sketch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <regex>

#include "libs/testing/programs.h"

namespace orvex_diagrams_renderer {
namespace {

// The generator's state after `draws` steps from `seed`.
std::uint64_t advanced(std::uint64_t seed, int draws) {
  for (int i = 0; i < draws; ++i) seed = (seed * 48271) % 2147483647;
  return seed;
}

std::string one_decimal(double v) {
  std::string out;
  append_sketch_number(out, v);
  return out;
}

// "M" point " C" three points, as many times as there are strokes.
const std::regex kStroke(R"(M-?\d+\.\d,-?\d+\.\d C-?\d+\.\d,-?\d+\.\d -?\d+\.\d,-?\d+\.\d -?\d+\.\d,-?\d+\.\d)");

TEST(SketchLine, StrokesAndDraws) {
  SketchRenderer line(12345, 1.5);
  const std::string d = line.sketch_line(10, 20, 300, 40);
  const std::size_t second = d.find('M', 1);
  ASSERT_NE(second, std::string::npos) << d;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d[second - 1]))) << d;  // back to back, no separator
  EXPECT_TRUE(std::regex_match(d.substr(0, second), kStroke)) << d;
  EXPECT_TRUE(std::regex_match(d.substr(second), kStroke)) << d;
  EXPECT_EQ(line.seed, advanced(12345, 22));

  SketchRenderer single(12345, 1.5);
  single.single_stroke = true;
  const std::string one = single.sketch_line(10, 20, 300, 40);
  EXPECT_TRUE(std::regex_match(one, kStroke)) << one;
  EXPECT_EQ(one, d.substr(0, second));  // the first stroke is the same
  EXPECT_EQ(single.seed, advanced(12345, 11));

  SketchRenderer kept(12345, 1.5);
  kept.preserve_vertices = true;
  const std::string exact = kept.sketch_line(10, 20, 300, 40);
  EXPECT_TRUE(exact.starts_with("M10.0,20.0 C")) << exact;
  EXPECT_TRUE(exact.ends_with(" 300.0,40.0")) << exact;
  EXPECT_NE(exact.find("300.0,40.0M10.0,20.0 C"), std::string::npos) << exact;
  EXPECT_EQ(kept.seed, advanced(12345, 14));

  SketchRenderer again(12345, 1.5);
  EXPECT_EQ(again.sketch_line(10, 20, 300, 40), d);
}

// A line shorter than 30 jitters by a tenth of its length instead of 3: here the start point's x,
// with the gain 1 and roughness 1, is 2 × 1 × r − 1 for the fourth draw r.
TEST(SketchLine, ShortLineUsesATenth) {
  SketchRenderer line(777, 1);
  line.single_stroke = true;
  const std::string d = line.sketch_line(0, 0, 10, 0);
  const std::uint64_t fourth = advanced(777, 4);
  const double r = static_cast<double>(fourth) / 2147483648.0;
  EXPECT_TRUE(d.starts_with("M" + one_decimal(2 * 1 * r - 1) + ",")) << d;
  // With the offset 3 the start could lie 3 away; with 1 it stays within 1.
  const double x = std::stod(d.substr(1));
  EXPECT_LE(std::abs(x), 1.0);
}

TEST(SketchShapes, DegenerateInputs) {
  SketchRenderer r(5, 1.5);
  EXPECT_EQ(r.sketch_arrowhead(10, 10, 10, 10), "");
  EXPECT_EQ(r.hachure_polygon({{0, 0}, {10, 10}}), "");
  EXPECT_EQ(r.sketch_continuous_closed({{3, 4}}, 1, 3), "");
  EXPECT_EQ(r.sketch_polyline({{3, 4}}), "");
  EXPECT_EQ(r.seed, 5u);  // nothing was drawn

  SketchRenderer zero(0, 1.5);
  EXPECT_EQ(zero.next(), 0.0);
  EXPECT_FALSE(zero.sketch_line(0, 0, 100, 0).empty());
  EXPECT_EQ(zero.seed, 0u);

  // Two barbs, each a double stroke; hatching inside a square gives strokes of its own.
  SketchRenderer head(9, 1.5);
  EXPECT_EQ(std::ranges::count(head.sketch_arrowhead(100, 0, 0, 0), 'M'), 4);
  SketchRenderer hatch(9, 1.5);
  EXPECT_GT(std::ranges::count(hatch.hachure_polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), 'M'), 4);
  SketchRenderer round(9, 1.5);
  EXPECT_GT(std::ranges::count(round.hachure_ellipse(50, 50, 40, 20), 'M'), 4);
}

TEST(SketchSeed, FromCoordinates) {
  EXPECT_EQ(sketch_seed(1, 100.9), 101u);
  EXPECT_EQ(sketch_seed(1, -5), 1u);
  EXPECT_EQ(sketch_seed(1, std::nan("")), 1u);
  EXPECT_EQ(sketch_seed(42, 1e30), 1u);  // adding would overflow
  EXPECT_EQ(sketch_seed(77, 3), 80u);
}

// One decimal from the exact binary value, ties to even, "-0.0" for small negatives, compared
// with python3's "%.1f" over a table of values made here.
TEST(SketchNumbers, OneDecimalAsPythonWritesIt) {
  EXPECT_EQ(one_decimal(0.25), "0.2");
  EXPECT_EQ(one_decimal(0.35), "0.3");
  EXPECT_EQ(one_decimal(-0.04), "-0.0");
  EXPECT_EQ(one_decimal(12), "12.0");
  std::vector<double> values;
  std::uint64_t state = 99;
  for (int i = 0; i < 3000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    switch (i % 4) {
      case 0: values.push_back((unit - 0.5) * 2000); break;
      case 1: values.push_back(std::round((unit - 0.5) * 4000) / 20 + 0.05); break;  // near ties
      case 2: values.push_back((unit - 0.5) * 0.2); break;                           // around zero
      default: values.push_back((unit - 0.5) * 1e7); break;
    }
  }
  std::string input;
  for (double v : values) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g\n", v);
    input += buf;
  }
  const auto lines = orvex_testing::script_lines(
      "python3 -c", "import sys\nfor l in open(sys.argv[1]): print('%.1f' % float(l))", input);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(one_decimal(values[i]), (*lines)[i]) << values[i];
}

}  // namespace
}  // namespace orvex_diagrams_renderer
