// The window commands as the dispatcher answers them, on a real core in a temporary profile, with
// records put straight into its window registry and the fake native views as the windowed shell.
#include "desktop/shell/core/window_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/windows/api.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_main_window.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/json.h"

namespace orvex_desktop::window_commands {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::json;

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() {
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
  }
  ~WindowCommandsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  api::DispatchResult run(std::string name, Value args) {
    return orvex_engine::block_on(engine_, api::Core::dispatch(core_, std::move(name), std::move(args)));
  }

  void add(std::string id, WindowKind kind, orvex_desktop_chrome::WindowRect rect,
           std::optional<std::string> workspace = std::nullopt, bool sticky = false) {
    auto* registry = orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(*core_);
    ASSERT_NE(registry, nullptr);
    auto state = (*registry)->lock();
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.rect = rect;
    w.workspace_id = std::move(workspace);
    w.sticky = sticky;
    w.tab_strip = orvex_desktop_model::TabStrip{};
    state->windows.push_back(std::move(w));
  }

  api::testing::TempProfile profile_{"orvex-window-commands"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<api::Core> core_;
};

// Absent arguments read as none; a move needs both coordinates; an unknown window is the
// registry's "not_found".
TEST_F(WindowCommandsTest, ArgumentsAndErrors) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;  // the value, or "code: message"
  };
  const Case cases[] = {
      {"window.maximize", "null", R"({"maximized": false})"},
      {"window.maximize", R"({"windowId": "p9"})", R"({"maximized": false})"},
      {"window.move", R"({"windowId": "p9", "y": 5})", "invalid_args: missing field `x`"},
      {"window.move", R"({"windowId": "p9", "x": 1, "y": 5})", "not_found: no window p9"},
      {"window.resize", R"({"windowId": "p9", "width": 300})", "invalid_args: missing field `height`"},
      {"window.setRect", "null", "invalid_args: missing field `windowId`"},
      {"system.hitTest", R"({"x": 1, "y": 2})", "internal: no app handle"},
      {"system.fullscreen", "null", "internal: no app handle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const auto answer = run(c.name, json(c.args));
    if (answer) {
      EXPECT_EQ(*answer, json(c.answer));
    } else {
      EXPECT_EQ(answer.error().code + ": " + answer.error().message, c.answer);
    }
  }
}

// `window.list` filters by workspace and package, marks what shows in the active workspace, says
// which window's page holds unsaved changes, and leaves the tab strip out; arguments that do not
// decode list every window.
TEST_F(WindowCommandsTest, ListMarksVisibleWindowsAndDropsTheTabStrip) {
  ASSERT_TRUE(core_->settings_store()
                  .update([](orvex_settings::settings::Settings& s) { s.active_workspace = "w1"; })
                  .has_value());
  add("p1", WindowKind::Terminal, {0, 0, 400, 300}, "w1");
  add("p2", WindowKind::Viewer, {0, 0, 400, 300}, "w2", /*sticky=*/true);
  add("p3", WindowKind::Viewer, {0, 0, 400, 300});
  core_->window_registry()->lock()->page_titles["p2"].dirty = true;
  const auto all = run("window.list", json(R"({"workspaceId": 7})"));
  ASSERT_TRUE(all.has_value()) << all.error().message;
  const Value* windows = all->find("windows");
  ASSERT_NE(windows, nullptr);
  ASSERT_EQ(windows->as_array().size(), 3u);
  const bool visible[] = {true, true, false};
  const bool dirty[] = {false, true, false};
  for (std::size_t i = 0; i < 3; ++i) {
    const Value& w = windows->as_array()[i];
    EXPECT_EQ(*w.find("visible"), Value(visible[i])) << i;
    EXPECT_EQ(*w.find("dirty"), Value(dirty[i])) << i;
    EXPECT_EQ(w.find("tabStrip"), nullptr) << i;
  }
  const auto filtered = run("window.list", json(R"({"workspaceId": "w2"})"));
  ASSERT_TRUE(filtered.has_value());
  ASSERT_EQ(filtered->find("windows")->as_array().size(), 1u);
  EXPECT_EQ(*filtered->find("windows")->as_array()[0].find("id"), Value("p2"));
}

// The hit test puts the registry's window beside the native answer.
TEST_F(WindowCommandsTest, HitTestSaysWhatTheRegistryPlacesThere) {
  auto views = std::make_shared<orvex_testing::FakeNativeViews>();
  core_->set_app(std::make_shared<orvex_testing::RecordingApp>());
  core_->set_native_views(views);
  core_->set_main_window(std::make_shared<orvex_testing::FakeMainWindow>());
  add("p1", WindowKind::Terminal, {100, 100, 400, 300});
  const auto answer = run("system.hitTest", json(R"({"x": 150, "y": 150})"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, json(R"({"at": [150.0, 150.0], "hit": null, "windowManagerSays": "p1", "views": []})"));
}

// A window is closed by `tabId` or `windowId`; once gone it is "not_found". A window without a
// content page has no placement to report.
TEST_F(WindowCommandsTest, CloseAndPlacement) {
  add("p1", WindowKind::Terminal, {100, 100, 400, 300});
  add("p2", WindowKind::Terminal, {100, 100, 400, 300});
  const auto placement = run("window.placement", json(R"({"windowId": "p1"})"));
  ASSERT_TRUE(placement.has_value()) << placement.error().message;
  EXPECT_EQ(*placement->find("onScreen"), Value());
  EXPECT_EQ(*placement->find("note"), Value("this window kind has no content webview"));

  EXPECT_EQ(run("window.close", json(R"({"windowId": "p1"})")), json(R"({"closed": true})"));
  EXPECT_EQ(run("window.close", json(R"({"tabId": "p2", "force": true})")), json(R"({"closed": true})"));
  const auto again = run("window.close", json(R"({"windowId": "p1"})"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code + ": " + again.error().message, "not_found: no window p1");
  const auto none = run("window.close", json("{}"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, "invalid_args");
  EXPECT_EQ(run("window.list", json("{}")), json(R"({"windows": []})"));
}

// Finishing the first run closes an open guide window and names it; with none open nothing closes.
TEST_F(WindowCommandsTest, FinishingOnboardingClosesTheGuideWindow) {
  add("p1", WindowKind::Onboarding, {100, 100, 600, 500});
  add("p2", WindowKind::Terminal, {100, 100, 400, 300});
  EXPECT_EQ(run("system.finishOnboarding", json("{}")),
            json(R"({"onboarded": true, "skipped": false, "closed": "p1"})"));
  const auto listed = run("window.list", json("{}"));
  ASSERT_TRUE(listed.has_value());
  const Value* windows = listed->find("windows");
  ASSERT_NE(windows, nullptr);
  ASSERT_EQ(windows->as_array().size(), 1u);
  EXPECT_EQ(*windows->as_array()[0].find("id"), Value("p2"));
  EXPECT_EQ(run("system.finishOnboarding", json(R"({"skipped": true})")),
            json(R"({"onboarded": true, "skipped": true, "closed": null})"));
}

// The launcher and the create sheet toggle without `open`; opening the create sheet closes the
// launcher.
TEST_F(WindowCommandsTest, LauncherAndCreateSheet) {
  EXPECT_EQ(run("system.launcher", json("null")), json(R"({"launcher": true})"));
  EXPECT_EQ(run("system.launcher", json("{}")), json(R"({"launcher": false})"));
  EXPECT_EQ(run("system.launcher", json(R"({"open": true})")), json(R"({"launcher": true})"));
  EXPECT_EQ(run("workspace.newSheet", json(R"({"open": true})")), json(R"({"createOpen": true})"));
  EXPECT_EQ(run("system.launcher", json("{}")), json(R"({"launcher": true})")) << "the sheet closed it";
  EXPECT_EQ(run("workspace.newSheet", json("{}")), json(R"({"createOpen": false})"));
}

}  // namespace
}  // namespace orvex_desktop::window_commands
