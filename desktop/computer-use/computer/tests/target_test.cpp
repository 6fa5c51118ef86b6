// The window a background command acts on and where in it: the default window (remembered, then
// focused, then the first that is not a tab), tabs and their hosts, the refusals of `window`, the
// aims read against the last screenshot (and the remembered landing), and the element under a
// point.
#include "desktop/computer-use/computer/target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::target {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;

Value json(std::string_view text) {
  auto parsed = orvex_json::read(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Value(nullptr));
}

template <class T>
std::string error_of(const Result<T>& r) {
  if (r) return "no error";
  return r.error().code + ": " + r.error().message;
}

elements::Element box(std::uint64_t index, double x, double y, double width, double height) {
  elements::Element e;
  e.index = index;
  e.role = "AXButton";
  e.title = "b" + std::to_string(index);
  e.x = x;
  e.y = y;
  e.width = width;
  e.height = height;
  return e;
}

// An aim as a short text.
std::string describe(const Result<Aim>& aim) {
  if (!aim) return aim.error().code + ": " + aim.error().message;
  if (const auto* p = std::get_if<input::CanvasPoint>(&aim->where)) {
    return "point " + input::page_scripts::plain(p->x) + " " + input::page_scripts::plain(p->y);
  }
  if (const auto* e = std::get_if<elements::Element>(&aim->where)) return "element " + std::to_string(e->index);
  if (std::holds_alternative<act::Focused>(aim->where)) return "focused";
  return "nowhere";
}

class TargetTest : public ::testing::Test {
 protected:
  TargetTest() {
    // Registry order: a tab first, then its host, another browser, an editor, a terminal, a PDF
    // tab shown by b3, a settings panel and the window "7".
    h.add("t1", WindowKind::Browser, WindowRect{0, 0, 400, 300}, 1, "b2");
    h.add("b2", WindowKind::Browser, WindowRect{0, 0, 400, 300}, 2);
    h.add("b3", WindowKind::Browser, WindowRect{0, 0, 400, 300}, 3);
    h.add("e1", WindowKind::Editor, WindowRect{0, 0, 400, 300}, 4);
    h.add("term", WindowKind::Terminal, WindowRect{0, 0, 400, 300}, 5);
    h.add("pdf", WindowKind::Pdf, WindowRect{0, 0, 400, 300}, 6, "b3");
    h.add("set", WindowKind::Settings, WindowRect{0, 0, 400, 300}, 7);
    h.add("7", WindowKind::Browser, WindowRect{0, 0, 400, 300}, 8);
    auto state = h.registry->lock();
    for (auto& w : state->windows) {
      if (w.id == "b3") {
        w.tabs = {"b3", "pdf"};
        w.active_tab = "pdf";
      }
    }
  }
  ~TargetTest() override { session::forget(key); }

  void grant(std::vector<std::string> apps) { session::grant(key, apps, {}); }

  Result<WindowTarget> pick(std::string_view args) { return window(*h.host, key, json(args)); }

  std::string picked(std::string_view args) {
    Result<WindowTarget> t = pick(args);
    return t ? t->window_id : error_of(t);
  }

  input::testing::InputHost h;
  const std::string key = std::string("target-test:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(TargetTest, TheDefaultWindowIsTheRememberedThenTheFocusedThenTheFirstOfItsOwn) {
  struct Step {
    std::string what;
    bool fresh;  // a session that remembers no window
    std::optional<std::string> focused;
    std::string args;
    std::string expected;  // the content target
  };
  const std::vector<Step> steps = {
      {"nothing known: the first window that is not a tab", true, std::nullopt, R"({"app":"orvex.browser"})", "b2"},
      {"a focused window of another app does not count", true, "e1", R"({"app":"orvex.browser"})", "b2"},
      {"the focused window", true, "7", R"({"app":"orvex.browser"})", "7"},
      {"the window chosen last time beats the focused one", false, "b2", R"({"app":"orvex.browser"})", "7"},
      {"a named window is remembered (its shown tab is the target)", false, "7",
       R"({"app":"orvex.browser","windowId":"b3"})", "pdf"},
      {"the remembered window beats the focused one", false, "7", R"({"app":"orvex.browser"})", "pdf"},
      {"the number 7 names the window \"7\"", false, std::nullopt, R"({"app":"orvex.browser","windowId":7})", "7"},
      {"an empty windowId counts as none", false, "b2", R"({"app":"orvex.browser","windowId":""})", "7"},
  };
  for (const Step& step : steps) {
    if (step.fresh) {
      session::forget(key);
      grant({"orvex.browser"});
    }
    h.focus(step.focused);
    EXPECT_EQ(picked(step.args), step.expected) << step.what;
  }
}

TEST_F(TargetTest, ATabShownByItsHostIsTheTargetAndTheHostIsTheAppsWindow) {
  grant({"orvex"});
  const Result<WindowTarget> t = pick(R"({"app":"Workbench","windowId":"b3"})");
  ASSERT_TRUE(t) << error_of(t);
  EXPECT_EQ(*t, (WindowTarget{.app = "orvex", .window_id = "pdf", .surface = Surface::page}));
  session::with(key, [](session::Session& s) {
    EXPECT_EQ(s.locks, (std::set<std::string, std::less<>>{"pdf"}));
    EXPECT_EQ(s.app_windows.at("orvex"), "b3");
  });
  // Picked again without a window id, the remembered host still shows the tab.
  EXPECT_EQ(picked(R"({"app":"orvex"})"), "pdf");
}

TEST_F(TargetTest, TheWorkbenchNamesAnyWindowAndTheKindGivesTheSurface) {
  grant({"orvex"});
  const std::vector<std::pair<std::string, WindowTarget>> cases = {
      {R"({"app":" Workbench ","windowId":"e1"})", {.app = "orvex", .window_id = "e1", .surface = Surface::frame}},
      {R"({"app":"orvex","windowId":"term"})", {.app = "orvex", .window_id = "term", .surface = Surface::terminal}},
      {R"({"app":"ORVEX","windowId":"b2"})", {.app = "orvex", .window_id = "b2", .surface = Surface::page}},
  };
  for (const auto& [args, expected] : cases) {
    const Result<WindowTarget> t = pick(args);
    ASSERT_TRUE(t) << args << " " << error_of(t);
    EXPECT_EQ(*t, expected) << args;
  }
}

TEST_F(TargetTest, RefusalsSayWhyAndLeaveTheSessionAsItWas) {
  const std::string app_required =
      "invalid_args: app is required: a granted app such as \"orvex.browser\" (see "
      "wm.computer.listGrantedApplications())";
  const auto not_granted = [](std::string_view app) {
    const ApiError e = results::not_granted(app);
    return e.code + ": " + e.message;
  };
  const ApiError settings = input::guard::protected_window("set", WindowKind::Settings);
  struct Case {
    std::vector<std::string> grants;
    std::string args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"orvex"}, R"({})", app_required},
      {{"orvex"}, R"({"app":"  "})", app_required},
      {{"orvex"}, R"({"app":7})", app_required},
      {{"orvex"}, R"({"app":"nonsense"})", not_granted("nonsense")},
      {{"orvex"}, R"({"app":"settings"})", not_granted("settings")},
      {{"orvex.browser"}, R"({"app":" Terminal"})", not_granted("orvex.terminal")},
      {{"orvex.pdf"},
       R"({"app":"orvex.pdf"})",
       "no_such_window: orvex.pdf has no open window; open one with wm.computer.openApplication({ app: "
       "\"orvex.pdf\" })"},
      {{"orvex.browser"},
       R"({"app":"orvex.browser","windowId":"zz"})",
       "no_such_window: no window zz; wm.computer.app.listWindows({ app: \"orvex.browser\" }) lists them"},
      {{"orvex.browser"},
       R"({"app":"orvex.browser","windowId":"e1"})",
       "invalid_args: window e1 belongs to orvex.editor, not orvex.browser"},
      {{"orvex"}, R"({"app":"orvex","windowId":"set"})", settings.code + ": " + settings.message},
  };
  for (const Case& c : cases) {
    session::forget(key);
    grant(c.grants);
    EXPECT_EQ(error_of(pick(c.args)), c.expected) << c.args;
    session::with(key, [&](session::Session& s) {
      EXPECT_TRUE(s.locks.empty()) << c.args;
      EXPECT_TRUE(s.app_windows.empty()) << c.args;
    });
  }
}

class AimTest : public ::testing::Test {
 protected:
  AimTest() {
    // A frame of 199.5 × 100.4 (shown as 200×100) with two elements.
    session::with(key, [](session::Session& s) {
      s.captures["w1"] = session::WindowCapture{.elements = {box(3, 10.2, 20.9, 10, 10), box(4, 60, 40, 20, 20)},
                                                .frame_width = 199.5,
                                                .frame_height = 100.4};
    });
  }
  ~AimTest() override { session::forget(key); }

  std::string aimed(std::string_view args, const WindowTarget& t) { return describe(aim(key, t, json(args))); }
  std::string aimed(std::string_view args) { return aimed(args, w1); }

  const WindowTarget w1{.app = "orvex.browser", .window_id = "w1", .surface = Surface::page};
  const WindowTarget bare{.app = "orvex.browser", .window_id = "w2", .surface = Surface::page};
  const std::string key = std::string("aim-test:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(AimTest, ArgumentsAreReadAgainstTheLastScreenshot) {
  const std::string no_shot =
      "no_screenshot: coordinates and element indexes refer to the last screenshot of the window, and w2 has none "
      "yet: call wm.computer.app.screenshot({ app: \"orvex.browser\", windowId: \"w2\" }) first";
  const std::string two_numbers = "invalid_args: coordinate is [x, y], two numbers";
  const std::string index_shape = "invalid_args: elementIndex is the [N] of an element";
  struct Case {
    std::string args;
    bool on_bare;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"coordinate":[0,0]})", false, "point 0 0"},
      {R"({"coordinate":[199.4,100.3]})", false, "point 199.4 100.3"},
      {R"({"coordinate":[-0.0,3]})", false, "point 0 3"},
      {R"({"coordinate":[199.5,0]})", false,
       "point_out_of_bounds: (199.5, 0) is outside the 200\u00d7100 frame of the last screenshot of w1; take a new "
       "screenshot"},
      {R"({"coordinate":[0,100.4]})", false,
       "point_out_of_bounds: (0, 100.4) is outside the 200\u00d7100 frame of the last screenshot of w1; take a new "
       "screenshot"},
      {R"({"coordinate":["1",2]})", false, two_numbers},
      {R"({"coordinate":[1]})", false, two_numbers},
      {R"({"coordinate":[1,2,3]})", false, two_numbers},
      {R"({"coordinate":{"x":1,"y":2}})", false, two_numbers},
      {R"({"coordinate":[-1,2]})", false, "invalid_args: coordinate must be finite and non-negative"},
      {R"({"coordinate":[1,2]})", true, no_shot},
      {R"({"elementIndex":4})", false, "element 4"},
      {R"({"elementIndex":9})", false,
       "no_such_element: the last screenshot of w1 has no element [9]; take a new screenshot, or use "
       "wm.computer.app.axFind"},
      {R"({"elementIndex":1.5})", false, index_shape},
      {R"({"elementIndex":"3"})", false, index_shape},
      {R"({"elementIndex":-3})", false, index_shape},
      {R"({"elementIndex":3})", true, no_shot},
      {R"({"target":"focused"})", true, "focused"},
      {R"({"target":"Focused"})", false, "invalid_args: target is \"focused\""},
      {R"({"coordinate":null,"target":null})", false, "nowhere"},
      {R"({"coordinate":[1,2],"elementIndex":3})", false,
       "invalid_args: coordinate, elementIndex and target are mutually exclusive; pass one"},
      {R"({"elementIndex":3,"target":"focused","coordinate":null})", false,
       "invalid_args: coordinate, elementIndex and target are mutually exclusive; pass one"},
  };
  for (const Case& c : cases) EXPECT_EQ(aimed(c.args, c.on_bare ? bare : w1), c.expected) << c.args;
}

TEST_F(AimTest, WithoutAnAimTheLastLandingIsUsedSnappingToAnElementCentredOnIt) {
  struct Case {
    double x, y;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {10.4, 20.6, "element 3"},        // within half a unit of (10.2, 20.9)
      {10.7, 20.9, "point 10.7 20.9"},  // exactly half a unit away: not snapped
      {59.6, 40.4, "element 4"},
      {150, 90, "point 150 90"},
  };
  for (const Case& c : cases) {
    landed(key, w1, c.x, c.y);
    EXPECT_EQ(aimed("{}"), c.expected) << c.x << ", " << c.y;
  }
  // A landing in a window without a screenshot is a plain point.
  landed(key, bare, 10.2, 20.9);
  EXPECT_EQ(aimed("{}", bare), "point 10.2 20.9");

  session::release_all(key);
  EXPECT_EQ(aimed("{}"), "nowhere");
  EXPECT_EQ(aimed(R"({"coordinate":[1,2]})").substr(0, 14), "no_screenshot:");
}

TEST_F(AimTest, TheElementAtAPointIsTheSmallestHoldingIt) {
  session::with(key, [](session::Session& s) {
    s.captures["w1"].elements = {box(1, 50, 50, 10, 10), box(2, 50, 50, 8, 5), box(3, 100, 50, 10, 4),
                                 box(4, 100, 50, 4, 10)};
  });
  struct Case {
    double x, y;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {50, 50, 2},   // areas 100 and 40
      {55, 55, 1},   // on the corner of the larger only (edges inside)
      {100, 50, 3},  // equal areas: the first listed
      {103, 50, 3},  // only in the wide one
      {55.01, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<elements::Element> got = element_at(key, w1, c.x, c.y);
    EXPECT_EQ(got ? std::optional(got->index) : std::nullopt, c.expected) << c.x << ", " << c.y;
  }
  EXPECT_EQ(element_at(key, bare, 50, 50), std::nullopt);
}

}  // namespace
}  // namespace orvex_computer_use::computer::target
