// Light drags and scrolls on the real window registry with fake native views playing the pages:
// the checks before anything reaches a page, the layer a drag runs in and the points it is given,
// the agent cursor around it, and the scroll that always goes to the page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/input/light_drag.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/windows/placement.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::input::light {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_windows::windows::ContentPlacement;

std::string text_of(const Answer& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

class DragScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.add("w1", WindowKind::Browser, WindowRect{200, 150, 800, 600}, 1);
    h.add("term", WindowKind::Terminal, WindowRect{1000, 150, 400, 300}, 2);
    h.add("set", WindowKind::Settings, WindowRect{1000, 500, 400, 300}, 3);
    h.add_pages({"w1"});
    const std::optional<ContentPlacement> placed = orvex_windows::windows::content_placement(*h.host, "w1");
    ASSERT_TRUE(placed.has_value());
    p = *placed;
    band = p.page.y - p.frame.y;
    ASSERT_GT(band, 1) << "the window needs a title band";
    // The drag script answers what a page with no draggable element would; the scroll script a page scroll.
    h.play([](const std::string&, const std::string& script) -> orvex_wm_types::error::Result<Value> {
      if (script.starts_with("(() => { const P=")) {
        return Value(orvex_json::Object{{"html5", false}, {"dropped", false}, {"points", 2}});
      }
      return Value(orvex_json::Object{{"scrolled", "page"}});
    });
  }

  Answer run(orvex_engine::Task<Answer> task) { return orvex_engine::block_on(engine, std::move(task)); }

  // The evaluations, as "<label>: <script>".
  std::vector<std::string> evaluations() const {
    std::vector<std::string> out;
    for (const auto& e : h.views->evaluations()) out.push_back(e.label + ": " + e.script);
    return out;
  }

  testing::InputHost h;
  orvex_engine::Engine engine{2};
  ContentPlacement p;
  double band = 0;
};

TEST_F(DragScrollTest, RefusalsComeBeforeAnythingReachesAPage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    std::string window;
    std::vector<Point> points;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an unknown window", "nope", {{1, 1}, {2, 2}}, "not_found: no window nope"},
      {"a terminal",
       "term",
       {{1, 1}, {2, 2}},
       "light_unsupported_surface: light mode has no DOM drag for a Terminal window; use mode:\"hard\""},
      {"a protected panel", "set", {{1, 1}, {2, 2}}, "window_protected: window set is Orvex's Settings window"},
      {"one point", "w1", {{1, 1}}, "invalid_args: a drag needs at least two points"},
      {"a first point off the window", "w1", {{1, -band - 1}, {2, 2}}, "point_out_of_bounds: (1, "},
      {"a later point that is no number", "w1", {{1, 1}, {nan, 2}}, "invalid_args: coordinates must be finite"},
  };
  auto rx = h.host->bus().subscribe();
  for (const Case& c : cases) {
    const std::string got = text_of(run(drag_path(*h.host, c.window, c.points, "left", 3)));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
  }
  const struct {
    std::string window;
    double x, y, dx, dy;
    std::string expected;
  } scrolls[] = {
      {"nope", 1, 1, 0, 1, "not_found: no window nope"},
      {"term", 1, 1, 0, 1,
       "light_unsupported_surface: light mode has no DOM scroll for a Terminal window; use mode:\"hard\""},
      {"w1", 1, -band - 1, 0, 1, "point_out_of_bounds: (1, "},
      {"w1", 1, 1, 0, std::numeric_limits<double>::infinity(), "invalid_args: scroll deltas must be finite"},
  };
  for (const auto& c : scrolls) {
    const std::string got = text_of(run(scroll(*h.host, c.window, Point{c.x, c.y}, c.dx, c.dy, false)));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.window << ": " << got;
  }
  EXPECT_TRUE(evaluations().empty());
  EXPECT_TRUE(testing::cursor_events(rx).empty());
}

TEST_F(DragScrollTest, ADragRunsInTheLayerOfItsFirstPointWithLayerAndCanvasPoints) {
  const double dx = p.page.x - p.frame.x;
  struct Case {
    std::string name;
    std::vector<Point> points;
    std::string label;
    std::vector<Point> in_layer;
    bool frame;
  };
  const std::vector<Case> cases = {
      {"on the page", {{10, 20}, {30.5, 40}, {50, 60}}, "wm-content-w1", {{10, 20}, {30.5, 40}, {50, 60}}, false},
      // Starting in the title band, the whole drag is the frame's, also where it goes over the page.
      {"from the title band",
       {{10, -band / 2}, {10, 100}},
       "wm-frame-w1",
       {{10 + dx, band / 2}, {10 + dx, band + 100}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rx = h.host->bus().subscribe();
    const std::size_t before = h.views->evaluations().size();
    const Answer got = run(drag_path(*h.host, "w1", c.points, "right", 7));
    EXPECT_EQ(text_of(got), R"({"ok":true,"light":true,"gesture":{"html5":false,"dropped":false,"points":2}})");

    std::vector<Point> canvas;
    for (const Point& q : c.points) canvas.push_back(Point{p.page.x + q.x, p.page.y + q.y});
    const auto evaluated = h.views->evaluations();
    ASSERT_EQ(evaluated.size(), before + 1);
    EXPECT_EQ(evaluated.back().label, c.label);
    EXPECT_EQ(evaluated.back().script, drag_js(c.in_layer, canvas, "right", 7));
    EXPECT_TRUE(evaluated.back().script.starts_with("(() => { const P=" + page_scripts::points_json(c.in_layer) +
                                                    ", S=" + page_scripts::points_json(canvas) + ", B=2, N=7; "));
    EXPECT_EQ(key_layer("w1"), c.frame);

    const auto event = [](std::string action, Point at) {
      return R"({"event":"input.cursor","x":)" + orvex_json::to_string(Value(at.x)) + R"(,"y":)" +
             orvex_json::to_string(Value(at.y)) + R"(,"action":")" + action + R"(","windowId":"w1"})";
    };
    EXPECT_EQ(testing::cursor_events(rx),
              (std::vector<std::string>{event("down", canvas.front()), event("drag", canvas.back())}));
  }
}

TEST_F(DragScrollTest, AFailingDragScriptIsTheAnswerAndShowsNoDragOnTheCursor) {
  h.play([](const std::string&, const std::string&) -> orvex_wm_types::error::Result<Value> {
    return std::unexpected(ApiError("script_error", "TypeError: boom"));
  });
  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(text_of(run(drag(*h.host, "w1", {1, 1}, {5, 5}, "left", 2))), "script_error: TypeError: boom");
  EXPECT_EQ(text_of(run(scroll(*h.host, "w1", {1, 1}, 0, 3, true))), "script_error: TypeError: boom");
  const std::vector<std::string> events = testing::cursor_events(rx);
  ASSERT_EQ(events.size(), 1u) << "only the press before the script";
  EXPECT_NE(events[0].find(R"("action":"down")"), std::string::npos) << events[0];
}

TEST_F(DragScrollTest, AScrollAlwaysGoesToThePageWithThePointUnconverted) {
  for (const Point at : {Point{15, 25}, Point{15, -band / 2}}) {
    SCOPED_TRACE(at.y);
    auto rx = h.host->bus().subscribe();
    const std::size_t before = h.views->evaluations().size();
    EXPECT_EQ(text_of(run(scroll(*h.host, "w1", at, -2, 1.5, true))),
              R"({"ok":true,"light":true,"did":{"scrolled":"page"}})");
    const auto evaluated = h.views->evaluations();
    ASSERT_EQ(evaluated.size(), before + 1);
    EXPECT_EQ(evaluated.back().label, "wm-content-w1");
    EXPECT_TRUE(evaluated.back().script.starts_with("(() => { const x=15, y=" + page_scripts::plain(at.y) +
                                                    ", dx=-2, dy=1.5, U=true; "))
        << evaluated.back().script.substr(0, 80);
    EXPECT_EQ(testing::cursor_events(rx),
              (std::vector<std::string>{
                  R"({"event":"input.cursor","x":)" + orvex_json::to_string(Value(p.page.x + at.x)) + R"(,"y":)" +
                  orvex_json::to_string(Value(p.page.y + at.y)) + R"(,"action":"scroll","windowId":"w1"})"}));
  }
}

}  // namespace
}  // namespace orvex_computer_use::input::light
