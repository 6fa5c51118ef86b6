#include "desktop/native-views/zorder.h"

#include <gtest/gtest.h>

#include "libs/platform/json/write.h"

namespace {

namespace zo = orvex_native_views::zorder;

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

}  // namespace
