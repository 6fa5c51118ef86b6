#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/telemetry/glow.h"
#include "desktop/telemetry/stacking.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"

namespace orvex_telemetry::perf {
namespace {

using namespace std::chrono_literals;
using Index = std::optional<std::uint64_t>;

std::string text(const orvex_json::Value& v) { return orvex_json::to_string(v); }

TEST(Stacking, ViolationsOfNeighboursThenOfTheFixedPairs) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    std::vector<Index> positions;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"in order", {"wm-effects", "wm-cursor", "wm-pill", "wm-permission"}, {1, 2, 3, 4}, {}},
      {"the pill under the effects", {"wm-effects", "wm-pill"}, {5, 3},
       {"wm-pill under wm-effects", "wm-effects above wm-pill"}},
      {"the cursor placed last but lowest",
       {"wm-permission", "wm-content-1", "wm-content-2", "wm-cursor"}, {1, 2, 3, 0},
       {"wm-cursor under wm-content-2"}},  // the permission layer stays above the cursor
      {"the permission layer placed lower than the cursor, planes between in order",
       {"wm-content-1", "wm-permission", "wm-content-2", "wm-cursor"}, {0, 1, 2, 3}, {"wm-cursor above wm-permission"}},
      {"a plane without a position is skipped", {"wm-textbar", "wm-gone", "wm-effects"}, {2, std::nullopt, 1},
       {"wm-effects under wm-textbar"}},
      {"five labels and three positions", {"a", "b", "c", "wm-effects", "wm-pill"}, {0, 1, 2}, {}},
      {"equal positions", {"wm-effects", "wm-palette"}, {4, 4}, {}},
      {"an empty restack", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stacking::violations(c.labels, c.positions), c.want);
  }
}

TEST(Stacking, ChecksAreCountedAndTheLatestBadOneKept) {
  orvex_testing::captured_log().take();
  EXPECT_EQ(text(stacking::report()),
            R"({"count":0,"checks":0,"restacksWithViolations":0,"latestClean":true,"last":null})");
  EXPECT_EQ(stacking::check({"wm-effects", "wm-palette"}, {1, 2}), 0u);
  EXPECT_EQ(text(stacking::report()),
            R"({"count":0,"checks":1,"restacksWithViolations":0,"latestClean":true,"last":null})");
  EXPECT_EQ(stacking::check({"wm-effects", "wm-pill"}, {5, 3}), 2u);
  const auto warned = orvex_testing::take_warnings();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], "orvex_telemetry::perf::stacking: stacking: 2 plane(s) out of order after a restack");
  EXPECT_EQ(stacking::check({"wm-effects", "wm-pill"}, {1, 3}), 0u);
  const orvex_json::Value report = stacking::report();
  EXPECT_EQ(report.find("count")->to_u64(), 2u);
  EXPECT_EQ(report.find("checks")->to_u64(), 3u);
  EXPECT_EQ(report.find("restacksWithViolations")->to_u64(), 1u);
  EXPECT_EQ(*report.find("latestClean"), orvex_json::Value(true));
  EXPECT_EQ(text(*report.find("last")->find("violations")), R"(["wm-pill under wm-effects","wm-effects above wm-pill"])");
}

TEST(Glow, TenthsOfAPoint) {
  struct Case {
    double distance;
    std::uint64_t tenths;
  };
  const Case cases[] = {{0.04, 0}, {0.05, 1}, {-0.25, 3}, {12.34, 123}, {1e12, 1'000'000'000},
                        {std::numeric_limits<double>::infinity(), 9'223'372'036'854'775'807u},
                        {std::numeric_limits<double>::quiet_NaN(), 9'223'372'036'854'775'807u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(glow::tenths(c.distance), c.tenths);
  }
}

TEST(Glow, HoldsTheLatestPlacementsAndTheWorstOfAll) {
  EXPECT_EQ(text(glow::report()),
            R"({"native":true,"placements":0,"n":0,"lagUs":{"p50":0,"p95":0,"max":0},)"
            R"("distPx":{"p50":0.0,"p95":0.0,"max":0.0}})");
  glow::record(9ms, 2.0);  // the worst of all, dropped from the held ones by the 1,025th
  for (int i = 1; i <= 1024; ++i) glow::record(std::chrono::microseconds(i), 0.1);
  EXPECT_EQ(text(glow::report()),
            R"({"native":true,"placements":1025,"n":1024,"lagUs":{"p50":512,"p95":973,"max":9000},)"
            R"("distPx":{"p50":0.1,"p95":0.1,"max":2.0}})");
}

}  // namespace
}  // namespace orvex_telemetry::perf
