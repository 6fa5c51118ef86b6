// The panel commands as the dispatcher answers them, on a real core in a temporary profile with
// the fake native views and main window as the windowed shell and a recording application handle.
#include "desktop/shell/core/panel_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/windows/pill.h"
#include "libs/platform/engine/engine.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_main_window.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/json.h"

namespace orvex_desktop::panel_commands {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using Push = orvex_testing::RecordingApp::Push;

class PanelCommandsTest : public ::testing::Test {
 protected:
  PanelCommandsTest() {
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
    core_->set_app(app_);
    core_->set_native_views(views_);
    core_->set_main_window(std::make_shared<orvex_testing::FakeMainWindow>());
  }
  ~PanelCommandsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  api::DispatchResult run(std::string name, std::string_view args, Caller caller = Caller::Console{}) {
    return orvex_engine::block_on(engine_,
                                  api::Core::dispatch_as(core_, std::move(caller), std::move(name), json(args)));
  }
  // The answer, or the error as "code: message".
  std::string answer(std::string name, std::string_view args, Caller caller = Caller::Console{}) {
    const api::DispatchResult result = run(std::move(name), args, std::move(caller));
    if (!result) return result.error().code + ": " + result.error().message;
    return orvex_json::to_string(*result);
  }

  api::testing::TempProfile profile_{"orvex-panel-commands"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::RecordingApp> app_ = std::make_shared<orvex_testing::RecordingApp>();
  std::shared_ptr<orvex_testing::FakeNativeViews> views_ = std::make_shared<orvex_testing::FakeNativeViews>();
  std::shared_ptr<api::Core> core_;
};

// Each show-or-hide command without its boolean toggles, and with it sets; the reply names the
// state reached.
TEST_F(PanelCommandsTest, ShowOrHideCommandsToggleWithoutTheirBoolean) {
  struct Step {
    std::string name;
    std::string args;
    std::string reply;
  };
  const std::vector<Step> steps = {
      {"palette.open", "{}", R"({"palette":true})"},
      {"palette.open", "{}", R"({"palette":false})"},
      {"system.sidebar", "{}", R"({"docked":true})"},
      {"system.sidebar", R"({"open": true})", R"({"docked":true})"},
      {"system.sidebar", "{}", R"({"docked":false})"},
      {"system.inbox", "null", R"({"open":true})"},
      {"system.inbox", R"({"open": false})", R"({"open":false})"},
      // The rail shows by default: the first toggle dismisses it.
      {"system.brief", "{}", R"({"open":false})"},
      {"system.brief", "{}", R"({"open":true})"},
      {"prompt.open", "{}", R"({"open":true})"},
      {"prompt.open", "{}", R"({"open":false})"},
      {"system.consoleFullscreen", "{}", R"({"fullscreen":false})"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(answer(step.name, step.args), step.reply) << step.name << " " << step.args;
  }
}

TEST_F(PanelCommandsTest, SizesAreClampedAndAnswered) {
  struct Case {
    std::string name;
    std::string args;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"system.consoleHeight", R"({"fraction": 0.05})", R"({"fraction":0.2})"},
      {"system.consoleHeight", R"({"fraction": 1.5})", R"({"fraction":0.9})"},
      {"brief.resize", R"({"width": 10})", R"({"width":260.0})"},
      {"brief.resize", "{}", R"({"width":260.0})"},
      {"brief.resize", R"({"width": 400, "dx": 1000})", R"({"width":400.0})"},
      {"brief.resize", R"({"dx": 40})", R"({"width":360.0})"},
      {"prompt.resize", R"({"height": 500})", R"({"ok":true})"},
      {"brief.raise", "null", "null"},
      {"voice.hover", R"({"over": "yes"})", "null"},
      {"voice.tasks", R"({"shelf": true, "list": 120})", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.name, c.args), c.reply) << c.name << " " << c.args;
}

TEST_F(PanelCommandsTest, ArgumentsThatDoNotDecodeAreInvalid) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"system.consoleHeight", "{}"},
           {"prompt.resize", R"({"height": "tall"})"},
           {"brief.resize", R"({"width": "wide"})"},
           {"palette.open", R"({"open": 1})"},
           {"system.console", R"({"tab": 3})"},
           {"inbox.simulate", R"({"from": "system"})"},
       }) {
    const api::DispatchResult result = run(name, args);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().code, "invalid_args") << name;
  }
}

// The pill's hover and reports: a hovered pill widens only while the call is live (an idle report
// keeps it compact, the phase compared exactly), and the speech port's `in_call` follows the
// reported phase.
TEST_F(PanelCommandsTest, TheHoveredPillWidensOnlyWhileTheReportedCallIsLive) {
  struct Step {
    std::string name;
    std::string args;
    std::uint8_t shape;
    bool in_call;
  };
  const std::vector<Step> steps = {
      {"voice.hover", R"({"over": true})", 0, false},
      {"voice.report", R"({"phase": "idle", "doing": ""})", 0, false},
      {"voice.report", R"({"phase": "live", "doing": "listening"})", 1, true},
      {"voice.hover", R"({"over": false})", 0, true},
      {"voice.hover", R"({"over": true})", 1, true},
      {"voice.report", R"({"phase": "Live"})", 0, false},
      {"voice.report", R"({"phase": "live"})", 1, true},
      {"voice.report", "{}", 0, false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(answer(step.name, step.args), "null") << step.name << " " << step.args;
    EXPECT_EQ(orvex_windows::windows::pill_shape(*core_), step.shape) << step.name << " " << step.args;
    EXPECT_EQ(core_->speech()->in_call(), step.in_call) << step.name << " " << step.args;
  }
}

// The console's page hears the tab named before the state set; the answer carries both.
TEST_F(PanelCommandsTest, TheConsoleCommandTellsTheConsolePageTheTabThenTheState) {
  EXPECT_EQ(answer("system.console", R"({"tab": "jobs"})"), R"({"open":true,"tab":"jobs"})");
  std::vector<Push> console;
  for (const Push& push : app_->pushes()) {
    if (push.webview_label == "wm-console") console.push_back(push);
  }
  const std::vector<Push> wanted = {{"wm-console", "wm://console-tab", R"("jobs")"},
                                    {"wm-console", "wm://console-toggle", "true"}};
  EXPECT_EQ(console, wanted);
  EXPECT_EQ(answer("system.console", R"({"open": false})"), R"({"open":false,"tab":null})");
}

TEST_F(PanelCommandsTest, SidebarRowsAreTheUisOwn) {
  EXPECT_EQ(answer("ui.sidebarRows", R"({"rows": [{"id": "w1,w2", "x": 0, "y": 40, "w": 260, "h": 28}]})",
                   Caller::External{}),
            "forbidden: ui.sidebarRows is the UI's own");
  EXPECT_EQ(answer("ui.sidebarRows", R"({"rows": [{"id": "w1,w2", "x": 0, "y": 40, "w": 260, "h": 28}]})"),
            R"({"rows":2})");
  EXPECT_EQ(answer("ui.sidebarRows", R"({"rows": "none"})"), R"({"rows":0})");
}

}  // namespace
}  // namespace orvex_desktop::panel_commands
