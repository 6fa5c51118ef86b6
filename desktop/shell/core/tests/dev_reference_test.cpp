// The development commands at the desktop, on a real core in a temporary profile with a package
// installed in a folder of the test's: every verb of the family reaches the developer tools and
// answers their own answers and errors.
#include "desktop/shell/core/dev_reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/apps/dev.h"
#include "desktop/apps/dev_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_desktop::dev_reference {
namespace {

namespace fs = std::filesystem;

class DevReferenceTest : public ::testing::Test {
 protected:
  DevReferenceTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", (profile_.dir.path() / "apps").c_str(), 1);
    ::setenv("VAVOVEZ_ER_CONFIG_DIR", (profile_.dir.path() / "config").c_str(), 1);
    auto written = orvex_testing::packages::notes(profile_.dir.path() / "apps");
    EXPECT_TRUE(written) << written.error().message;
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
  }
  ~DevReferenceTest() override {
    core_->app_registry().stop_all();
    core_.reset();
    engine_.shutdown();
  }

  // "ok <answer>" or "<code>: <message>".
  std::string run(std::string name, std::string_view args,
                  orvex_wm_types::caller::Caller caller = orvex_wm_types::caller::Caller::Console{}) {
    auto read = orvex_json::read(args);
    auto answer = orvex_engine::block_on(
        engine_, dev_command(core_, std::move(name), read ? *read : orvex_json::Value(), std::move(caller)));
    if (!answer) return answer.error().code + ": " + answer.error().message;
    return "ok " + orvex_json::to_string(*answer);
  }

  api::testing::TempProfile profile_{"orvex-dev-reference"};
  orvex_testing::SavedEnv saved_env_{"VAVOVEZ_ER_APPS_DIR", "VAVOVEZ_ER_CONFIG_DIR"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<api::Core> core_;
};

TEST_F(DevReferenceTest, EveryVerbReachesTheTools) {
  // A reload of the installed package starts it and reports each stage.
  const std::string reloaded = run("app.reload", R"({"appId": "notes", "report": true})");
  ASSERT_TRUE(reloaded.starts_with(R"(ok {"appId":"notes","ok":true,"reason":"requested")")) << reloaded;
  EXPECT_EQ(core_->app_registry().running_ids().size(), 1u);
  EXPECT_EQ(run("app.reload", "{}"), "invalid_args: app.reload needs an appId");
  // A failed reload is an error without "report", and a report with it; both are in the log.
  EXPECT_TRUE(run("app.reload", R"({"appId": "mail"})").starts_with("not_found: reload of mail failed in validate: "));
  EXPECT_TRUE(run("app.reload", R"({"appId": "mail", "report": true})").starts_with(R"(ok {"appId":"mail","ok":false)"));
  const std::string errors = run("app.errors", R"({"appId": "mail", "clear": true})");
  EXPECT_NE(errors.find(R"("phase":"reload:validate")"), std::string::npos) << errors;
  EXPECT_EQ(run("app.errors", R"(["mail", "", null, false, false, false, "", null, null, false, null, null, null, 0, false, null])"), R"(ok {"appId":"mail","errors":[]})");

  for (const std::string_view verb : orvex_apps::dev_commands::kVerbs) {
    EXPECT_TRUE(served(verb)) << verb;
  }
}

// Where the publish key goes is the person's to say: the caller decides whether "registry" counts.
TEST_F(DevReferenceTest, OnlyThePersonNamesThePackageServicesAddress) {
  using orvex_wm_types::caller::Caller;
  const fs::path nowhere = profile_.dir.path() / "no-package";
  const std::string args = R"({"path": ")" + nowhere.string() + R"(", "registry": "http://127.0.0.1:9"})";
  const std::string forbidden = "forbidden: the package service's address is the person's to change";
  EXPECT_EQ(run("app.publish", args, Caller::Package{"notes"}), forbidden);
  EXPECT_EQ(run("app.publish", args, Caller::Agent{"notes", "ada"}), forbidden);
  // A command-port client counts as the person only under the isolated test route, off here.
  EXPECT_EQ(run("app.publish", args, Caller::External{}), forbidden);
  // The person's submission goes on to the folder's own checks.
  const std::string person = run("app.publish", args);
  EXPECT_TRUE(person.starts_with("not_found: cannot read " + (nowhere / "manifest.json").string() + ": ")) << person;
}

}  // namespace
// A command that opened a coding agent on a folder approves the folder for that agent, in its
// window's workspace; anything missing approves nothing.
TEST_F(DevReferenceTest, AFolderACodingAgentWasOpenedOnIsHandedToIt) {
  const fs::path folder = fs::canonical(profile_.dir.path() / "apps" / "notes");
  core_->with_windows_mut([](orvex_agents::env::Windows& windows) {
    orvex_desktop_model::WindowInfo window;
    window.id = "w1";
    window.kind = orvex_desktop_model::WindowKind::App;
    window.workspace_id = "ws-4";
    windows.push_back(window);
  });
  const auto approved = [&](const std::string& agent) {
    return core_->allows_command("agent:packageFolder", folder.string(), agent, std::nullopt);
  };
  const auto result = [&](std::string_view agent) {
    return orvex_json::read(R"({"path": )" + orvex_json::to_string(orvex_json::Value(folder.string())) +
                            R"(, "agent": )" + std::string(agent) + "}")
        .value();
  };
  hand_folder(*core_, result(R"({"opened": false, "address": "fern"})"));
  hand_folder(*core_, result(R"({"opened": true})"));
  EXPECT_FALSE(approved("fern"));
  hand_folder(*core_, result(R"({"opened": true, "address": "birch", "windowId": "w1"})"));
  EXPECT_TRUE(approved("birch"));
  EXPECT_FALSE(approved("fern"));
  hand_folder(*core_, orvex_json::read(R"({"path": "/no/such/orvex", "agent": {"opened": true, "address": "oak"}})").value());
  EXPECT_FALSE(core_->allows_command("agent:packageFolder", "/no/such/orvex", "oak", std::nullopt));
}

}  // namespace orvex_desktop::dev_reference
