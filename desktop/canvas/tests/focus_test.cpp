// Focus mode on a real registry and the fake native layer: entering folds the workspace's other
// windows into cards lined up along one side, leaving puts every window back (rectangle, card,
// maximised), cards unfolded meanwhile and windows closed meanwhile are left alone, the answers
// of `window.focusMode`, and one focus record per workspace.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/focus.h"
#include "desktop/canvas/gadget.h"
#include "desktop/canvas/tests/fake_canvas_leaves.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/testing/json.h"

namespace orvex_canvas::testing {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_testing::json;
using orvex_windows::testing::text_of;
namespace cw = orvex_canvas::windows;
namespace fm = orvex_canvas::windows::focus_mode;
namespace win = orvex_windows::windows;

constexpr WindowRect kA{100, 100, 600, 500};
constexpr WindowRect kB{300, 200, 700, 500};
constexpr WindowRect kC{500, 300, 640, 480};

// The canvas fixture with no focus record left from an earlier test.
struct FocusFixture : CanvasFixture {
  FocusFixture() { fm::reset_for_tests(); }
  ~FocusFixture() { fm::reset_for_tests(); }

  std::string toggle(const char* args) { return text_of(fm::command(*host, json(args))); }
  void focus(std::string id) { registry->lock()->focused = std::move(id); }
  bool card(std::string_view id) { return win::gadget::is_gadget(*host, id); }
  bool maximized(std::string_view id) { return win::is_maximized(*host, id); }
  std::optional<WindowRect> rect(std::string_view id) { return win::rect_of(*host, id); }
  // The free area of the main window, as `system.viewport` answers it.
  WindowRect area() {
    const orvex_json::Value v = win::viewport(*host);
    return {*v.find("x")->to_f64(), *v.find("y")->to_f64(), *v.find("width")->to_f64(), *v.find("height")->to_f64()};
  }
};

TEST(FocusMode, EnteringFoldsTheOthersIntoAStripAndLeavingPutsThemBack) {
  FocusFixture f;
  f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  f.add("p1", WindowKind::Browser, kA).workspace_id = "a";
  f.add("p2", WindowKind::Browser, kB).workspace_id = "a";
  f.add("p3", WindowKind::App, kC);                                       // no workspace: shown in every one
  f.add("p4", WindowKind::Browser, {50, 50, 800, 600}).workspace_id = "b";  // another workspace
  f.add("p5", WindowKind::Browser, {0, 0, 0, 0}).host_id = "p1";          // a tab of p1
  f.focus("p1");

  EXPECT_EQ(f.toggle("{}"), R"({"on":true,"focused":"p1","folded":["p2","p3"],"cards":["p2","p3"]})");
  EXPECT_TRUE(fm::is_on(*f.host));
  EXPECT_TRUE(f.card("p2"));
  EXPECT_TRUE(f.card("p3"));
  EXPECT_FALSE(f.card("p1"));
  EXPECT_FALSE(f.card("p4")) << "another workspace's window is not touched";
  EXPECT_FALSE(f.card("p5")) << "nor is a tab";
  EXPECT_EQ(f.rect("p4"), (WindowRect{50, 50, 800, 600}));

  // p1's centre lies left of the middle: the cards stack down the right edge, and p1 stays put.
  const WindowRect a = f.area();
  const double x = a.x + a.width - fm::kGap - 260;
  EXPECT_EQ(win::displayed_rect(*f.host, "p2"), (WindowRect{x, a.y + fm::kGap, 260, 150}));
  EXPECT_EQ(win::displayed_rect(*f.host, "p3"), (WindowRect{x, a.y + 2 * fm::kGap + 150, 260, 150}));
  EXPECT_EQ(f.rect("p1"), kA);

  EXPECT_EQ(f.toggle("null"), R"({"on":false,"restored":["p1","p2","p3"]})");
  EXPECT_FALSE(fm::is_on(*f.host));
  for (auto [id, rect] : {std::pair{"p1", kA}, std::pair{"p2", kB}, std::pair{"p3", kC}}) {
    EXPECT_FALSE(f.card(id)) << id;
    EXPECT_EQ(f.rect(id), rect) << id;
  }
  EXPECT_EQ(f.toggle(R"({"on":false})"), R"({"on":false,"restored":[]})") << "leaving twice";
}

TEST(FocusMode, AWindowThatWasACardStaysOneAndGoesBackToItsPlace) {
  FocusFixture f;
  f.add("p1", WindowKind::Browser, kA);
  f.add("p2", WindowKind::Browser, kB);
  f.add("p3", WindowKind::Browser, {40, 600, 800, 600});
  ASSERT_EQ(cw::gadget::set_gadget(*f.host, "p3", cw::Want::On), true);
  const std::optional<WindowRect> card = f.rect("p3");
  f.focus("p1");

  EXPECT_EQ(f.toggle(R"({"on":true})"), R"({"on":true,"focused":"p1","folded":["p2"],"cards":["p2","p3"]})");
  EXPECT_NE(f.rect("p3"), card) << "the old card joins the strip";

  EXPECT_EQ(f.toggle(R"({"on":false})"), R"({"on":false,"restored":["p1","p2","p3"]})");
  EXPECT_TRUE(f.card("p3"));
  EXPECT_EQ(f.rect("p3"), card);
  EXPECT_FALSE(f.card("p2"));
  EXPECT_EQ(f.rect("p2"), kB);
}

TEST(FocusMode, MaximisedWindowsAreMaximisedAgainOnLeaving) {
  FocusFixture f;
  // The focused p1 is maximised: it covers the strip, so it is un-maximised and moved beside it.
  f.add("p1", WindowKind::Browser, kA);
  f.add("p2", WindowKind::Browser, kB);
  f.add("p3", WindowKind::Browser, kC);
  ASSERT_TRUE(win::maximize(*f.host, "p1"));
  ASSERT_TRUE(win::maximize(*f.host, "p2"));
  f.focus("p1");

  EXPECT_EQ(f.toggle("{}"), R"({"on":true,"focused":"p1","folded":["p2","p3"],"cards":["p2","p3"]})");
  EXPECT_FALSE(f.maximized("p1"));
  EXPECT_FALSE(f.maximized("p2"));
  EXPECT_TRUE(f.card("p2"));
  const WindowRect a = f.area();
  const std::optional<WindowRect> beside = win::displayed_rect(*f.host, "p1");
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->x, a.x) << "the strip runs down the right edge";
  EXPECT_EQ(beside->width, a.width - 260 - 2 * fm::kGap) << "narrowed to the free width";

  EXPECT_EQ(f.toggle("{}"), R"({"on":false,"restored":["p1","p2","p3"]})");
  for (const char* id : {"p1", "p2"}) {
    EXPECT_TRUE(f.maximized(id)) << id;
    EXPECT_FALSE(f.card(id)) << id;
  }
  EXPECT_EQ(f.registry->lock()->restore_rects.at("p1"), kA);
  EXPECT_EQ(f.registry->lock()->restore_rects.at("p2"), kB);
  EXPECT_EQ(f.rect("p3"), kC);
}

TEST(FocusMode, EnteringTwiceChangesNothingTheSecondTime) {
  FocusFixture f;
  f.add("p1", WindowKind::Browser, kA);
  f.add("p2", WindowKind::Browser, kB);
  f.focus("p1");
  ASSERT_TRUE(f.toggle(R"({"on":true})").starts_with(R"({"on":true,"focused":"p1")"));
  const std::optional<WindowRect> card = f.rect("p2");
  const std::size_t pushes = f.pushes();
  f.focus("p2");  // even with the focus moved on, the saved focused window answers

  EXPECT_EQ(f.toggle(R"({"on":true})"), R"({"on":true,"focused":"p1","folded":[]})");
  EXPECT_EQ(f.rect("p2"), card);
  EXPECT_EQ(f.pushes(), pushes);
  EXPECT_EQ(f.toggle(R"({"on":false})"), R"({"on":false,"restored":["p1","p2"]})");
}

TEST(FocusMode, NothingFocusedStoresNothing) {
  FocusFixture f;
  f.add("p1", WindowKind::Browser, kA);
  f.add("p2", WindowKind::Browser, kB);

  EXPECT_EQ(f.toggle("{}"), R"({"on":false,"reason":"no window has the focus, so there is nothing to keep open"})");
  EXPECT_FALSE(fm::is_on(*f.host));
  EXPECT_FALSE(f.card("p1"));
  EXPECT_FALSE(f.card("p2"));
  EXPECT_EQ(f.pushes(), 0u);
  EXPECT_EQ(f.toggle(R"({"on":false})"), R"({"on":false,"restored":[]})");
}

TEST(FocusMode, LeavingLeavesAloneWhatThePersonChangedMeanwhile) {
  FocusFixture f;
  f.add("p1", WindowKind::Browser, kA);
  f.add("p2", WindowKind::Browser, kB);
  f.add("p3", WindowKind::Browser, {40, 600, 800, 600});
  f.add("p4", WindowKind::Browser, kC);
  ASSERT_EQ(cw::gadget::set_gadget(*f.host, "p3", cw::Want::On), true);
  f.focus("p1");
  ASSERT_TRUE(f.toggle("{}").starts_with(R"({"on":true)"));

  // The old card p3 is unfolded by the person, p4 is closed and p6 opened meanwhile.
  ASSERT_EQ(cw::gadget::set_gadget(*f.host, "p3", cw::Want::Off), false);
  const std::optional<WindowRect> unfolded = f.rect("p3");
  std::erase_if(f.registry->lock()->windows, [](const win::WindowInfo& w) { return w.id == "p4"; });
  f.add("p6", WindowKind::Browser, {10, 10, 500, 400});

  EXPECT_EQ(f.toggle("{}"), R"({"on":false,"restored":["p1","p2"]})");
  EXPECT_FALSE(f.card("p3"));
  EXPECT_EQ(f.rect("p3"), unfolded);
  EXPECT_EQ(f.rect("p2"), kB);
  EXPECT_EQ(f.rect("p6"), (WindowRect{10, 10, 500, 400}));
}

TEST(FocusMode, EachWorkspaceHasItsOwnFocusRecord) {
  FocusFixture f;
  f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  f.add("p1", WindowKind::Browser, kA).workspace_id = "a";
  f.add("p2", WindowKind::Browser, kB).workspace_id = "a";
  f.add("p3", WindowKind::Browser, kA).workspace_id = "b";
  f.add("p4", WindowKind::Browser, kC).workspace_id = "b";
  f.focus("p1");
  ASSERT_TRUE(f.toggle("{}").starts_with(R"({"on":true,"focused":"p1")"));

  f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "b");
  EXPECT_FALSE(fm::is_on(*f.host));
  f.focus("p3");
  EXPECT_EQ(f.toggle("{}"), R"({"on":true,"focused":"p3","folded":["p4"],"cards":["p4"]})") << "toggles b's";
  EXPECT_EQ(f.toggle("{}"), R"({"on":false,"restored":["p3","p4"]})");

  f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  EXPECT_TRUE(fm::is_on(*f.host)) << "a's record waited";
  EXPECT_EQ(f.toggle("{}"), R"({"on":false,"restored":["p1","p2"]})");
}

TEST(FocusModeCommand, OnIsTrueFalseOrLeftOut) {
  struct Case {
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"on":"yes"})", R"(invalid_args: on is true, false or left out, not "yes")"},
      {R"({"on":1})", "invalid_args: on is true, false or left out, not 1"},
      {R"({"on":[true]})", "invalid_args: on is true, false or left out, not [true]"},
      {R"({"on":{}})", "invalid_args: on is true, false or left out, not {}"},
  };
  for (const Case& c : cases) {
    FocusFixture f;
    f.add("p1", WindowKind::Browser, kA);
    f.add("p2", WindowKind::Browser, kB);
    f.focus("p1");
    EXPECT_EQ(f.toggle(c.args), c.answer) << c.args;
    EXPECT_FALSE(f.card("p2")) << c.args;
  }
  FocusFixture f;
  f.add("p1", WindowKind::Browser, kA);
  f.add("p2", WindowKind::Browser, kB);
  f.focus("p1");
  EXPECT_TRUE(f.toggle(R"({"on":null})").starts_with(R"({"on":true)")) << "null toggles on";
  EXPECT_TRUE(f.toggle(R"({"on":null})").starts_with(R"({"on":false,"restored":["p1","p2"])")) << "and off";
}

}  // namespace
}  // namespace orvex_canvas::testing
