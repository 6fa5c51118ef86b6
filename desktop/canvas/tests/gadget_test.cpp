// Gadget cards on a real registry and the fake native layer: folding sizes and places the card and
// remembers where it unfolds to, a tab folds its host, the command's answers, and adoption.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/canvas/gadget.h"
#include "desktop/canvas/tests/fake_canvas_leaves.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/read.h"
#include "libs/testing/json.h"

namespace orvex_canvas::testing {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_windows::testing::text_of;
namespace cw = orvex_canvas::windows;
namespace win = orvex_windows::windows;
using Strings = std::vector<std::string>;

using orvex_testing::json;

std::optional<WindowRect> normal_of(CanvasFixture& f, std::string_view id) {
  return f.registry->lock()->gadget_normal(id);
}

TEST(GadgetFold, TheCardTakesItsSizeFromTheSmallestSizeAndUnfoldsBack) {
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> declared;
    double width;
    double height;
  };
  const Case cases[] = {
      {"nothing declared", std::nullopt, 260, 150},
      {"large minimum", std::pair{400.0, 300.0}, 299, 199},
      {"within the range", std::pair{270.0, 160.0}, 270, 160},
  };
  for (const Case& c : cases) {
    CanvasFixture f;
    f.add("p1", WindowKind::App, {100, 100, 800, 600});
    if (c.declared) f.registry->lock()->min_sizes["p1"] = *c.declared;

    ASSERT_EQ(cw::gadget::set_gadget(*f.host, "p1", cw::Want::On), true) << c.name;
    EXPECT_TRUE(win::gadget::is_gadget(*f.host, "p1")) << c.name;
    EXPECT_EQ(win::rect_of(*f.host, "p1"), (WindowRect{100, 100, c.width, c.height})) << c.name;
    EXPECT_EQ(normal_of(f, "p1"), (WindowRect{100, 100, 800, 600})) << c.name;
    EXPECT_EQ(f.canvas->calls(), (Strings{"app_replay_activity p1", "agent_health_replay p1"})) << c.name;
    EXPECT_EQ(f.pushes(), 1u) << c.name;

    ASSERT_EQ(cw::gadget::set_gadget(*f.host, "p1", cw::Want::Toggle), false) << c.name;
    EXPECT_FALSE(win::gadget::is_gadget(*f.host, "p1")) << c.name;
    EXPECT_EQ(win::rect_of(*f.host, "p1"), (WindowRect{100, 100, 800, 600})) << c.name;
    EXPECT_EQ(f.canvas->calls().size(), 2u) << "unfolding replays nothing: " << c.name;
  }
}

TEST(GadgetFold, TheCardIsKeptInsideTheMainWindow) {
  struct Case {
    const char* name;
    WindowRect rect;
    WindowRect card;
  };
  // The main window is 1440 × 900 points.
  const Case cases[] = {
      {"in the middle", {500, 300, 800, 500}, {500, 300, 260, 150}},
      {"near the right edge", {1400, 300, 800, 500}, {1180, 300, 260, 150}},
      {"near the bottom right", {1400, 880, 800, 500}, {1180, 750, 260, 150}},
  };
  for (const Case& c : cases) {
    CanvasFixture f;
    f.add("p1", WindowKind::Browser, c.rect);
    ASSERT_TRUE(cw::gadget::set_gadget(*f.host, "p1", cw::Want::On)) << c.name;
    EXPECT_EQ(win::rect_of(*f.host, "p1"), c.card) << c.name;
    EXPECT_EQ(normal_of(f, "p1"), c.rect) << c.name;
  }
}

TEST(GadgetFold, AMaximisedWindowUnfoldsToItsNormalRectangle) {
  CanvasFixture f;
  f.add("p1", WindowKind::Browser, {100, 100, 800, 600});
  ASSERT_TRUE(win::maximize(*f.host, "p1"));
  ASSERT_NE(win::rect_of(*f.host, "p1"), (WindowRect{100, 100, 800, 600}));

  ASSERT_TRUE(cw::gadget::set_gadget(*f.host, "p1", cw::Want::On));
  EXPECT_FALSE(cw::is_maximized(*f.host, "p1"));
  EXPECT_EQ(normal_of(f, "p1"), (WindowRect{100, 100, 800, 600}));
  EXPECT_EQ(win::rect_of(*f.host, "p1"), (WindowRect{100, 100, 260, 150}));
}

TEST(GadgetFold, AskingForTheCurrentStateChangesNothing) {
  CanvasFixture f;
  f.add("p1", WindowKind::Browser, {10, 10, 299, 199});
  f.add("p2", WindowKind::Browser, {10, 10, 800, 600});
  f.registry->lock()->gadget_normals["p1"] = WindowRect{0, 0, 900, 700};

  EXPECT_EQ(cw::gadget::set_gadget(*f.host, "p1", cw::Want::On), true);
  EXPECT_EQ(cw::gadget::set_gadget(*f.host, "p2", cw::Want::Off), false);
  EXPECT_EQ(win::rect_of(*f.host, "p1"), (WindowRect{10, 10, 299, 199}));
  EXPECT_EQ(normal_of(f, "p1"), (WindowRect{0, 0, 900, 700}));
  EXPECT_EQ(f.pushes(), 0u);
  EXPECT_TRUE(f.canvas->calls().empty());
}

TEST(GadgetFold, WithoutACanvasEnvironmentFoldingStillWorks) {
  orvex_windows::testing::Fixture f;  // no CanvasSeams: the replays have nowhere to go
  f.add("p1", WindowKind::App, {100, 100, 800, 600});
  ASSERT_EQ(cw::gadget::set_gadget(*f.host, "p1", cw::Want::On), true);
  EXPECT_EQ(win::rect_of(*f.host, "p1"), (WindowRect{100, 100, 260, 150}));
}

TEST(GadgetCommand, Answers) {
  struct Case {
    const char* name;
    std::optional<std::string> focused;
    const char* args;
    std::string answer;
    bool p1_card;
  };
  const Case cases[] = {
      {"a tab folds its host", std::nullopt, R"({"windowId":"p2"})", R"({"windowId":"p1","gadget":true})", true},
      {"nothing focused", std::nullopt, "{}", R"({"windowId":null,"gadget":false})", false},
      {"no arguments at all", std::nullopt, "null", R"({"windowId":null,"gadget":false})", false},
      {"the focused window", "p1", "{}", R"({"windowId":"p1","gadget":true})", true},
      {"off for a window that is none", std::nullopt, R"({"windowId":"p1","on":false})",
       R"({"windowId":"p1","gadget":false})", false},
      {"an unknown window", std::nullopt, R"({"windowId":"p9"})", "not_found: no window p9", false},
      {"arguments that do not decode", std::nullopt, R"({"on":"yes"})", "invalid_args: ", false},
  };
  for (const Case& c : cases) {
    CanvasFixture f;
    f.add("p1", WindowKind::Browser, {100, 100, 800, 600});
    WindowInfo& tab = f.add("p2", WindowKind::Browser, {0, 0, 0, 0});
    tab.host_id = "p1";
    f.registry->lock()->focused = c.focused;
    const std::string answer = text_of(cw::gadget::command(*f.host, json(c.args)));
    if (c.answer.ends_with(": ")) {
      EXPECT_TRUE(answer.starts_with(c.answer)) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
    EXPECT_EQ(win::gadget::is_gadget(*f.host, "p1"), c.p1_card) << c.name;
    EXPECT_FALSE(win::gadget::is_gadget(*f.host, "p2")) << c.name;
  }
}

TEST(GadgetAdopt, RecordsTheUnfoldedRectangleAndCapsTheWindow) {
  CanvasFixture f;
  f.add("p1", WindowKind::App, {40, 50, 640, 480});
  f.add("p2", WindowKind::App, {40, 50, 250, 160});
  f.registry->lock()->gadget_normals["p2"] = WindowRect{1, 1, 500, 500};

  cw::gadget::adopt(*f.host, "p1", {30, 30, 900, 700});
  EXPECT_EQ(win::rect_of(*f.host, "p1"), (WindowRect{40, 50, 299, 199}));
  EXPECT_EQ(normal_of(f, "p1"), (WindowRect{30, 30, 900, 700}));
  EXPECT_EQ(f.pushes(), 1u);

  cw::gadget::adopt(*f.host, "p2", {5, 5, 700, 600});
  EXPECT_EQ(win::rect_of(*f.host, "p2"), (WindowRect{40, 50, 250, 160})) << "already card-sized";
  EXPECT_EQ(normal_of(f, "p2"), (WindowRect{5, 5, 700, 600})) << "the earlier one replaced";

  // Unfolding goes to the adopted rectangle.
  ASSERT_EQ(cw::gadget::set_gadget(*f.host, "p1", cw::Want::Off), false);
  EXPECT_EQ(win::rect_of(*f.host, "p1"), (WindowRect{30, 30, 900, 700}));

  orvex_windows::testing::RegistryHost bare(false);
  cw::gadget::adopt(*bare.host, "p1", {0, 0, 10, 10});  // nothing to do, nothing fails
  EXPECT_FALSE(cw::gadget::focused(*bare.host).has_value());
}

}  // namespace
}  // namespace orvex_canvas::testing
