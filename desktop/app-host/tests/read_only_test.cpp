// The read lookup of a package for the consent layer and code mode: which running instance serves
// a call's target, and the manifest cut down to what the person approved.
#include "desktop/app-host/read_only.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_app_host::read_only {
namespace {

using orvex_apps::running::RunningApp;
using orvex_wm_types::manifest::AppManifest;

class ReadOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VAVOVEZ_ER_APPS_DIR", (dir_.path() / "apps").c_str(), 1);
    ASSERT_TRUE(orvex_testing::packages::write(dir_.path() / "apps", "diary", "app.define({});"));
    env_->fake_host->set_settings(settings_.get());
    env_->on_workspace_of_window = [](std::string_view window) -> std::optional<std::string> {
      if (window == "app-7") return "ws-b";
      return std::nullopt;
    };
    env_->on_active_or_default = [] {
      orvex_desktop_model::Workspace active;
      active.id = "ws-a";
      return std::optional(active);
    };
  }

  // A running instance of `id` in workspace `workspace` (global without one), asking for terminals.
  void run(const std::string& id, std::optional<std::string> workspace) {
    AppManifest manifest;
    manifest.id = id;
    manifest.permissions.pty.value = true;
    if (!workspace) manifest.scope = "global";
    std::optional<orvex_desktop_model::Workspace> serves;
    if (workspace) {
      serves.emplace();
      serves->id = *workspace;
    }
    auto [sender, receiver] = orvex_apps::running::request_queue();
    receivers_.push_back(std::move(receiver));
    auto app = std::make_shared<RunningApp>(manifest, serves, std::move(sender),
                                            std::make_shared<orvex_apps::running::Pending>(), std::nullopt,
                                            std::make_shared<orvex_clock::SystemClock>());
    env_->registry.insert(id + "@" + workspace.value_or("global"), app);
  }

  ForRead read(std::string_view id, std::string_view args) {
    return approved_for_read(*env_, id, orvex_json::read(args).value());
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir dir_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::vector<orvex_apps::running::RequestReceiver> receivers_;
};

TEST_F(ReadOnlyTest, TheInstanceServingTheTargetIsFound) {
  run("notes", "ws-b");
  run("clock", std::nullopt);
  struct Case {
    const char* name;
    std::string_view id;
    std::string_view args;
    bool running;
    bool manifest;
  };
  // A package that runs elsewhere still answers the manifest it runs with; one that neither runs
  // nor is installed answers none.
  const Case cases[] = {
      {"a window of the instance's workspace", "notes", R"({"windowId": "app-7"})", true, true},
      {"a tab is looked up as a window", "notes", R"({"tabId": "app-7"})", true, true},
      {"the workspace named", "notes", R"({"workspaceId": "ws-b"})", true, true},
      {"the active workspace by default, which it does not serve", "notes", "{}", false, true},
      {"another workspace", "notes", R"({"workspaceId": "ws-c"})", false, true},
      {"a global instance serves every target", "clock", R"({"workspaceId": "ws-c"})", true, true},
      {"an installed package that does not run", "diary", "{}", false, true},
      {"a package that neither runs nor is installed", "mail", "{}", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ForRead found = read(c.id, c.args);
    EXPECT_EQ(found.running, c.running);
    EXPECT_EQ(found.manifest.has_value(), c.manifest);
  }
}

TEST_F(ReadOnlyTest, OnlyWhatThePersonApprovedIsInTheManifest) {
  run("notes", "ws-a");
  ForRead before = read("notes", "{}");
  ASSERT_TRUE(before.manifest);
  EXPECT_FALSE(before.manifest->permissions.pty.requested());

  ASSERT_TRUE(settings_->update([](orvex_settings::settings::Settings& s) { s.approved_permissions["notes"] = {"pty"}; }));
  ForRead after = read("notes", "{}");
  ASSERT_TRUE(after.manifest);
  EXPECT_TRUE(after.manifest->permissions.pty.requested());
}

}  // namespace
}  // namespace orvex_app_host::read_only
