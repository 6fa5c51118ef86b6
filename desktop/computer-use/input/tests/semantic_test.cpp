// Named chrome controls, window drags towards named places and page fields, on a played page: the
// labels a control name stands for, the locator's point answered as a window point, the message
// of a control that is not there, the address field selected after its click, the closed loop of
// window drags on the manual clock, the places, and the agent helper's fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "desktop/computer-use/input/semantic.h"
#include "desktop/computer-use/input/tests/page_fixture.h"
#include "desktop/windows/canvas.h"

namespace orvex_computer_use::input::semantic {
namespace {

using orvex_desktop_chrome::WindowRect;

std::optional<orvex_native_views::EvalAnswer> says(std::string_view json) { return testing::page_value(json); }

class SemanticTest : public testing::PageTest {
 protected:
  SemanticTest() { light::reset_negotiated_for_tests(); }

  // The locator answers `located`; every drag moves p1's record by `move(dx, dy)` of the dragged
  // offset (none: the drag fails).
  using Mover = std::function<std::optional<light::Point>(double dx, double dy)>;
  void play_chrome(std::string located, Mover move = {}) {
    answer_with([this, located, move](const std::string& kind, const std::string&,
                                      const std::string& script) -> std::optional<orvex_native_views::EvalAnswer> {
      if (kind == "locator") return says(located);
      if (kind != "drag") return std::nullopt;
      static const std::regex points(R"(const P=\[\[([-0-9.e]+),([-0-9.e]+)\],\[([-0-9.e]+),([-0-9.e]+)\]\])");
      std::smatch m;
      if (!std::regex_search(script, m, points)) return says("null");
      const double dx = std::stod(m[3]) - std::stod(m[1]);
      const double dy = std::stod(m[4]) - std::stod(m[2]);
      const std::optional<light::Point> by = move ? move(dx, dy) : std::nullopt;
      if (!by) return orvex_native_views::webkit_eval::parse(R"({"ok":false,"error":"Error: drag lost"})");
      {
        auto state = h.registry->lock();
        WindowRect& r = state->find("p1")->rect;
        r.x += by->x;
        r.y += by->y;
      }
      return says(R"({"html5":false,"dropped":false,"points":17})");
    });
  }
  void place_p1(WindowRect rect) { h.registry->lock()->find("p1")->rect = rect; }
  // The frame point the locator answers as a window point.
  light::Point window_point(double x, double y) {
    const auto p = placement();
    return light::Point{x + p.frame.x - p.page.x, y + p.frame.y - p.page.y};
  }
};

TEST(SemanticNames, EachControlNameStandsForItsLabels) {
  struct Case {
    std::string_view control;
    Wanted wanted;
  };
  const std::vector<Case> cases = {
      {"url", {{"address", "enter a url"}, false}},     {"Address", {{"address", "enter a url"}, false}},
      {"ADDRESSBAR", {{"address", "enter a url"}, false}}, {"grab", {{"drag to move"}, true}},
      {"Drag", {{"drag to move"}, true}},               {"title", {{"drag to move"}, true}},
      {"TitleBar", {{"drag to move"}, true}},           {"Close", {{"close"}, false}},
      {"expand", {{"maximise", "maximize"}, false}},    {"Maximise", {{"maximise", "maximize"}, false}},
      {"maximize", {{"maximise", "maximize"}, false}},  {"restore", {{"restore"}, false}},
      {"New Tab", {{"new tab"}, false}},                {" close", {{" close"}, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(wanted_for(c.control), c.wanted) << c.control;
  EXPECT_TRUE(locator_js(wanted_for("expand")).starts_with(R"((() => { const W=["maximise","maximize"], G=false;)"));
  EXPECT_TRUE(locator_js(wanted_for("title")).starts_with(R"((() => { const W=["drag to move"], G=true;)"));
}

TEST_F(SemanticTest, AControlIsAnsweredAsAWindowPoint) {
  play_chrome(R"({"x":50,"y":1,"what":"close window"})");
  const auto at = run(control_point(*h.host, "p1", "Close"));
  ASSERT_TRUE(at.has_value()) << at.error().message;
  EXPECT_EQ(*at, window_point(50, 1));
  EXPECT_LT(at->y, 0) << "a control in the title strip is above the page";
  EXPECT_EQ(trail(), std::vector<std::string>{"locator wm-frame-p1"});
  EXPECT_TRUE(scripts_of("locator").at(0).starts_with(R"((() => { const W=["close"], G=false;)"));

  // Coordinates that are not numbers count as 0; a value-less answer is the result itself.
  play_chrome(R"({"x":"12","what":"close"})");
  EXPECT_EQ(run(control_point(*h.host, "p1", "close")), window_point(0, 0));
}

TEST_F(SemanticTest, AMissingControlSaysTheWindowsStateAndWhatItsChromeOffers) {
  std::string fifteen = R"({"miss":[)";
  for (int i = 1; i <= 15; ++i) fifteen += (i > 1 ? ",\"n" : "\"n") + std::to_string(i) + "\"";
  fifteen += "]}";
  const std::string twelve = "n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12";
  struct Case {
    std::string name;
    std::string located;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"what it offers, twelve names at most", fifteen, [] {},
       "window p1 has no Close right now; its chrome offers " + twelve},
      {"nothing named", R"({"miss":[]})", [] {}, "window p1 has no Close right now; its chrome offers nothing named"},
      {"no answer at all", "null", [] {}, "window p1 has no Close right now"},
      {"a widget on another workspace", R"({"miss":["back"]})",
       [&] {
         h.change_settings([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-1"; });
         auto state = h.registry->lock();
         state->find("p1")->rect = WindowRect{200, 150, 250, 150};
         state->find("p1")->workspace_id = "ws-2";
       },
       "window p1 has no Close right now (drawn as a widget, on another workspace); its chrome offers back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    play_chrome(c.located);
    EXPECT_EQ(testing::text_of(run(control_point(*h.host, "p1", "Close"))), "not_found: " + c.message);
  }
}

TEST_F(SemanticTest, ClickingTheAddressFieldSelectsItsText) {
  play_chrome(R"({"x":300,"y":1,"what":"enter a url"})");
  const std::string clicked = testing::text_of(run(click_control(*h.host, "p1", "URL")));
  EXPECT_TRUE(clicked.starts_with(R"({"ok":true,"light":true,"injector":"dom","trusted":false,"layer":"frame")"))
      << clicked;
  EXPECT_EQ(trail(), (std::vector<std::string>{"locator wm-frame-p1", "pointer wm-frame-p1", "select wm-frame-p1"}));
  // Another control is only clicked.
  play_chrome(R"({"x":30,"y":1,"what":"close"})");
  EXPECT_TRUE(testing::text_of(run(click_control(*h.host, "p1", "close"))).starts_with(R"({"ok":true)"));
  EXPECT_EQ(trail(), (std::vector<std::string>{"locator wm-frame-p1", "pointer wm-frame-p1"}));
  // A missing control is not clicked.
  play_chrome(R"({"miss":[]})");
  EXPECT_TRUE(testing::text_of(run(click_control(*h.host, "p1", "url"))).starts_with("not_found: "));
  EXPECT_EQ(trail(), std::vector<std::string>{"locator wm-frame-p1"});
}

TEST_F(SemanticTest, PlacesAreTheFreeAreasEdgesAndCentre) {
  const orvex_json::Value area = orvex_windows::windows::viewport(*h.host);
  const double x = area.find("x")->to_f64().value();
  const double y = area.find("y")->to_f64().value();
  const double w = area.find("width")->to_f64().value();
  const double hgt = area.find("height")->to_f64().value();
  ASSERT_GT(w, 400);
  const double to_y = y + (hgt - 300) / 2;
  struct Case {
    std::string_view place;
    std::optional<light::Point> at;
  };
  const std::vector<Case> cases = {
      {"left", light::Point{x, to_y}},           {"Far-Left", light::Point{x, to_y}},
      {"left-edge", light::Point{x, to_y}},      {"RIGHT", light::Point{x + w - 400, to_y}},
      {"far-right", light::Point{x + w - 400, to_y}}, {"right-edge", light::Point{x + w - 400, to_y}},
      {"center", light::Point{x + (w - 400) / 2, to_y}}, {"centre", light::Point{x + (w - 400) / 2, to_y}},
      {"Middle", light::Point{x + (w - 400) / 2, to_y}}, {"top", std::nullopt},
      {" left", std::nullopt},                   {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(destination(*h.host, c.place, 400, 300), c.at) << c.place;
}

TEST_F(SemanticTest, AWindowDragLoopsUntilCloseStalledOrEightPasses) {
  const WindowRect start{100, 100, 400, 300};
  place_p1(start);
  const std::optional<light::Point> centre = destination(*h.host, "center", 400, 300);
  ASSERT_TRUE(centre.has_value());
  const double gap = std::hypot(centre->x - start.x, centre->y - start.y);
  ASSERT_GT(gap, 400);
  const auto ten_pixels = [](double dx, double dy) {
    const double length = std::hypot(dx, dy);
    return std::optional(light::Point{dx / length * 10, dy / length * 10});
  };
  struct Case {
    std::string name;
    WindowRect from;
    Mover move;
    std::string report_head;  // "ok", "passes" and "stalled", then "at" checked apart
    int drags;
  };
  const std::vector<Case> cases = {
      {"halving the gap each pass", start, [](double dx, double dy) { return std::optional(light::Point{dx / 2, dy / 2}); },
       R"({"ok":true,"passes":5,)", 5},
      {"a window that does not move", start, [](double, double) { return std::optional(light::Point{0, 0}); },
       R"({"ok":false,"passes":1,"gap":)" + std::to_string(std::llround(gap)) + R"(,"stalled":true,)", 1},
      {"ten pixels a pass never gets there", start, ten_pixels,
       R"({"ok":false,"passes":8,"gap":)" + std::to_string(std::llround(gap - 80)) + R"(,"stalled":false,)", 8},
      {"already there", WindowRect{centre->x + 10, centre->y - 10, 400, 300}, {},
       R"({"ok":true,"passes":0,"gap":14,"stalled":false,"at":{"x":)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place_p1(c.from);
    play_chrome(R"({"x":100,"y":10,"what":"handle"})", c.move);
    (void)trail();
    const auto started = h.clock->steady_now();
    const std::string report = testing::text_of(run(drag_window_to(*h.host, "p1", "center")));
    EXPECT_TRUE(report.starts_with(c.report_head)) << report;
    const std::optional<WindowRect> now = rendered(*h.host, "p1");
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(report.ends_with(R"("at":{"x":)" + std::to_string(std::llround(now->x)) + R"(,"y":)" +
                                 std::to_string(std::llround(now->y)) + R"(,"w":400,"h":300}})"))
        << report;
    const std::vector<std::string> evaluated = trail();
    EXPECT_EQ(std::count(evaluated.begin(), evaluated.end(), "drag wm-frame-p1"), c.drags);
    EXPECT_EQ(std::count(evaluated.begin(), evaluated.end(), "locator wm-frame-p1"), c.drags);
    EXPECT_EQ(h.clock->steady_now() - started, c.drags * kPassPause) << "220 ms after each pass";
  }
}

TEST_F(SemanticTest, AWindowDragRefusesAnUnknownPlaceAMissingWindowAndAFailedDrag) {
  play_chrome(R"({"x":100,"y":10,"what":"handle"})");
  EXPECT_EQ(testing::text_of(run(drag_window_to(*h.host, "p1", "top"))), "invalid_args: unknown place \"top\"");
  EXPECT_EQ(testing::text_of(run(drag_window_to(*h.host, "p9", "left"))), "not_found: no window p9");
  EXPECT_EQ(trail(), std::vector<std::string>{});
  place_p1(WindowRect{100, 100, 400, 300});
  EXPECT_EQ(testing::text_of(run(drag_window_to(*h.host, "p1", "right"))), "script_error: Error: drag lost");
  play_chrome(R"({"miss":["back"]})");
  EXPECT_TRUE(testing::text_of(run(drag_window_to(*h.host, "p1", "right"))).starts_with("not_found: window p1 has no grab"));
}

TEST_F(SemanticTest, FillGoesThroughTheAgentHelperAndNamesTheOptionsAListLacks) {
  struct Case {
    std::string page;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"ok":false,"reason":"no_option","options":["Red","Green"]})",
       "no_option: that list has no option \"Blue \\\"x\\\"\"; it offers Red, Green"},
      {R"({"ok":false,"reason":"no_option"})", "no_option: that list has no option \"Blue \\\"x\\\"\"; it offers "},
      {R"({"ok":true,"chosen":"Blue"})", R"({"ok":true,"chosen":"Blue"})"},
      {R"({"ok":false,"reason":"not_found"})", R"({"ok":false,"reason":"not_found"})"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    answer_with([&](const std::string& kind, const std::string&, const std::string&) {
      return kind == "fill" ? says(c.page) : std::nullopt;
    });
    EXPECT_EQ(testing::text_of(run(fill(*h.host, "p1", "e12", "Blue \"x\""))), c.answer);
  }
  EXPECT_EQ(scripts_of("fill").at(0),
            R"((window.__wmAgent && window.__wmAgent.fill) ? window.__wmAgent.fill("e12", "Blue \"x\"") : null)");
  EXPECT_EQ(trail().at(0), "fill wm-content-p1");
}

}  // namespace
}  // namespace orvex_computer_use::input::semantic
