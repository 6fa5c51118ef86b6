#include "desktop/native-views/zorder.h"

#include <gtest/gtest.h>

#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"

namespace {

namespace zo = orvex_native_views::zorder;
using Index = std::optional<std::uint64_t>;

TEST(NativeViewJson, SixKeysInOrderAndVisibleNullWithoutAMask) {
  zo::NativeView view;
  view.label = "wm-content-7";
  view.hit = {10, 20, 300.5, 400};
  view.drawn = {20, 15, 300.5, 400};
  view.hidden = true;
  view.order = 3;
  EXPECT_EQ(orvex_json::to_string(zo::to_json(view)),
            R"({"label":"wm-content-7","hit":[10.0,20.0,300.5,400.0],"drawn":[20.0,15.0,300.5,400.0],"visible":null,)"
            R"("hidden":true,"order":3})");
  view.visible = orvex_native_views::Rect{0, 0, 50, 60};
  view.hidden = false;
  EXPECT_EQ(orvex_json::to_string(zo::to_json(view)),
            R"({"label":"wm-content-7","hit":[10.0,20.0,300.5,400.0],"drawn":[20.0,15.0,300.5,400.0],"visible":[0.0,0.0,50.0,60.0],)"
            R"("hidden":false,"order":3})");
}

TEST(StackingCheck, FixedPairsOutOfOrderAreViolations) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    std::vector<Index> indices;
    std::vector<zo::StackingViolation> want;
  };
  const Case cases[] = {
      {"in order", {"wm-effects", "wm-cursor", "wm-pill", "wm-permission"}, {1, 2, 3, 4}, {}},
      {"effects after the pill",
       {"wm-pill", "wm-effects"},
       {5, 6},
       {{"wm-pill", "wm-effects", 5, 6}}},
      {"permission under both overlays",
       {"wm-permission", "wm-effects", "wm-cursor"},
       {0, 1, 2},
       {{"wm-permission", "wm-effects", 0, 1}, {"wm-permission", "wm-cursor", 0, 2}}},
      {"a view that is gone is not checked", {"wm-textbar", "wm-effects"}, {std::nullopt, 2}, {}},
      {"a pair with one view missing from the list", {"wm-palette", "wm-content-1"}, {0, 1}, {}},
      {"the cursor above the pill is no pair", {"wm-pill", "wm-cursor"}, {0, 1}, {}},
      {"an empty restack", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(zo::violations_of(c.labels, c.indices), c.want) << c.name;
}

TEST(StackingCheck, KeepsTheLatestViolationsAndWarnsOfThem) {
  auto& log = orvex_testing::captured_log();
  log.take();
  zo::StackingCheck check;
  EXPECT_TRUE(check.latest().empty());

  check.check({"wm-palette", "wm-effects"}, {3, 4});
  const std::vector<zo::StackingViolation> want = {{"wm-palette", "wm-effects", 3, 4}};
  EXPECT_EQ(check.latest(), want);
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
  EXPECT_EQ(lines[0].text, "restack: 1 view(s) out of their fixed order: wm-palette (3) below wm-effects (4)");

  check.check({"wm-effects", "wm-palette"}, {3, 4});
  EXPECT_TRUE(check.latest().empty());
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
