// `agents.list` at the dispatcher: a real core on a temporary HOME with packages installed in its
// apps folder and agent windows in its window registry; the answer held to the reply type the
// surface declares.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

class AgentsListCommand : public ::testing::Test {
 protected:
  AgentsListCommand() {
    setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    orvex_surface::contract::install(orvex_surface::builtin());
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~AgentsListCommand() override {
    core_.reset();
    engine_.shutdown();
  }

  std::filesystem::path apps() const { return profile_.dir.path() / "apps"; }

  std::string list(Caller caller) {
    const DispatchResult answer = orvex_engine::block_on(
        engine_, Core::dispatch_as(core_, std::move(caller), "agents.list", Value(Object{{"ignored", Value(1)}})));
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  testing::TempProfile profile_{"orvex-agents-list"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

constexpr std::string_view kCoreRows =
    R"({"address":"system","kind":"core","help":"the workbench assistant","running":true},)"
    R"({"address":"console","kind":"core","help":"the person at the console","running":true})";

TEST_F(AgentsListCommand, AnswersTheCorePartiesWithoutAgentPackages) {
  EXPECT_EQ(list(Caller::Console{}), "{\"agents\":[" + std::string(kCoreRows) + "]}");
}

TEST_F(AgentsListCommand, ListsTheAgentPackagesAndTheirWindowsFromTheRegistry) {
  ASSERT_TRUE(orvex_testing::packages::write(
      apps(), "claude", "app.define({});",
      Object{{"name", Value("Claude Code")},
             {"agent", Value(Object{{"help", Value("writes code")}})}}));
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});"));
  core_->with_windows_mut([](orvex_agents::env::Windows& windows) {
    orvex_desktop_model::WindowInfo fox;
    fox.id = "w1";
    fox.kind = orvex_desktop_model::WindowKind::App;
    fox.app_id = "claude";
    fox.agent = "fox";
    fox.role = "reviewer";
    fox.workspace_id = "ws2";
    windows.push_back(fox);
    // A window with an agent name whose package declares no agent is nobody to talk to.
    orvex_desktop_model::WindowInfo pen = fox;
    pen.id = "w2";
    pen.app_id = "notes";
    pen.agent = "pen";
    windows.push_back(pen);
  });

  EXPECT_EQ(list(Caller::Agent{"claude", "fox"}),
            "{\"agents\":[" + std::string(kCoreRows) +
                R"(,{"address":"claude","kind":"package","name":"Claude Code","help":"writes code",)"
                R"("running":false,"instances":["fox"]},)"
                R"({"address":"fox","kind":"instance","name":"fox","of":"claude","windowId":"w1",)"
                R"("workspaceId":"ws2","help":"writes code","role":"reviewer","running":false,"health":null})"
                "]}");
}

}  // namespace
}  // namespace orvex_desktop::api
