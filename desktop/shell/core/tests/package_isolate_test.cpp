// A package started by the core for real: its isolate has the command-API bootstrap of code mode,
// its `wm` calls run as the package under the command policy of the manifest the person approved,
// and the consent layer's read lookup finds it while it runs.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/apps/env.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_packages.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Value;

class PackageIsolateTest : public ::testing::Test {
 protected:
  PackageIsolateTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~PackageIsolateTest() override {
    core_.reset();
    engine_.shutdown();
  }

  std::shared_ptr<orvex_apps::running::RunningApp> start() {
    return testing::start_package(engine_, *core_, apps_.path(), "arranger", R"(
app.define({
  commands: {
    count: async () => (await wm.call("window.list", {})).windows.length,
    switch: async () => wm.call("workspace.switch", { workspaceId: "elsewhere" }),
  },
});
)",
                                  orvex_json::Object{{"permissions", orvex_json::read(R"({"wm": true})").value()}});
  }

  void end(orvex_apps::running::RunningApp& app) { EXPECT_TRUE(testing::end_package(engine_, app)); }

  std::expected<Value, orvex_wm_types::error::ApiError> command(orvex_apps::running::RunningApp& app, std::string name) {
    return orvex_engine::block_on(engine_, app.send("command", std::move(name), Value(), std::nullopt));
  }

  testing::TempProfile profile_{"orvex-package-isolate"};
  orvex_testing::TempDir apps_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(PackageIsolateTest, WmCallsRunUnderThePolicyOfTheApprovedManifest) {
  // Nothing approved yet: the window commands the manifest asks for are withheld.
  auto unapproved = start();
  ASSERT_TRUE(unapproved);
  auto refused = command(*unapproved, "count");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("window.list"), std::string::npos) << refused.error().message;
  core_->app_registry().insert("arranger@global", unapproved);
  auto read = core_->workbench()->package_for_read("arranger", Value(orvex_json::Object{}));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->running);
  EXPECT_FALSE(read->manifest.permissions.wm.requested());
  end(*unapproved);
  core_->app_registry().remove("arranger@global");

  // Approved: the window commands pass, and a command outside them is still refused.
  ASSERT_TRUE(core_->settings_store().update(
      [](orvex_settings::settings::Settings& s) { s.approved_permissions["arranger"] = {"wm"}; }));
  auto approved = start();
  ASSERT_TRUE(approved);
  auto counted = command(*approved, "count");
  ASSERT_TRUE(counted) << counted.error().message;
  EXPECT_TRUE(counted->is_number());
  auto switched = command(*approved, "switch");
  ASSERT_FALSE(switched);
  EXPECT_NE(switched.error().message.find("workspace.switch"), std::string::npos) << switched.error().message;
  end(*approved);
}

}  // namespace
}  // namespace orvex_desktop::api
