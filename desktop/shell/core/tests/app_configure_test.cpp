// The settings page's save of a package's configuration, as the page sends it: through the real
// IPC guard to a real core in a temporary profile, with a package installed in a folder of the
// test's. The answer is the package store's; its errors come back as IPC errors.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/page_invoke.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/core/window_ipc.h"
#include "desktop/shell/ipc/guard.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_desktop::window_ipc {
namespace {

using Reply = std::expected<std::string, std::string>;

class AppConfigureTest : public ::testing::Test {
 protected:
  AppConfigureTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", (profile_.dir.path() / "apps").c_str(), 1);
    ::setenv("VAVOVEZ_ER_CONFIG_DIR", config_dir().c_str(), 1);
    auto written = orvex_testing::packages::notes(profile_.dir.path() / "apps");
    EXPECT_TRUE(written) << written.error().message;
    orvex_testing::captured_log().take();
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
    guard_ = std::make_shared<ipc_guard::Guard>(core_->trace_log(), ready_hooks(core_));
    registered_ = register_bodies(*guard_, core_);
    views_->set_invoke_handler(ipc_guard::Guard::handler(guard_));
  }
  ~AppConfigureTest() override {
    views_->set_invoke_handler({});
    guard_.reset();
    core_.reset();
    engine_.shutdown();
  }

  std::filesystem::path config_dir() const { return profile_.dir.path() / "config"; }
  std::optional<std::string> saved() const {
    auto read = orvex_fs::read_file(config_dir() / "notes.json");
    return read ? std::optional<std::string>(*read) : std::nullopt;
  }
  Reply call(std::string args_json) {
    return api::testing::invoke_as_page(*views_, "host-ui", "app_configure", std::move(args_json));
  }

  api::testing::TempProfile profile_{"orvex-app-configure"};
  orvex_testing::SavedEnv saved_env_{"VAVOVEZ_ER_APPS_DIR", "VAVOVEZ_ER_CONFIG_DIR"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<api::Core> core_;
  std::shared_ptr<ipc_guard::Guard> guard_;
  std::expected<void, std::string> registered_;
  std::shared_ptr<orvex_testing::FakeNativeViews> views_ = std::make_shared<orvex_testing::FakeNativeViews>();
};

TEST_F(AppConfigureTest, TheSettingsPageSavesAndIsAnsweredWhatMoved) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  EXPECT_EQ(
      call(R"({"appId": "notes", "values": {"engine": 6, "color": "blue"}, "restart": true})"),
      Reply(R"({"id":"notes","values":{"engine":6,"color":"blue"},"changed":["engine"],"restartFields":["engine"],"windows":0,"told":0,"restartNeeded":false,"restarted":false})"));
  EXPECT_EQ(saved(), std::optional<std::string>("{\n  \"engine\": 6,\n  \"color\": \"blue\"\n}"));
  // Left out, the values are none and no restart is asked for.
  EXPECT_EQ(
      call(R"({"appId": "notes"})"),
      Reply(R"({"id":"notes","values":{"engine":6,"color":"blue"},"changed":[],"restartFields":[],"windows":0,"told":0,"restartNeeded":false,"restarted":false})"));
}

TEST_F(AppConfigureTest, BadArgumentsAndRefusedSavesAreIpcErrorsAndWriteNothing) {
  ASSERT_TRUE(registered_.has_value()) << registered_.error();
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"values": {}})", R"(invalid args for app_configure: missing argument "appId")"},
      {R"({"appId": "notes", "values": [1]})", R"(invalid args for app_configure: argument "values" is not an object)"},
      {R"({"appId": "notes", "restart": "yes"})",
       R"(invalid args for app_configure: argument "restart" is not true or false)"},
      {R"({"appId": "notes", "values": {"size": 1}})",
       R"(invalid_args: app notes declares no config field "size" (has: color, engine))"},
      {R"({"appId": "mail", "values": {}})", nullptr},
      {R"({"appId": "../notes", "values": {}})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Reply reply = call(c.args);
    ASSERT_FALSE(reply);
    if (c.error) EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_TRUE(call(R"({"appId": "mail", "values": {}})").error().starts_with("not_found: "));
}

}  // namespace
}  // namespace orvex_desktop::window_ipc
