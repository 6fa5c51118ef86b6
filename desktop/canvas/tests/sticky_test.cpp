// Sticky windows on a real registry: which windows may be pinned (packages by their manifest), the
// command's answers, pinning bringing a window of another workspace on screen, the home of a
// package's sticky windows, and new homes when a workspace goes away.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/canvas/sticky.h"
#include "desktop/canvas/tests/fake_canvas_leaves.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/visibility.h"
#include "libs/platform/json/read.h"
#include "libs/testing/json.h"
#include "libs/testing/eventually.h"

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

std::string cannot_pin(std::string_view id) {
  return "invalid_args: window " + std::string(id) +
         " cannot be pinned to every workspace: it belongs to its own workspace (a package opts in with "
         "`window.sticky` in its manifest)";
}

bool sticky_of(CanvasFixture& f, std::string_view id) { return f.registry->lock()->find(id)->sticky; }

TEST(StickyPin, WhichWindowsMayBePinned) {
  struct Case {
    const char* name;
    WindowKind kind;
    std::optional<std::string> app;
    bool sticky_before;
    std::optional<std::string> home;
    std::string answer;
    bool sticky_after;
  };
  const std::string hidden =
      "invalid_args: window p1 is a browser view its package keeps out of sight; there is nothing on screen to pin";
  const Case cases[] = {
      {"browser", WindowKind::Browser, std::nullopt, false, "a", R"({"windowId":"p1","sticky":true,"workspaceId":"a"})", true},
      {"viewer", WindowKind::Viewer, std::nullopt, false, "a", R"({"windowId":"p1","sticky":true,"workspaceId":"a"})", true},
      {"pdf", WindowKind::Pdf, std::nullopt, false, "a", R"({"windowId":"p1","sticky":true,"workspaceId":"a"})", true},
      {"terminal refused", WindowKind::Terminal, std::nullopt, false, "a", cannot_pin("p1"), false},
      {"settings refused", WindowKind::Settings, std::nullopt, false, "a", cannot_pin("p1"), false},
      {"terminal unpinned", WindowKind::Terminal, std::nullopt, true, "a", R"({"windowId":"p1","sticky":false,"workspaceId":"a"})",
       false},
      {"package that opts in", WindowKind::App, "pinnable", false, "a", R"({"windowId":"p1","sticky":true,"workspaceId":"a"})", true},
      {"package that does not", WindowKind::App, "plain", false, "a", cannot_pin("p1"), false},
      {"package without a manifest", WindowKind::App, "unknown", false, "a", cannot_pin("p1"), false},
      {"hidden browser view", WindowKind::Browser, "pinnable", false, "wm-hidden", hidden, false},
      {"hidden view unpinned", WindowKind::Browser, "pinnable", true, "wm-hidden", hidden, true},
  };
  for (const Case& c : cases) {
    CanvasFixture f;
    f.canvas->give_manifest("pinnable", true);
    f.canvas->give_manifest("plain", false);
    WindowInfo& record = f.add("p1", c.kind, {0, 0, 400, 300});
    record.app_id = c.app;
    record.sticky = c.sticky_before;
    record.workspace_id = c.home;
    EXPECT_EQ(text_of(cw::sticky::command(*f.host, json(R"({"windowId":"p1"})"))), c.answer) << c.name;
    EXPECT_EQ(sticky_of(f, "p1"), c.sticky_after) << c.name;
  }
}

TEST(StickyPin, WithoutACanvasEnvironmentNoPackageWindowIsPinnable) {
  orvex_windows::testing::Fixture f;
  f.add("p1", WindowKind::App, {0, 0, 400, 300}).app_id = "pkg";
  f.add("p2", WindowKind::Browser, {0, 0, 400, 300});
  EXPECT_EQ(text_of(cw::sticky::command(*f.host, json(R"({"windowId":"p1","on":true})"))), cannot_pin("p1"));
  EXPECT_EQ(cw::sticky::set_sticky(*f.host, "p2", cw::Want::On), true);
  EXPECT_FALSE(cw::sticky::package_allows(*f.host, "pkg"));
}

TEST(StickyCommand, Answers) {
  struct Case {
    const char* name;
    std::optional<std::string> focused;
    const char* args;
    std::string answer;
    std::size_t pushes;
  };
  const Case cases[] = {
      {"a tab pins its host", std::nullopt, R"({"windowId":"p2","on":true})", R"({"windowId":"p1","sticky":true,"workspaceId":null})", 1},
      {"nothing focused", std::nullopt, "{}", R"({"sticky":false})", 0},
      {"the focused window", "p1", "null", R"({"windowId":"p1","sticky":true,"workspaceId":null})", 1},
      {"the state it has", std::nullopt, R"({"windowId":"p1","on":false})", R"({"windowId":"p1","sticky":false,"workspaceId":null})", 0},
      {"an unknown window", std::nullopt, R"({"windowId":"p9"})", "not_found: no window p9", 0},
  };
  for (const Case& c : cases) {
    CanvasFixture f;
    f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
    f.add("p2", WindowKind::Browser, {0, 0, 0, 0}).host_id = "p1";
    f.registry->lock()->focused = c.focused;
    EXPECT_EQ(text_of(cw::sticky::command(*f.host, json(c.args))), c.answer) << c.name;
    EXPECT_FALSE(sticky_of(f, "p2")) << c.name;
    EXPECT_EQ(f.pushes(), c.pushes) << c.name;
  }
  CanvasFixture f;
  EXPECT_TRUE(text_of(cw::sticky::command(*f.host, json(R"({"on":1})"))).starts_with("invalid_args: "));
  // Toggled twice, the same window comes back unpinned in the same home.
  f.add("p3", WindowKind::Browser, {0, 0, 400, 300}).workspace_id = "b";
  EXPECT_EQ(text_of(cw::sticky::command(*f.host, json(R"({"windowId":"p3"})"))),
            R"({"windowId":"p3","sticky":true,"workspaceId":"b"})");
  EXPECT_EQ(text_of(cw::sticky::command(*f.host, json(R"({"windowId":"p3"})"))),
            R"({"windowId":"p3","sticky":false,"workspaceId":"b"})");
}

TEST(StickyPin, PinningAWindowOfAnotherWorkspaceBringsItOnScreen) {
  auto leaves = std::make_shared<FakeCanvasLeaves>();
  seams::CanvasSeams held{leaves};
  orvex_windows::testing::ShellFixture t{"host-ui"};
  win::reset_content_visibility_for_tests();  // the flags are the process's: start from none
  t.f.host->put_state(held);
  t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  t.view(win::frame_label("p1"));
  t.view(win::content_label("p1"));
  t.f.fake_views->set_hidden(win::frame_label("p1"), true);
  t.f.fake_views->set_hidden(win::content_label("p1"), true);
  t.f.add("p1", WindowKind::Browser, {40, 40, 640, 480}).workspace_id = "b";

  auto settle = [&] {
    const bool ended = orvex_testing::eventually([&] {
      t.f.main_queue.run_pending();
      return win::visibility_tasks_running() == 0;
    });
    t.f.main_queue.run_pending();
    return ended;
  };
  ASSERT_EQ(cw::sticky::set_sticky(*t.f.host, "p1", cw::Want::On), true);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(t.f.fake_views->view(win::frame_label("p1"))->hidden);
  EXPECT_FALSE(t.f.fake_views->view(win::content_label("p1"))->hidden);

  ASSERT_EQ(cw::sticky::set_sticky(*t.f.host, "p1", cw::Want::Off), false);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(t.f.fake_views->view(win::frame_label("p1"))->hidden) << "back to its own workspace only";
}

TEST(StickyPackages, PinnableAppsAreThePackagesThatOptIn) {
  CanvasFixture f;
  f.canvas->give_manifest("yes", true);
  f.canvas->give_manifest("no", false);
  f.add("p1", WindowKind::App, {0, 0, 400, 300}).app_id = "yes";
  f.add("p2", WindowKind::App, {0, 0, 400, 300}).app_id = "no";
  f.add("p3", WindowKind::App, {0, 0, 400, 300}).app_id = "yes";
  f.add("p4", WindowKind::App, {0, 0, 400, 300}).app_id = "gone";
  f.add("p5", WindowKind::Browser, {0, 0, 400, 300});
  EXPECT_EQ(cw::sticky::pinnable_apps(*f.host), (std::set<std::string, std::less<>>{"yes"}));
  EXPECT_TRUE(cw::sticky::package_allows(*f.host, "yes"));
  EXPECT_FALSE(cw::sticky::package_allows(*f.host, "no"));

  orvex_windows::testing::RegistryHost bare(false);
  EXPECT_TRUE(cw::sticky::pinnable_apps(*bare.host).empty());
  EXPECT_FALSE(cw::sticky::home_of_app(*bare.host, "yes").has_value());
  EXPECT_TRUE(cw::sticky::rehome(*bare.host, "a").empty());
}

TEST(StickyPackages, HomeOfAppIsTheTopmostStickyWindowsHomeOutsideTheActiveWorkspace) {
  struct Win {
    const char* app;
    bool sticky;
    std::optional<std::string> home;
    std::int32_t z;
  };
  struct Case {
    const char* name;
    std::optional<std::string> active;
    std::vector<Win> windows;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {"the highest wins, the active workspace is skipped",
       "a",
       {{"pkg", true, "b", 3}, {"pkg", true, "c", 5}, {"pkg", true, "a", 9}, {"pkg", false, "d", 10},
        {"other", true, "e", 11}, {"pkg", true, std::nullopt, 12}},
       "c"},
      {"a tie goes to the first", "a", {{"pkg", true, "b", 4}, {"pkg", true, "c", 4}}, "b"},
      {"only the active workspace", "a", {{"pkg", true, "a", 4}}, std::nullopt},
      {"no active workspace: any home", std::nullopt, {{"pkg", true, "a", 1}, {"pkg", true, "b", 2}}, "b"},
      {"no window", "a", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    CanvasFixture f;
    f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}}, c.active);
    int n = 0;
    for (const Win& w : c.windows) {
      WindowInfo& record = f.add("p" + std::to_string(++n), WindowKind::App, {0, 0, 400, 300}, w.z);
      record.app_id = w.app;
      record.sticky = w.sticky;
      record.workspace_id = w.home;
    }
    EXPECT_EQ(cw::sticky::home_of_app(*f.host, "pkg"), c.home) << c.name;
  }
}

TEST(StickyRehome, StickyWindowsOfAGoneWorkspaceMoveHome) {
  struct Case {
    const char* name;
    std::vector<std::string> workspaces;
    std::optional<std::string> active;
    std::string gone;
    std::optional<std::string> new_home;
  };
  const Case cases[] = {
      {"to the active workspace", {"a", "b", "c"}, "a", "b", "a"},
      {"the active one goes: the first other", {"a", "b", "c"}, "b", "b", "a"},
      {"no active workspace: the first other", {"b", "c"}, std::nullopt, "b", "c"},
      {"no other workspace: the home is cleared", {"b"}, "b", "b", std::nullopt},
  };
  for (const Case& c : cases) {
    CanvasFixture f;
    f.canvas->give_manifest("global", true, true);
    f.canvas->give_manifest("local", true, false);
    std::vector<std::pair<std::string, std::optional<std::string>>> list;
    for (const std::string& id : c.workspaces) list.emplace_back(id, std::nullopt);
    f.set_workspaces(list, c.active);
    auto add = [&](std::string id, WindowKind kind, std::optional<std::string> app, bool sticky, std::string home) {
      WindowInfo& record = f.add(std::move(id), kind, {0, 0, 400, 300});
      record.app_id = std::move(app);
      record.sticky = sticky;
      record.workspace_id = std::move(home);
    };
    add("p1", WindowKind::Browser, std::nullopt, true, c.gone);
    add("p2", WindowKind::App, "global", true, c.gone);
    add("p3", WindowKind::App, "local", true, c.gone);     // runs for its workspace: stays
    add("p4", WindowKind::App, "unknown", true, c.gone);   // no manifest: stays
    add("p5", WindowKind::Browser, std::nullopt, false, c.gone);  // not sticky: not this call's
    add("p6", WindowKind::Viewer, std::nullopt, true, "z");       // homed elsewhere

    EXPECT_EQ(cw::sticky::rehome(*f.host, c.gone), (Strings{"p1", "p2"})) << c.name;
    auto state = f.registry->lock();
    EXPECT_EQ(state->find("p1")->workspace_id, c.new_home) << c.name;
    EXPECT_EQ(state->find("p2")->workspace_id, c.new_home) << c.name;
    EXPECT_EQ(state->find("p3")->workspace_id, c.gone) << c.name;
    EXPECT_EQ(state->find("p4")->workspace_id, c.gone) << c.name;
    EXPECT_EQ(state->find("p5")->workspace_id, c.gone) << c.name;
    EXPECT_EQ(state->find("p6")->workspace_id, "z") << c.name;
  }
  CanvasFixture f;
  f.add("p1", WindowKind::Browser, {0, 0, 400, 300}).workspace_id = "b";
  EXPECT_TRUE(cw::sticky::rehome(*f.host, "b").empty());
  EXPECT_EQ(f.pushes(), 0u) << "nothing moved, nothing pushed";
}

}  // namespace
}  // namespace orvex_canvas::testing
