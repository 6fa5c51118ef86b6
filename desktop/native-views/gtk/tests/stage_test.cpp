// The stage as the person sees and uses it: what the window shows after restacks, translations,
// clips, rounded corners and page shapes, which view real clicks and keys reach, and what the
// probes answer about it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/hit_shape.h"
#include "desktop/telemetry/stacking.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"

namespace orvex_native_views::gtk {
namespace {

using testing_support::kBlue;
using testing_support::kGreen;
using testing_support::kRed;
using testing_support::kWhite;
using testing_support::Rgb;

class StageDrawing : public testing_support::StageTest {};

// Three overlapping pages; the overlap of all three is at (250, 250).
TEST_F(StageDrawing, RestackPutsTheLastListedViewOnTopAndUnlistedViewsBelow) {
  add_colour("a", kRed, Rect{100, 100, 200, 200});
  add_colour("b", kGreen, Rect{200, 200, 200, 200});
  add_colour("c", kBlue, Rect{150, 150, 200, 200});
  EXPECT_TRUE(shows(250, 250, kBlue));  // new views go on top

  struct Case {
    std::vector<std::string> order;
    Rgb top;
  };
  const Case cases[] = {
      {{"c", "b", "a"}, kRed},
      {{"a", "c", "b"}, kGreen},
      {{"a", "b", "c"}, kBlue},
      // Only two listed: the unlisted one ends below both.
      {{"c", "a"}, kRed},
      // Unknown labels are skipped.
      {{"a", "nothing-here", "b"}, kGreen},
  };
  for (const Case& c : cases) {
    views_->restack(c.order);
    EXPECT_TRUE(shows(250, 250, c.top)) << ::testing::PrintToString(c.order);
  }
  // After the last restack: b on top, then a, then c at the bottom.
  const std::vector<NativeView> probed = run(views_->native_views({"a", "b", "c"}));
  ASSERT_EQ(probed.size(), 3u);
  EXPECT_EQ(probed[0].label, "c");
  EXPECT_EQ(probed[1].label, "a");
  EXPECT_EQ(probed[2].label, "b");
}

// After every restack the fixed order of the overlays is checked on the stage's real order.
TEST_F(StageDrawing, RestackChecksTheOverlaysFixedOrder) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  add_colour("wm-effects", kRed, Rect{0, 0, 100, 100});
  add_colour("wm-pill", kBlue, Rect{0, 0, 100, 100});
  struct Case {
    std::vector<std::string> order;
    std::uint64_t violations;
  };
  const Case cases[] = {
      // Placed in that order, so the planes are in order: only the fixed pair is broken.
      {{"wm-pill", "wm-effects"}, 1},
      {{"wm-effects", "wm-pill"}, 0},
      {{"wm-effects", "nothing-here", "wm-pill"}, 0},
  };
  for (const Case& c : cases) {
    log.take();
    const auto count_of = [] {
      return orvex_telemetry::perf::stacking::report().find("count")->to_u64().value_or(0);
    };
    const std::uint64_t before = count_of();
    views_->restack(c.order);
    // The step that raises also checks; the probe after it runs once it is done.
    run(views_->native_views({"wm-pill"}));
    bool warned = false;
    for (const orvex_testing::CapturedLine& line : log.take()) {
      warned = warned || (line.target == "orvex_telemetry::perf::stacking" &&
                          line.text.find("out of order after a restack") != std::string::npos);
    }
    EXPECT_EQ(warned, c.violations > 0) << ::testing::PrintToString(c.order);
    EXPECT_EQ(count_of() - before, c.violations) << ::testing::PrintToString(c.order);
    EXPECT_EQ(*orvex_telemetry::perf::stacking::report().find("latestClean"), orvex_json::Value(c.violations == 0));
  }
  EXPECT_EQ(orvex_json::to_string(*orvex_telemetry::perf::stacking::report().find("last")->find("violations")),
            R"(["wm-effects above wm-pill"])");
}

TEST_F(StageDrawing, TranslationClipCornersAndHiddenViewsChangeOnlyTheDrawing) {
  add_colour("under", kRed, Rect{0, 0, 800, 600});
  add_colour("page", kBlue, Rect{100, 100, 200, 200});

  // Translated by (40, 20): drawn 40 right and 20 up.
  views_->translate_layer("page", 40, 20);
  EXPECT_TRUE(shows(110, 250, kRed));   // the page's old left edge
  EXPECT_TRUE(shows(335, 85, kBlue));   // past its old right edge and above its old top
  EXPECT_TRUE(shows(200, 295, kRed));   // its old bottom rows are left
  views_->translate_layer("page", 0, 0);
  EXPECT_TRUE(shows(110, 250, kBlue));

  // Clipped to the view's right half, in the view's own points.
  views_->clip_to_canvas("page", Rect{100, 0, 100, 200});
  EXPECT_TRUE(shows(150, 200, kRed));
  EXPECT_TRUE(shows(250, 200, kBlue));
  // A second clip replaces the first.
  views_->clip_to_canvas("page", Rect{0, 0, 100, 200});
  EXPECT_TRUE(shows(150, 200, kBlue));
  EXPECT_TRUE(shows(250, 200, kRed));
  views_->clip_to_canvas("page", std::nullopt);
  EXPECT_TRUE(shows(250, 200, kBlue));

  // Rounded bottom corners: the bottom-left corner shows what lies below, the top-left does not.
  views_->round_content("page", 40);
  EXPECT_TRUE(shows(102, 297, kRed));
  EXPECT_TRUE(shows(102, 102, kBlue));
  views_->round_content("page", 0);
  EXPECT_TRUE(shows(102, 297, kBlue));

  views_->set_hidden("page", true);
  EXPECT_TRUE(shows(200, 200, kRed));
  views_->set_hidden("page", false);
  EXPECT_TRUE(shows(200, 200, kBlue));

  // A new frame moves and resizes the page.
  views_->set_frame("page", Rect{400, 100, 300, 100});
  EXPECT_TRUE(shows(200, 150, kRed));
  EXPECT_TRUE(shows(690, 150, kBlue));
  EXPECT_TRUE(shows(450, 250, kRed));
}

TEST_F(StageDrawing, PageShapesCutHolesFadeAndHide) {
  add_colour("under", kWhite, Rect{0, 0, 800, 600});
  add_colour("page", kBlue, Rect{100, 100, 400, 400});

  // A body inset by 20 with one pill-shaped hole.
  PageShape shape;
  shape.body = Rect{20, 20, 360, 360};
  shape.holes = {Rect{100, 100, 200, 60}, Rect{0, 0, 0, 50}};
  shape.radius = 10;
  views_->shape_page("page", shape);
  EXPECT_TRUE(shows(110, 110, kWhite));  // outside the body
  EXPECT_TRUE(shows(300, 230, kWhite));  // inside the hole
  EXPECT_TRUE(shows(300, 300, kBlue));   // the body
  EXPECT_TRUE(shows(203, 203, kBlue));   // the hole's rounded end leaves its corner to the body

  // A fade over the body's top: nearly nothing shows at its top edge, all of it below the band,
  // and nothing above the band.
  shape.holes.clear();
  shape.fade = Rect{0, 100, 400, 100};
  views_->shape_page("page", shape);
  EXPECT_TRUE(shows(300, 160, kWhite));                        // above the band
  EXPECT_TRUE(shows(300, 201, Rgb{247, 247, 255}, 6));         // its top edge: alpha 0.03
  EXPECT_TRUE(shows(300, 255, Rgb{199, 199, 255}, 12));        // 55%: alpha 0.22
  EXPECT_TRUE(shows(300, 350, kBlue));                         // below the band

  // An empty body hides the whole page; no body shows all of it.
  views_->shape_page("page", PageShape{Rect{0, 0, 0, 100}, {}, std::nullopt, 0});
  EXPECT_TRUE(shows(300, 350, kWhite));
  views_->shape_page("page", PageShape{});
  EXPECT_TRUE(shows(110, 110, kBlue));
}

class StageInput : public testing_support::StageTest {};

// Which page a real click reaches, and where in it.
TEST_F(StageInput, ClicksReachTheViewDrawnUnderThePointer) {
  add_colour("below", kRed, Rect{0, 0, 800, 600});
  add_colour("page", kBlue, Rect{100, 100, 300, 300});
  add_colour("overlay", kGreen, Rect{0, 0, 800, 600});
  views_->make_click_through("overlay");
  views_->set_hidden("overlay", true);

  struct Case {
    std::string name;
    std::function<void()> arrange;
    int x;
    int y;
    std::string title_label;
    std::string expected;
  };
  const Case cases[] = {
      {"plain click", [] {}, 150, 160, "page", "page click 50,60"},
      {"through a click-through overlay",
       [&] { views_->set_hidden("overlay", false); }, 160, 170, "page", "page click 60,70"},
      {"into a hole of the hit shape goes below",
       [&] {
         views_->set_hit_shape("page", HitShape{Rect{0, 0, 300, 150}, {Rect{50, 50, 100, 50}}});
       },
       200, 170, "below", "below click 200,170"},
      {"below the hit shape's body goes below", [] {}, 150, 350, "below", "below click 150,350"},
      {"beside the hole the page takes it", [] {}, 120, 120, "page", "page click 20,20"},
      {"a shifted page takes the click where it is drawn",
       [&] {
         views_->set_hit_shape("page", std::nullopt);
         views_->translate_layer("page", 40, 20);
         views_->set_draw_offset("page", 40, 20);
       },
       150, 90, "page", "page click 10,10"},
      {"the shifted page's old place goes below", [] {}, 110, 390, "below", "below click 110,390"},
  };
  for (const Case& c : cases) {
    c.arrange();
    pump();
    click(c.x, c.y);
    EXPECT_TRUE(until([&] { return title(c.title_label) == c.expected; }))
        << c.name << ": " << title(c.title_label);
  }
}

// Only the view under the pointer hears it move: covered views and click-through overlays do not,
// so a page nobody sees cannot react to the pointer (nor set the cursor for it).
TEST_F(StageInput, PointerMovesReachOnlyTheViewUnderThePointer) {
  add_colour("bottom", kRed, Rect{0, 0, 800, 600}, true);
  add_colour("top", kBlue, Rect{100, 100, 300, 300}, true);
  add_colour("overlay", kGreen, Rect{0, 0, 800, 600}, true);
  views_->make_click_through("overlay");
  pump();

  move_pointer(200, 200);
  EXPECT_TRUE(until([&] { return title("top") == "top move 100,100"; })) << title("top");
  move_pointer(50, 50);
  EXPECT_TRUE(until([&] { return title("bottom") == "bottom move 50,50"; })) << title("bottom");
  move_pointer(250, 250);
  EXPECT_TRUE(until([&] { return title("top") == "top move 150,150"; })) << title("top");
  EXPECT_EQ(title("bottom"), "bottom move 50,50");
  EXPECT_EQ(title("overlay"), "overlay ready");
}

// The cursor trace's variable is there before the toolkit starts, whose threads read the
// environment: the test changes its value, and a variable added while they read could move the
// environment away under them. "true" traces nothing, as no variable does.
class StageCursorTrace : public StageInput {
 protected:
  orvex_testing::SetEnv env_{{{"ORVEX_TRACE_CURSOR", "true"}}};
};

// With ORVEX_TRACE_CURSOR exactly "1" the cursor changes pages make are logged, each with its kind
// and a stack; any other value traces nothing.
TEST_F(StageCursorTrace, CursorChangesAreTracedOnlyWhenAsked) {
  // A page with a link-like block on its left half and the default cursor elsewhere, and a page of
  // crosshairs.
  write_page("cross.html",
             "<!doctype html><html><head><title>cross ready</title><style>html,body{margin:0;height:100%;"
             "cursor:crosshair}</style></head><body></body></html>");
  write_page("link.html",
             "<!doctype html><html><head><title>link ready</title><style>html,body{margin:0;height:100%}"
             "div{width:50%;height:100%;cursor:pointer}</style></head><body><div></div></body></html>");
  ASSERT_TRUE(views_->add_child(spec("cross", "wm://ui/cross.html", Rect{0, 0, 200, 600})).has_value());
  ASSERT_TRUE(views_->add_child(spec("link", "wm://ui/link.html", Rect{200, 0, 400, 600})).has_value());
  ASSERT_TRUE(until([&] { return title("cross") == "cross ready" && title("link") == "link ready"; }));
  const auto has_cursor = [&](std::string_view label) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(views_->view_for(label)));
    return window != nullptr && gdk_window_get_cursor(window) != nullptr;
  };
  auto& log = orvex_testing::captured_log();
  const auto traced = [&](const std::vector<orvex_testing::CapturedLine>& lines, std::string_view kind) {
    return std::any_of(lines.begin(), lines.end(), [&](const orvex_testing::CapturedLine& line) {
      return line.target == "orvex_native_views::cursor_overlay" && line.text.starts_with("cursor-trace #") &&
             line.text.find(" " + std::string(kind) + ": ") != std::string::npos &&
             line.text.find(" | ") != std::string::npos;
    });
  };
  ::setenv("ORVEX_TRACE_CURSOR", "true", 1);
  views_->trace_cursor_sets();
  log.take();
  move_pointer(100, 300);
  ASSERT_TRUE(until([&] { return has_cursor("cross"); })) << "the page never set its cursor";
  EXPECT_FALSE(traced(log.take(), "other"));

  ::setenv("ORVEX_TRACE_CURSOR", "1", 1);
  views_->trace_cursor_sets();
  std::vector<orvex_testing::CapturedLine> lines;
  const auto collect = [&] {
    auto more = log.take();
    lines.insert(lines.end(), more.begin(), more.end());
  };
  move_pointer(300, 300);
  EXPECT_TRUE(until([&] { return collect(), traced(lines, "hand"); }));
  move_pointer(500, 300);  // off the link, on the same page
  EXPECT_TRUE(until([&] { return collect(), traced(lines, "arrow"); }));
}

TEST_F(StageInput, KeysGoToTheFocusedView) {
  add_colour("left", kRed, Rect{0, 0, 400, 600});
  add_colour("right", kBlue, Rect{400, 0, 400, 600});
  struct Case {
    std::string label;
    std::string other;
    std::string key;
  };
  const Case cases[] = {{"left", "right", "a"}, {"right", "left", "b"}, {"left", "right", "c"}};
  for (const Case& c : cases) {
    views_->focus(c.label);
    EXPECT_EQ(run(views_->first_responder_labels({"left", "right"})), std::vector<std::string>{c.label});
    key(c.key);
    EXPECT_TRUE(until([&] { return title(c.label) == c.label + " key " + c.key; })) << c.label << ": "
                                                                                     << title(c.label);
    EXPECT_NE(title(c.other), c.other + " key " + c.key);
  }
}

// The keyboard the program gave a view is not the person's press: only a press into a view makes
// it the pressed responder, and the program's next `focus` takes that back.
TEST_F(StageInput, OnlyAPressMakesAViewThePressedResponder) {
  add_colour("left", kRed, Rect{0, 0, 400, 600});
  add_colour("right", kBlue, Rect{400, 0, 400, 600});
  const std::vector<std::string> both{"left", "right"};
  const auto pressed = [&] { return run(views_->pressed_responder_labels(both)); };

  views_->focus("left");
  ASSERT_EQ(run(views_->first_responder_labels(both)), std::vector<std::string>{"left"});
  EXPECT_TRUE(pressed().empty());

  click(600, 300);
  ASSERT_TRUE(until([&] { return title("right") == "right click 200,300"; })) << title("right");
  EXPECT_EQ(pressed(), std::vector<std::string>{"right"});
  click(600, 310);  // pressing again into the view holding the keyboard keeps it pressed
  ASSERT_TRUE(until([&] { return title("right") == "right click 200,310"; })) << title("right");
  EXPECT_EQ(pressed(), std::vector<std::string>{"right"});

  views_->focus("left");
  EXPECT_EQ(run(views_->first_responder_labels(both)), std::vector<std::string>{"left"});
  EXPECT_TRUE(pressed().empty());
  click(100, 300);  // into the view the program gave the keyboard: now the person's
  ASSERT_TRUE(until([&] { return title("left") == "left click 100,300"; })) << title("left");
  EXPECT_EQ(pressed(), std::vector<std::string>{"left"});
}

class StageProbes : public testing_support::StageTest {};

TEST_F(StageProbes, NativeViewsReportOrderDrawingAndVisibleParts) {
  add_colour("a", kRed, Rect{0, 0, 400, 300});
  add_colour("b", kBlue, Rect{100, 100, 200, 200});
  views_->translate_layer("b", 10, 5);
  views_->clip_to_canvas("b", Rect{20, 30, 50, 60});
  views_->set_hidden("a", true);
  views_->restack({"b", "a"});

  const std::vector<NativeView> probed = run(views_->native_views({"a", "b", "missing"}));
  ASSERT_EQ(probed.size(), 2u);
  EXPECT_EQ(probed[0], (NativeView{"b", Rect{100, 100, 200, 200}, Rect{110, 95, 200, 200}, Rect{130, 125, 50, 60},
                                   false, 0}));
  EXPECT_EQ(probed[1], (NativeView{"a", Rect{0, 0, 400, 300}, Rect{0, 0, 400, 300}, std::nullopt, true, 1}));
}

TEST_F(StageProbes, ViewAtPointAnswersWhatAClickThereReaches) {
  add_colour("low", kRed, Rect{0, 0, 400, 300});
  add_colour("high", kBlue, Rect{100, 100, 200, 200});
  add_colour("overlay", kGreen, Rect{0, 0, 800, 600});
  views_->make_click_through("overlay");
  views_->set_hit_shape("high", HitShape{Rect{0, 0, 200, 100}, {}});

  struct Case {
    std::vector<std::string> labels;
    double x;
    double y;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"low", "high"}, 150, 150, "high"},
      {{"low", "high"}, 150, 250, "low"},       // below the hit shape's body
      {{"low"}, 150, 150, "<unknown>"},          // a view of the window that is not listed
      {{"low", "high"}, 600, 500, std::nullopt},  // only the click-through overlay is there
      {{}, 150, 150, std::nullopt},
      {{"missing"}, 150, 150, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(views_->view_at_point(c.labels, c.x, c.y)), c.expected)
        << ::testing::PrintToString(c.labels) << " at " << c.x << "," << c.y;
  }
  EXPECT_TRUE(run(views_->accepts_first_mouse("low")));
}

}  // namespace
}  // namespace orvex_native_views::gtk
