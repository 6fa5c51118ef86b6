// The arguments of the background pointer commands (button, count, drag paths), the script form of
// a pick, and the layer and points of a target on a window without a placement (a window that is
// drawn by its frame keeps its points on the frame).
#include "desktop/computer-use/computer/act.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/windows/placement.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"

namespace orvex_computer_use::computer {
namespace {

using input::CanvasPoint;

template <class T>
std::string text_of(const Result<T>& answer, std::string (*show)(const T&)) {
  return answer ? show(*answer) : answer.error().code + ": " + answer.error().message;
}

TEST(ComputerPointerArguments, ButtonAndCount) {
  struct Case {
    std::string args;
    std::string button;
    std::string count;
  };
  const auto word = [](const std::string& s) { return s; };
  const auto number = [](const int& n) { return std::to_string(n); };
  const std::string menu = "menu_refused: menu refused: a right click (a context menu) would open a menu, which "
                           "background mode cannot do. Use wm.computer.app.menu for the equivalent command, or switch "
                           "to full-screen mode (wm.computer.app.release(), then wm.computer.requestFullControl())";
  const std::string bad_count = "invalid_args: count is 1, 2 or 3 (single, double, triple click)";
  const std::vector<Case> cases = {
      {"{}", "left", "1"},
      {R"({"button": "left", "count": 2})", "left", "2"},
      {R"({"button": "right", "count": 3})", menu, "3"},
      {R"({"button": "Right", "count": null})", "invalid_args: button is \"left\" or \"right\", not \"Right\"", "1"},
      {R"({"button": 2, "count": 2.0})", "left", bad_count},
      {R"({"count": 0})", "left", bad_count},
      {R"({"count": 4})", "left", bad_count},
      {R"({"count": 2.5})", "left", bad_count},
      {R"({"count": "2"})", "left", bad_count},
      {R"({"count": true})", "left", bad_count},
  };
  for (const Case& c : cases) {
    const orvex_json::Value args = orvex_testing::json(c.args);
    EXPECT_EQ(text_of<std::string>(act::button_arg(args), word), c.button) << c.args;
    EXPECT_EQ(text_of<int>(act::count_arg(args), number), c.count) << c.args;
  }
  EXPECT_EQ(act::no_target().message, "no target: pass coordinate or elementIndex from a screenshot, or target: \"focused\"");
}

TEST(ComputerPointerArguments, DragPoints) {
  const auto points = [](const std::vector<CanvasPoint>& ps) {
    std::string out;
    for (const CanvasPoint& p : ps) out += (out.empty() ? "" : " ") + orvex_json::to_string(orvex_json::Value(p.x)) + "," + orvex_json::to_string(orvex_json::Value(p.y));
    return out;
  };
  std::string twenty = "[";
  for (int i = 0; i < 21; ++i) twenty += std::string(i ? "," : "") + "[" + std::to_string(i) + ", 1]";
  twenty += "]";
  const std::string pair = "invalid_args: a drag is coordinate and toCoordinate, or a path of 2\u201320 points";
  const std::string count = "invalid_args: a path has 2 to 20 points; for more, run several drags (the button is released between them)";
  const std::string point = "invalid_args: every path point is [x, y], finite and non-negative";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"coordinate": [10, 10], "toCoordinate": [20, 50.5]})", "10.0,10.0 20.0,50.5"},
      {R"({"coordinate": [10, 10], "toCoordinate": [-1, 50]})", pair},
      {R"({"coordinate": [-0.0, 0], "toCoordinate": [1, 1], "path": null})", "-0.0,0.0 1.0,1.0"},
      {R"({"path": [[1, 2]]})", count},
      {R"({"path": [[1, 2], [3, 4], [5, 6]]})", "1.0,2.0 3.0,4.0 5.0,6.0"},
      {R"({"path": )" + twenty + "}", count},
      {R"({"path": "1,2"})", "invalid_args: path is a list of [x, y] points"},
      {R"({"path": [[1], [2, 3]]})", point},
      {R"({"path": [["1", 2], [2, 3]]})", point},
      {"{}", pair},
  };
  for (const auto& [args, answer] : cases) {
    EXPECT_EQ(text_of<std::vector<CanvasPoint>>(act::drag_points(orvex_testing::json(args)), points), answer) << args;
  }
}

TEST(ComputerPointerTargets, PicksAndLayersWithoutAPlacement) {
  EXPECT_EQ((fields::Pick{.slot = 3, .point = CanvasPoint{120, 64.5}, .focused = false}).js(),
            "{ slot: 3, x: 120, y: 64.5, focused: false }");
  EXPECT_EQ((fields::Pick{.slot = std::nullopt, .point = std::nullopt, .focused = true}).js(),
            "{ slot: null, x: null, y: null, focused: true }");

  auto host = orvex_testing::FakeHost::make();
  elements::Element element;
  element.x = 40;
  element.y = 50;
  element.slot = 7;
  element.layer = true;
  const act::Window page{.id = "p1", .frame_only = false};
  const act::Window terminal{.id = "p2", .frame_only = true};
  // A terminal's every target is on the frame, and its points are never converted.
  for (const act::Target& target : {act::Target{CanvasPoint{5, 6}}, act::Target{element}, act::Target{act::Focused{}}}) {
    EXPECT_TRUE(act::layer_for(*host, terminal, target));
  }
  EXPECT_TRUE(act::layer_for(*host, page, act::Target{element})) << "an element keeps the layer it was captured on";
  EXPECT_FALSE(act::layer_for(*host, page, act::Target{CanvasPoint{5, 6}})) << "no placement: the content";
  EXPECT_EQ(act::pick(*host, terminal, true, act::Target{element}),
            (fields::Pick{.slot = 7, .point = CanvasPoint{40, 50}, .focused = false}));
  EXPECT_EQ(act::pick(*host, page, false, act::Target{act::Focused{}}),
            (fields::Pick{.slot = std::nullopt, .point = std::nullopt, .focused = true}));
  const fields::Pick picked = act::pick(*host, page, false, act::Target{CanvasPoint{5, 6}});
  ASSERT_TRUE(picked.point);
  EXPECT_EQ(act::from_layer(*host, page, false, *picked.point), (CanvasPoint{5, 6}));
}

// A browser window of 600 × 400 with a page below its title band, and one too narrow to show a
// page: a screenshot point in the band is the frame's and stays in frame coordinates, one on the
// page is the content's and moves by the page's offset in the frame, and back again.
TEST(ComputerPointerTargets, LayersAndPointsOfPlacedWindows) {
  orvex_windows::testing::Fixture f;
  f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  f.add("w1", orvex_desktop_model::WindowKind::Browser, orvex_desktop_chrome::WindowRect{100, 100, 600, 400});
  f.add("w2", orvex_desktop_model::WindowKind::Browser, orvex_desktop_chrome::WindowRect{800, 100, 250, 400});
  const std::optional<orvex_windows::windows::ContentPlacement> p = orvex_windows::windows::content_placement(*f.host, "w1");
  ASSERT_TRUE(p);
  const double dx = p->page.x - p->frame.x;
  const double band = p->page.y - p->frame.y;
  ASSERT_GT(band, 1);
  const act::Window window{.id = "w1", .frame_only = false};

  const act::Target in_band{CanvasPoint{dx + 20, band / 2}};
  EXPECT_TRUE(act::layer_for(*f.host, window, in_band));
  EXPECT_EQ(act::pick(*f.host, window, true, in_band).point, (CanvasPoint{dx + 20, band / 2}));

  const act::Target on_page{CanvasPoint{dx + 30, band + 40}};
  EXPECT_FALSE(act::layer_for(*f.host, window, on_page));
  const fields::Pick picked = act::pick(*f.host, window, false, on_page);
  EXPECT_EQ(picked.point, (CanvasPoint{30, 40}));
  EXPECT_EQ(act::from_layer(*f.host, window, false, *picked.point), (CanvasPoint{dx + 30, band + 40}));

  // Under 300 points wide the window shows no page: every point is the frame's.
  const std::optional<orvex_windows::windows::ContentPlacement> narrow =
      orvex_windows::windows::content_placement(*f.host, "w2");
  ASSERT_TRUE(narrow && narrow->compact);
  EXPECT_TRUE(act::layer_for(*f.host, act::Window{.id = "w2", .frame_only = false}, on_page));
}

}  // namespace
}  // namespace orvex_computer_use::computer
