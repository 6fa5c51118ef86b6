// Hidden package browser views: the marker test, hiding a view off screen (its sticky flag and the
// focus go with it) and showing it again in the active workspace or in none, as real visibility
// passes apply it to the views, and the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/api.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/hidden_views.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
using orvex_wm_types::error::ApiError;
namespace win = orvex_windows::windows;
namespace app_browser = orvex_windows::windows::app_browser;

// The windowed fixture with the desktop page and the overlays as views and the workspaces "A" and
// "B" ("A" active).
struct Hidden : ShellFixture {
  orvex_host::events::EventBus::Receiver events = f.host->bus().subscribe();

  Hidden() : ShellFixture{"host-ui", "wm-effects", "wm-pill", "wm-cursor"} {
    f.set_workspaces({{"A", std::nullopt}, {"B", std::nullopt}}, "A");
  }

  // A package's browser window with both its views, in the workspace.
  void browser(std::string id, std::optional<std::string> workspace, std::int32_t z = 0) {
    view(win::frame_label(id));
    view(win::content_label(id));
    f.add(std::move(id), WindowKind::Browser, {40, 40, 640, 480}, z).workspace_id = std::move(workspace);
  }
  WindowInfo record(std::string_view id) {
    auto state = f.registry->lock();
    const WindowInfo* w = state->find(id);
    EXPECT_NE(w, nullptr) << id;
    return w != nullptr ? *w : WindowInfo{};
  }
  std::optional<std::string> focused() { return f.registry->lock()->focused; }

  // Runs the main thread until every pass has ended, then once more for what the last one queued.
  bool settle() {
    const bool ended = eventually([&] {
      f.main_queue.run_pending();
      return win::visibility_tasks_running() == 0;
    });
    f.main_queue.run_pending();
    return ended;
  }
  // Whether both views of the window are off screen; nullopt when they disagree.
  std::optional<bool> off_screen(std::string_view id) {
    const auto hidden = [&](const std::string& label) {
      const auto v = f.fake_views->view(label);
      return !v || v->hidden;
    };
    const bool frame = hidden(win::frame_label(id));
    if (frame != hidden(win::content_label(id))) return std::nullopt;
    return frame;
  }
  std::size_t pushes() {
    std::size_t n = 0;
    for (auto got = events.try_recv(); got; got = events.try_recv()) {
      n += std::holds_alternative<orvex_desktop_model::events::StateChanged>(got->event);
    }
    return n;
  }
  std::size_t marks() {
    std::size_t n = 0;
    for (const std::string& call : f.recording->calls()) n += call == "session_mark_dirty";
    return n;
  }
};

TEST(IsHidden, OnlyTheMarkerItselfIsHidden) {
  struct Case {
    std::optional<std::string_view> workspace;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {"wm-hidden", true},   {"wm-hidden2", false}, {"wm-hidden-x", false}, {" wm-hidden", false},
      {"WM-HIDDEN", false},  {"wm-hidde", false},   {"", false},            {"A", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_browser::is_hidden(c.workspace), c.hidden) << c.workspace.value_or("(none)");
  }
}

TEST(SetHidden, AHiddenViewLeavesTheScreenAndComesBackInTheActiveWorkspaceWithoutFocusOrSticky) {
  Hidden t;
  t.browser("p1", "A", 1);
  t.browser("p2", "A", 2);
  {
    auto state = t.f.registry->lock();
    state->focused = "p1";
    state->find("p1")->sticky = true;
  }
  win::apply_workspace_visibility(*t.f.host);
  ASSERT_TRUE(t.settle());
  ASSERT_EQ(t.off_screen("p1"), false);
  const std::size_t marks_before = t.marks();
  (void)t.pushes();

  ASSERT_TRUE(app_browser::set_hidden(*t.f.host, "p1", true));
  WindowInfo w = t.record("p1");
  EXPECT_EQ(w.workspace_id, "wm-hidden");
  EXPECT_FALSE(w.sticky) << "a sticky view would show in every workspace";
  EXPECT_EQ(t.focused(), std::nullopt) << "the hidden view held the focus";
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(t.off_screen("p1"), true);
  EXPECT_EQ(t.off_screen("p2"), false);
  EXPECT_EQ(t.marks(), marks_before + 1) << "the saved session learns of the change";
  EXPECT_TRUE(eventually([&] { return t.pushes() > 0; })) << "the UI state is pushed";

  // Hiding another view leaves the focus where it is.
  t.f.registry->lock()->focused = "p2";
  t.browser("p3", "A", 3);
  ASSERT_TRUE(app_browser::set_hidden(*t.f.host, "p3", true));
  EXPECT_EQ(t.focused(), "p2");

  // Shown while "B" is active: it comes back in "B", unfocused, not sticky again.
  t.f.set_workspaces({{"A", std::nullopt}, {"B", std::nullopt}}, "B");
  ASSERT_TRUE(app_browser::set_hidden(*t.f.host, "p1", false));
  w = t.record("p1");
  EXPECT_EQ(w.workspace_id, "B");
  EXPECT_FALSE(w.sticky);
  EXPECT_EQ(t.focused(), "p2");
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(t.off_screen("p1"), false);
  EXPECT_EQ(t.off_screen("p2"), true) << "p2 stays in A, which is not shown";
  EXPECT_EQ(t.off_screen("p3"), true);
}

TEST(SetHidden, ShownWithoutAnyWorkspaceTheViewHasNoneAndShowsEverywhere) {
  Hidden t;
  t.browser("p1", "A");
  ASSERT_TRUE(app_browser::set_hidden(*t.f.host, "p1", true));
  ASSERT_TRUE(t.settle());
  ASSERT_EQ(t.off_screen("p1"), true);

  t.f.set_workspaces({}, std::nullopt);
  ASSERT_TRUE(app_browser::set_hidden(*t.f.host, "p1", false)) << "a failing workspace lookup is no error";
  EXPECT_EQ(t.record("p1").workspace_id, std::nullopt);
  ASSERT_TRUE(t.settle());
  EXPECT_EQ(t.off_screen("p1"), false);
}

TEST(SetHidden, AHiddenViewShowsOnlyWhileNoWorkspaceIsActive) {
  struct Case {
    std::optional<std::string> active;
    bool off_screen;
  };
  const std::vector<Case> cases = {{std::nullopt, false}, {"A", true}, {"B", true}};
  for (const Case& c : cases) {
    Hidden t;
    t.browser("p1", "A");
    ASSERT_TRUE(app_browser::set_hidden(*t.f.host, "p1", true));
    t.f.set_workspaces({{"A", std::nullopt}, {"B", std::nullopt}}, c.active);
    win::apply_workspace_visibility(*t.f.host);
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.off_screen("p1"), c.off_screen) << c.active.value_or("no active workspace");
  }
}

TEST(SetHidden, AnUnknownWindowOrAMissingRegistryFailsAndChangesNothing) {
  Hidden t;
  t.browser("p1", "A");
  const std::size_t marks_before = t.marks();
  const auto unknown = app_browser::set_hidden(*t.f.host, "p9", true);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), ApiError("not_found", "no window p9"));
  EXPECT_EQ(t.record("p1").workspace_id, "A");
  EXPECT_EQ(t.marks(), marks_before);

  RegistryHost bare(false);
  const auto without = app_browser::set_hidden(*bare.host, "p1", true);
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error(), ApiError("internal", "the host keeps no WindowRegistry (main inserts it at setup)"));
}

}  // namespace
}  // namespace orvex_windows::testing
