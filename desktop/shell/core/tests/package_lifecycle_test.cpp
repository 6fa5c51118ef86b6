// The package lifecycle on a real core: a package installed in the profile's apps folder, started
// in two workspaces with a window in each, stopped (the active workspace's instance ends, the
// windows go in both), and the lookups and command calls the inbox and delivery reach the package
// system through.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/apps/commands.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/windows/api.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/switching.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_desktop::api {
namespace {

namespace ws = orvex_workspaces::workspaces;
using orvex_json::Value;

class PackageLifecycleTest : public ::testing::Test {
 protected:
  PackageLifecycleTest() {
    EXPECT_TRUE(orvex_testing::packages::notes(orvex_apps::apps_dir()));
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
    for (const char* name : {"one", "two"}) {
      orvex_testing::TempDir& folder = folders_.emplace_back();
      auto made = ws::create(*core_, std::string(name), folder.path().string(), std::nullopt, std::nullopt);
      EXPECT_TRUE(made) << (made ? "" : made.error().message);
      if (made) ids_.push_back(made->id);
    }
  }
  ~PackageLifecycleTest() override {
    core_->app_registry().stop_all();
    core_.reset();
    engine_.shutdown();
  }

  orvex_apps::env::AppsEnv& env() { return core_->apps_env(); }
  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }
  std::vector<std::string> app_windows() {
    std::vector<std::string> out;
    for (const auto& window : env().windows()) {
      if (window.app_id == "notes") out.push_back(window.id);
    }
    return out;
  }

  testing::TempProfile profile_{"orvex-package-lifecycle"};
  std::deque<orvex_testing::TempDir> folders_;
  std::vector<std::string> ids_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(PackageLifecycleTest, AStopEndsTheActiveWorkspacesInstanceAndClosesTheWindowsOfEveryWorkspace) {
  ASSERT_EQ(ids_.size(), 2u);
  ASSERT_TRUE(ws::switch_to(*core_, ids_[0]));
  auto manifest = orvex_apps::load_installed("notes");
  ASSERT_TRUE(manifest) << manifest.error().message;
  for (const std::string& id : ids_) {
    auto started = run(orvex_apps::start_in(env(), "notes", id));
    ASSERT_TRUE(started) << started.error().message;
    auto window = env().open_app_window_in(*manifest, std::nullopt, std::nullopt, id);
    ASSERT_TRUE(window) << window.error().message;
  }
  ASSERT_EQ(app_windows().size(), 2u);
  EXPECT_EQ(core_->running_app_ids(), (std::vector<std::string>{"notes@" + ids_[0], "notes@" + ids_[1]}));

  // The inbox's and delivery's lookups: a scope naming a workspace, or a window.
  EXPECT_EQ(core_->instance_at("notes", ids_[1]), "notes@" + ids_[1]);
  EXPECT_EQ(core_->instance_for_window("notes", app_windows()[1]), "notes@" + ids_[1]);
  EXPECT_TRUE(core_->running_anywhere("notes"));
  EXPECT_EQ(*core_->manifest_for("notes")->string_at("id"), "notes");
  EXPECT_EQ(core_->installed_apps().size(), 1u);
  auto called = run(core_->call_command_at("notes", "echo", orvex_json::read(R"({"n": 1})").value(), ids_[1]));
  ASSERT_TRUE(called) << called.error().message;
  EXPECT_EQ(orvex_json::to_string(*called->find("args")), R"({"n":1})");

  auto stopped = run(orvex_apps::stop(env(), "notes"));
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(core_->running_app_ids(), std::vector<std::string>{"notes@" + ids_[1]});
  EXPECT_TRUE(app_windows().empty());

  // Delivery never starts a package.
  auto not_running = run(core_->call_command_at("notes", "echo", Value(orvex_json::Object{}), ids_[0]));
  ASSERT_FALSE(not_running);
  EXPECT_EQ(not_running.error().code, "not_running");
  EXPECT_EQ(core_->running_app_ids(), std::vector<std::string>{"notes@" + ids_[1]});
}

}  // namespace
}  // namespace orvex_desktop::api
