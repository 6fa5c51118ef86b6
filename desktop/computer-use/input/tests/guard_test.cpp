// The guards of synthetic input and the turn of window points into screen points, on a fake host
// with a real window registry and a main window at (100, 50): each refusal of `resolve` in its
// place in the ladder, the page's edges, tabs behind their host, the permission card's edges
// under real pointer input, and who holds the keyboard under real keys.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/shared/chrome/rect.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/permission_layer.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/stacking.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_computer_use::input {
namespace {

namespace win = orvex_windows::windows;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;

constexpr double kOriginX = 100;
constexpr double kOriginY = 50;

template <class T>
std::string text_of(const std::expected<T, ApiError>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  if constexpr (std::is_same_v<T, Resolved>) {
    return "screen " + std::to_string(answer->screen.x) + "," + std::to_string(answer->screen.y) + " canvas " +
           std::to_string(answer->canvas.x) + "," + std::to_string(answer->canvas.y);
  } else {
    return "ok";
  }
}

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() {
    h.change_settings([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-1"; });
    h.add("p1", WindowKind::Browser, WindowRect{200, 150, 800, 600}, 1);
  }

  WindowRect page_of(std::string_view id) {
    const std::optional<win::ContentPlacement> placement = win::content_placement(*h.host, id);
    EXPECT_TRUE(placement.has_value()) << id;
    return placement ? placement->page : WindowRect{};
  }
  WindowRect shown_rect(std::string_view id) {
    for (const win::ShownWindow& w : win::windows_front_to_back(*h.host)) {
      if (w.id == id) return w.rect;
    }
    ADD_FAILURE() << id << " is not shown";
    return {};
  }
  std::string resolved(std::string_view id, double x, double y) { return text_of(resolve(*h.host, id, x, y)); }
  static std::string expect_at(const WindowRect& page, double x, double y) {
    Resolved r{platform::ScreenPoint{page.x + x + kOriginX, page.y + y + kOriginY}, CanvasPoint{page.x + x, page.y + y}};
    return text_of(std::expected<Resolved, ApiError>(r));
  }
  std::string at_screen(double x, double y) { return text_of(guard::hard_point(*h.host, {x, y})); }

  testing::InputHost h;
};

// Each rung refuses while the rungs below it would refuse too, so the ladder's order shows.
TEST_F(GuardTest, ResolveRefusesInItsOrder) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string id;
    double x;
    double y;
    std::string answer;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto state = [&](const std::function<void(win::WindowState&)>& change) {
    return [this, change] { change(*h.registry->lock()); };
  };
  const std::vector<Case> cases = {
      {"a negative x, before the window is looked at", [] {}, "nope", -1, 5,
       "invalid_args: coordinates must be finite and non-negative"},
      {"not a number", [] {}, "p1", nan, 5, "invalid_args: coordinates must be finite and non-negative"},
      {"an infinite y", [] {}, "p1", 5, inf, "invalid_args: coordinates must be finite and non-negative"},
      {"an unknown window", [] {}, "nope", 5, 5, "no_such_target: no clickable content window nope"},
      {"a window without a page", [&] { h.add("term", WindowKind::Terminal, WindowRect{0, 0, 800, 600}, 5); },
       "term", 5, 5, "no_such_target: no clickable content window term"},
      {"the launcher over a window on another workspace",
       state([](win::WindowState& s) {
         s.launcher_open = true;
         s.find("p1")->workspace_id = "ws-2";
       }),
       "p1", 5, 5, "target_covered: a full-screen layer (the launcher) is over the windows; close it first"},
      {"another workspace's window, too small as well",
       state([](win::WindowState& s) {
         s.find("p1")->workspace_id = "ws-2";
         s.find("p1")->rect = WindowRect{200, 150, 200, 150};
       }),
       "p1", 5, 5, "target_offscreen: that window is on another workspace; switch to it first"},
      {"a window drawn as a widget", state([](win::WindowState& s) { s.find("p1")->rect = WindowRect{200, 150, 200, 150}; }),
       "p1", 5, 5, "target_is_widget: that window is too small to show a page; make it bigger first"},
      {"a point far outside the page, on another window",
       [&] { h.add("p2", WindowKind::Browser, WindowRect{0, 0, 1600, 1000}, 9); }, "p1", 5000, 5,
       "point_out_of_bounds: that point is outside the window's content area"},
      {"another window in front", [&] { h.add("p2", WindowKind::Browser, WindowRect{0, 0, 1600, 1000}, 9); }, "p1", 5, 5,
       "target_occluded: window p2 is in front of p1 at that point"},
      {"a tab behind its host, with no main window either",
       [&] {
         h.add("t1", WindowKind::Browser, WindowRect{}, 0, "p1");
         auto s = h.registry->lock();
         s->find("p1")->tabs = {"p1", "t1"};
         s->find("p1")->active_tab = "p1";
         h.window->set_inner_position(std::nullopt);
       },
       "t1", 5, 5, "target_occluded: t1 is a tab behind p1; wm.tabs.activate it first"},
      {"no main window to add", [&] { h.window->set_inner_position(std::nullopt); }, "p1", 5, 5,
       "internal: no main window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto s = h.registry->lock();
      s->windows.clear();
      s->launcher_open = false;
    }
    h.add("p1", WindowKind::Browser, WindowRect{200, 150, 800, 600}, 1);
    h.window->set_inner_position(orvex_native_views::Point{kOriginX, kOriginY});
    c.arrange();
    EXPECT_EQ(resolved(c.id, c.x, c.y), c.answer);
  }
}

// The page's left and top edges are inside it, its right and bottom edges outside.
TEST_F(GuardTest, ResolveKeepsTheLeftAndTopEdgesOnly) {
  const WindowRect page = page_of("p1");
  ASSERT_GT(page.width, 0);
  EXPECT_EQ(resolved("p1", 0, 0), expect_at(page, 0, 0));
  EXPECT_EQ(resolved("p1", page.width - 0.5, page.height - 0.5), expect_at(page, page.width - 0.5, page.height - 0.5));
  for (const auto& [x, y] : {std::pair{page.width, 0.0}, std::pair{0.0, page.height}}) {
    EXPECT_EQ(resolved("p1", x, y), "point_out_of_bounds: that point is outside the window's content area");
  }
}

// The tab its host shows resolves to its host's page; once another tab is shown, it is behind.
TEST_F(GuardTest, ATabResolvesOnlyWhileItsHostShowsIt) {
  h.add("t1", WindowKind::Browser, WindowRect{}, 0, "p1");
  {
    auto s = h.registry->lock();
    s->find("p1")->tabs = {"p1", "t1"};
    s->find("p1")->active_tab = "t1";
  }
  const WindowRect page = page_of("t1");
  EXPECT_EQ(resolved("t1", 10, 20), expect_at(page, 10, 20));
  EXPECT_EQ(resolved("p1", 10, 20), "target_occluded: p1 is a tab behind t1; wm.tabs.activate it first");
}

// The canvas sliding to a new layout (the console opening) holds real input back until it settles.
TEST_F(GuardTest, ResolveWaitsForTheCanvasToSettle) {
  static orvex_engine::Engine parked(1);
  orvex_engine::Engine engine(1);
  orvex_engine::Engine::install(engine);
  win::insets_changed(*h.host);
  h.registry->lock()->console_open = true;
  win::insets_changed(*h.host);
  EXPECT_TRUE(win::canvas::slide_now().has_value());
  EXPECT_EQ(resolved("p1", 5, 5), "target_in_motion: the canvas is animating; let it settle and retry");
  win::canvas::cancel_slide();
  engine.shutdown();
  orvex_engine::Engine::install(parked);
}

TEST_F(GuardTest, RealPointerInputStaysOffThePermissionCard) {
  orvex_desktop_permissions::PermissionRequest request;
  request.id = "perm-1";
  request.capability = "input";
  request.subject = "synthetic keyboard & mouse for Ruza";
  h.cards->set_cards({request});
  const std::optional<WindowRect> card =
      orvex_windows::permission_layer::card_rect(*h.host, {orvex_desktop_permissions::waiting::Waiting(request)});
  ASSERT_TRUE(card.has_value());
  const double left = card->x + kOriginX;
  const double top = card->y + kOriginY;
  char on_card[64];
  std::snprintf(on_card, sizeof on_card, "(%.0f, %.0f)", card->x, card->y);
  EXPECT_EQ(at_screen(left, top), "target_is_permission_card: " + std::string(on_card) +
                                      " is on the permission card, and Orvex never posts real input onto a permission "
                                      "card: only the person's own click or keyboard answers it");
  EXPECT_TRUE(at_screen(left + card->width - 1, top + card->height - 1).starts_with("target_is_permission_card"));
  EXPECT_EQ(at_screen(left + card->width, top), "ok");
  EXPECT_EQ(at_screen(left, top + card->height), "ok");
  // Over a protected panel, the card still answers first where it lies.
  h.add("s1", WindowKind::Settings, WindowRect{0, 0, 1600, 1000}, 9);
  EXPECT_TRUE(at_screen(left, top).starts_with("target_is_permission_card")) << at_screen(left, top);
  EXPECT_TRUE(at_screen(left + card->width, top).starts_with("window_protected: window s1"));
  h.cards->set_cards({});
  EXPECT_TRUE(at_screen(left, top).starts_with("window_protected: window s1"));
}

TEST_F(GuardTest, RealPointerInputNeverDrivesAProtectedPanel) {
  h.add("s1", WindowKind::Settings, WindowRect{300, 200, 600, 400}, 7);
  const WindowRect settings = shown_rect("s1");
  const WindowRect browser = shown_rect("p1");
  EXPECT_EQ(at_screen(settings.x + kOriginX + 1, settings.y + kOriginY + 1),
            "window_protected: window s1 is Orvex's Settings window, and synthetic input never drives Orvex's own "
            "panels: they change what is allowed and act with the person's authority. Ask the person to do it, or "
            "use the command for the setting itself");
  EXPECT_EQ(at_screen(browser.x + kOriginX + 1, browser.y + browser.height + kOriginY - 1), "ok");
  EXPECT_EQ(at_screen(1, 1), "ok") << "a point over another program passes";
  h.window->set_inner_position(std::nullopt);
  EXPECT_EQ(at_screen(settings.x + kOriginX + 1, settings.y + kOriginY + 1),
            "no_workbench_window: there is no workbench window to check the point against, so no real input is "
            "posted");
}

TEST_F(GuardTest, PageInputRefusesOnlyProtectedWindows) {
  h.add("a1", WindowKind::Apps, WindowRect{0, 0, 400, 300}, 2);
  EXPECT_EQ(text_of(guard::soft_target(*h.host, "p1")), "ok");
  EXPECT_EQ(text_of(guard::soft_target(*h.host, "nope")), "ok");
  EXPECT_TRUE(text_of(guard::soft_target(*h.host, "a1")).starts_with("window_protected: window a1 is Orvex's Apps window"));
  EXPECT_EQ(guard::protected_app("orvex.inspector", WindowKind::Inspector).message,
            "orvex.inspector names Orvex's App Inspector window, and synthetic input never drives Orvex's own panels: "
            "they change what is allowed and act with the person's authority. Ask the person to do it, or use the "
            "command for the setting itself");
  EXPECT_TRUE(guard::protected_window("p3", WindowKind::Onboarding).message.starts_with(
      "window p3 is Orvex's onboarding and activation window"));
  EXPECT_TRUE(guard::protected_window("p4", WindowKind::Browser).message.starts_with("window p4 is Orvex's own window"));
}

TEST_F(GuardTest, RealKeysGoNowhereThePersonAloneTypes) {
  struct Case {
    std::optional<std::string> label;
    std::optional<guard::FocusedWindow> focused;
    std::string answer;
  };
  const std::string console =
      "target_is_console: the console has the keyboard, and Orvex never posts real keys into the console: code typed "
      "there runs with the person's authority, so only the person types there";
  const std::string card =
      "target_is_permission_card: the permission card has the keyboard, and Orvex never posts real keys into a "
      "permission card: only the person answers it";
  const guard::FocusedWindow settings{"s1", WindowKind::Settings};
  const guard::FocusedWindow browser{"p1", WindowKind::Browser};
  const std::vector<Case> cases = {
      {"wm-console", std::nullopt, console},
      {"wm-console", settings, console},
      {"wm-permission", browser, card},
      {"wm-content-p1", settings, guard::protected_window("s1", WindowKind::Settings).code + ": " +
                                      guard::protected_window("s1", WindowKind::Settings).message},
      {"wm-content-p1", browser, "ok"},
      {std::nullopt, std::nullopt, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.value_or("-") + " " + (c.focused ? c.focused->id : "-"));
    EXPECT_EQ(text_of(guard::keys_refusal(c.label, c.focused)), c.answer);
  }

  // What the registry holds.
  {
    auto s = h.registry->lock();
    s->keyboard_target = "wm-console";
  }
  EXPECT_EQ(text_of(guard::hard_keys(*h.host)), console);
  h.add("s1", WindowKind::Settings, WindowRect{0, 0, 400, 300}, 2);
  {
    auto s = h.registry->lock();
    s->keyboard_target = "wm-frame-s1";
    s->focused = "s1";
  }
  EXPECT_TRUE(text_of(guard::hard_keys(*h.host)).starts_with("window_protected: window s1 is Orvex's Settings window"));

  auto bare = orvex_testing::FakeHost::make();
  EXPECT_EQ(text_of(guard::hard_keys(*bare)),
            "internal: " + std::string(orvex_windows::api::kNoRegistryText));
}

}  // namespace
}  // namespace orvex_computer_use::input
