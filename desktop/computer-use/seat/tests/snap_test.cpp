#include "desktop/computer-use/seat/snap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "libs/testing/json.h"

namespace {

using namespace orvex_computer_use::seat;
using orvex_native_views::snapshot::SnapshotFormat;

TEST(SeatSnapshotScale, TheLongEdgeIsCappedAndTheRequestClamped) {
  struct Case {
    double w, h, dpr;
    std::optional<double> requested;
    double scale;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {1280, 800, 2, std::nullopt, 0.6125},  // 2560 device px on the long edge
      {1280, 800, 2, 0.5, 0.30625},
      {800, 600, 1, std::nullopt, 1},
      {800, 600, 1, 2, 1},
      {800, 600, 1, 0.01, 0.05},
      {800, 600, 1, nan, 1},
      {4000, 100, 0.25, std::nullopt, 1568.0 / 2000},  // a ratio below 0.5 counts as 0.5
      {800, 1000000, 1, std::nullopt, 0.05},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(snap::capped_scale(c.requested, c.w, c.h, c.dpr), c.scale) << c.w << "x" << c.h << "@" << c.dpr;
  }
}

TEST(SeatSnapshotFormat, JpegByDefaultPngOnRequestNothingElse) {
  EXPECT_EQ(snap::format_of(orvex_testing::json("{}")).value(), (snap::Format{SnapshotFormat::Jpeg, 0.4}));
  EXPECT_EQ(snap::format_of(orvex_testing::json(R"({"format":"jpeg"})")).value(), (snap::Format{SnapshotFormat::Jpeg, 0.4}));
  EXPECT_EQ(snap::format_of(orvex_testing::json(R"({"format":"png"})")).value().format, SnapshotFormat::Png);
  EXPECT_EQ(snap::format_of(orvex_testing::json(R"({"format":"PNG"})")).error().message,
            R"(format "PNG" is not "jpeg" (the default) or "png")");
  EXPECT_EQ(snap::format_of(orvex_testing::json(R"({"format":5})")).error(),
            orvex_wm_types::error::ApiError("invalid_args", R"(format "" is not "jpeg" (the default) or "png")"));
}

TEST(SeatSnapshotMetrics, ReadFromThePageOrItsWrappedValue) {
  const auto wrapped = snap::Metrics::parse(
      orvex_testing::json(R"({"value":{"w":1280,"h":800,"dpr":2,"url":"http://a.test/","title":"A"}})"));
  EXPECT_EQ(wrapped, (snap::Metrics{"http://a.test/", "A", 1280, 800, 2}));
  EXPECT_EQ(snap::Metrics::parse(orvex_testing::json(R"({"w":10,"h":20,"dpr":"x","url":7})")),
            (snap::Metrics{"", "", 10, 20, 1}));
  EXPECT_FALSE(snap::Metrics::parse(orvex_testing::json(R"({"w":10})")));
  EXPECT_FALSE(snap::Metrics::parse(orvex_testing::json(R"({"value":{"w":"10","h":20}})")));
}

}  // namespace
