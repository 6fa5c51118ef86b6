// What the core's package environment knows of a package's tabs and browser views: a command
// context built with no caller names whoever the running command was called by (through the
// dispatcher's `apps.<id>.<command>`), else the core; and a browser view a package opened under
// its own id counts as one of its views, so that its instance is kept while the view is open.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/app-host/env.h"
#include "desktop/app-host/tabs.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Value;

class PackageViewsEnvTest : public ::testing::Test {
 protected:
  PackageViewsEnvTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~PackageViewsEnvTest() override {
    core_.reset();
    engine_.shutdown();
  }

  orvex_app_host::env::AppHostEnv& env() {
    auto held = orvex_host::host::state<std::shared_ptr<orvex_app_host::env::AppHostEnv>>(*core_);
    EXPECT_TRUE(held && *held);
    return **held;
  }

  testing::TempProfile profile_{"orvex-package-views-env"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

orvex_engine::Task<std::string> caller_in_context(orvex_app_host::env::AppHostEnv& env) {
  co_await orvex_engine::yield();
  const std::optional<Value> ctx = env.command_ctx("notes", Value(orvex_json::Object{}), std::nullopt);
  co_return ctx && ctx->string_at("caller") ? *ctx->string_at("caller") : std::string("(none)");
}

TEST_F(PackageViewsEnvTest, TheCommandContextNamesWhoeverTheRunningCommandWasCalledBy) {
  EXPECT_EQ(orvex_engine::block_on(engine_, caller_in_context(env())), "core");
  EXPECT_EQ(orvex_engine::block_on(engine_, orvex_app_host::tabs::as_caller("agent:ada", caller_in_context(env()))),
            "agent:ada");
  // A caller given is the one named.
  const auto given = orvex_engine::block_on(
      engine_, orvex_app_host::tabs::as_caller("agent:ada", [](orvex_app_host::env::AppHostEnv& e) -> orvex_engine::Task<std::string> {
        co_return *e.command_ctx("notes", Value(orvex_json::Object{}), "console")->string_at("caller");
      }(env())));
  EXPECT_EQ(given, "console");
}

TEST_F(PackageViewsEnvTest, AViewOwnedUnderThePackageIdKeepsItsViewsOpen) {
  auto* registry = orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(*core_);
  ASSERT_NE(registry, nullptr);
  EXPECT_FALSE(env().browser_views_open("viewer"));
  {
    const std::lock_guard lock((*registry)->owners_lock());
    (*registry)->owners()["viewer"].insert("p7");
  }
  EXPECT_TRUE(env().browser_views_open("viewer"));
  EXPECT_FALSE(env().browser_views_open("notes"));
}

}  // namespace
}  // namespace orvex_desktop::api
