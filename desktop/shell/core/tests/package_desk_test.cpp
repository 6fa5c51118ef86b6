// Packages reaching the desktop's own services through the real core: the headless program has no
// screen grabber, now-playing display or Save chooser, so a download asks nobody and writes
// nothing, and a capture is unavailable; an image blob attached by a package joins the chat's next
// turn; the services the windowed shell hands over are what package ops then get.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/app-host/env.h"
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

namespace fs = std::filesystem;
using orvex_json::Value;

// A now-playing display that shows nothing: only its identity matters here.
class SilentCenter final : public orvex_native_views::media::Center {
 public:
  void show(const orvex_native_views::media::NowPlaying&) override {}
  void clear() override {}
};

class DeskServicesTest : public ::testing::Test {
 protected:
  DeskServicesTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~DeskServicesTest() override {
    if (app_) testing::end_package(engine_, *app_);
    app_.reset();
    core_.reset();
    engine_.shutdown();
  }

  orvex_apps::env::AppsEnv& env() { return testing::apps_env(*core_); }

  // Starts the package "exporter" with every permission these ops read approved; its commands
  // answer what each call settled with.
  void start() {
    const Value permissions = orvex_json::read(R"({"screen": true, "media": true, "assistant": true})").value();
    ASSERT_TRUE(core_->settings_store().update([](orvex_settings::settings::Settings& s) {
      s.approved_permissions["exporter"] = {"screen", "media", "assistant"};
    }));
    app_ = testing::start_package(engine_, *core_, apps_.path(), "exporter", R"(
const settle = async (f) => {
  try { return { ok: await f() }; } catch (e) { return { code: e.code ?? null, message: e.message }; }
};
app.define({
  commands: {
    download: () => settle(() => app.download("eyJhIjoxfQ==", "application/json", "a.json")),
    capture: () => settle(() => app.screen.capture({ mode: "display" })),
    attach: () => settle(() => {
      const { handle } = app.blobs.put("iVBORw0KGgo=", "image/png");
      return app.agent.attach(handle, { note: "the chart" });
    }),
  },
});
)",
                                  orvex_json::Object{{"permissions", permissions}});
    ASSERT_TRUE(app_);
  }

  std::string command(std::string name) {
    auto answer = orvex_engine::block_on(engine_, app_->send("command", std::move(name), Value(), std::nullopt));
    if (!answer) return "failed " + answer.error().code + ": " + answer.error().message;
    return orvex_json::to_string(*answer);
  }

  testing::TempProfile profile_{"orvex-package-desk"};
  orvex_testing::TempDir apps_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
  std::shared_ptr<orvex_apps::running::RunningApp> app_;
};

TEST_F(DeskServicesTest, HeadlessNothingIsAskedOrWrittenAndAttachedImagesReachTheChat) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(command("download"), R"({"code":"unavailable","message":"no display to ask where to save"})");
  EXPECT_EQ(command("capture"),
            R"({"code":"unavailable","message":"screen capture needs a display, and this program has none"})");
  // Nothing was written beside the package or in the profile's folders.
  for (const fs::path& root : {apps_.path(), profile_.dir.path()}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      EXPECT_NE(entry.path().filename(), "a.json") << entry.path();
    }
  }

  EXPECT_EQ(command("attach"), R"({"ok":{"attached":true}})");
  const std::vector<orvex_chat::chat::Attachment> taken = core_->conversation().take_attachments();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], (orvex_chat::chat::Attachment{.media_type = "image/png", .data = "iVBORw0KGgo="}));
}

TEST_F(DeskServicesTest, TheServicesHandedOverAreThoseOfPackageOpsAndTheFirstHandOverCounts) {
  auto& host_env = dynamic_cast<orvex_app_host::env::AppHostEnv&>(env());
  EXPECT_EQ(host_env.desk().now_playing, nullptr);
  EXPECT_FALSE(host_env.desk().post);

  auto first = std::make_shared<SilentCenter>();
  core_->set_desk(orvex_native_views::DeskServices{.grabber = nullptr, .now_playing = first, .post = {}, .panels = {}});
  core_->set_desk(orvex_native_views::DeskServices{
      .grabber = nullptr, .now_playing = std::make_shared<SilentCenter>(), .post = {}, .panels = {}});
  EXPECT_EQ(host_env.desk().now_playing, first);
}

}  // namespace
}  // namespace orvex_desktop::api
