#include "desktop/native-views/overlays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/native-views/testing/fake_native_views.h"

namespace {

using orvex_native_views::Rect;

TEST(Overlays, BothAreAddedOverTheWindowAndLetClicksThrough) {
  orvex_testing::FakeNativeViews views;
  std::vector<std::string> errors;
  orvex_native_views::overlays::add(views, 1280, 800, [&](std::string_view line) { errors.emplace_back(line); });

  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(views.order(), (std::vector<std::string>{"wm-effects", "wm-cursor"}));
  struct Want {
    const char* label;
    const char* url;
  };
  for (const Want& w : {Want{"wm-effects", "wm://ui/index.html?mode=effects"},
                        Want{"wm-cursor", "wm://ui/index.html?mode=cursor"}}) {
    auto view = views.view(w.label);
    ASSERT_TRUE(view) << w.label;
    EXPECT_EQ(view->url, w.url);
    EXPECT_EQ(view->frame, (Rect{0, 0, 1280, 800}));
    EXPECT_TRUE(view->spec.transparent);
    EXPECT_FALSE(view->spec.store_key);
    EXPECT_TRUE(view->click_through) << w.label;
  }
}

TEST(Overlays, OneThatCannotBeAddedIsReportedAndTheOtherStillTried) {
  struct Case {
    std::vector<std::string> failing;
    std::vector<std::string> lines;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {{"wm-effects"},
       {"[orvex-desktop] wm-effects overlay unavailable, no message lights and effects: no window\n"},
       {"wm-cursor"}},
      {{"wm-cursor"},
       {"[orvex-desktop] wm-cursor overlay unavailable, no light-mode cursor marker: no window\n"},
       {"wm-effects"}},
      {{"wm-effects", "wm-cursor"},
       {"[orvex-desktop] wm-effects overlay unavailable, no message lights and effects: no window\n",
        "[orvex-desktop] wm-cursor overlay unavailable, no light-mode cursor marker: no window\n"},
       {}},
  };
  for (const Case& c : cases) {
    orvex_testing::FakeNativeViews views;
    for (const std::string& label : c.failing) views.fail_add_child(label, "no window");
    std::vector<std::string> lines;
    orvex_native_views::overlays::add(views, 800, 600, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(views.order(), c.added);
    for (const std::string& label : c.added) EXPECT_TRUE(views.view(label)->click_through) << label;
    for (const std::string& call : views.calls()) {
      for (const std::string& label : c.failing) EXPECT_NE(call, "make_click_through " + label);
    }
  }
}

}  // namespace
