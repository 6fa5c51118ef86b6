// A package's video and music jobs in the workbench's job store: the job table files them through
// the core's code-mode hooks into the real task database, under the package's caller, and a
// package started again reads each one from there with `app.ai.result`: its result, its error, or
// its state while it runs. The jobs are filed by hand, so nothing is live and every answer comes
// from the store; a done job's video is handed back while the blob store or a kept file holds it.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/ai/error.h"
#include "desktop/ai/media_ledger.h"
#include "desktop/app-host/ai_jobs.h"
#include "desktop/host/blobs.h"
#include "desktop/apps/env.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_packages.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_desktop::api {
namespace {

namespace media = orvex_ai::media;
using orvex_ai::error::AiError;
using orvex_ai::error::AiErrorCode;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

class PackageAiJobsTest : public ::testing::Test {
 protected:
  PackageAiJobsTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~PackageAiJobsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  // The package "clips", whose command `result` answers what `app.ai.result` gives for the id, or
  // the code and message it throws.
  std::shared_ptr<orvex_apps::running::RunningApp> start() {
    return testing::start_package(engine_, *core_, apps_.path(), "clips", R"(
app.define({
  commands: {
    result: async ({ id }) => {
      try {
        return { answer: await app.ai.result(id) };
      } catch (e) {
        return { code: e.code, message: e.message };
      }
    },
  },
});
)");
  }

  void end(orvex_apps::running::RunningApp& app) { EXPECT_TRUE(testing::end_package(engine_, app)); }

  std::string result(orvex_apps::running::RunningApp& app, const std::string& id) {
    auto answered = orvex_engine::block_on(
        engine_, app.send("command", std::string("result"), Value(Object{{"id", Value(id)}}), std::nullopt));
    if (!answered) return "failed: " + answered.error().message;
    return orvex_json::to_string(*answered);
  }

  // The job's record as the console reads it.
  Value record(const std::string& id) {
    auto answered = orvex_engine::block_on(
        engine_, Core::dispatch_as(core_, Caller::Console{}, "jobs.get", Value(Object{{"id", Value(id)}})));
    EXPECT_TRUE(answered) << answered.error().message;
    return answered.value_or(Value());
  }
  std::string state_of(const std::string& id) {
    const Value found = record(id);
    const Value* state = found.is_object() ? found.find("state") : nullptr;
    return state != nullptr && state->is_string() ? state->as_string() : "(none)";
  }

  testing::TempProfile profile_{"orvex-package-ai-jobs"};
  orvex_testing::TempDir apps_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(PackageAiJobsTest, APackagesJobsAreReadFromTheJobStoreAfterItStartsAgain) {
  const std::shared_ptr<media::JobLedger> ledger = orvex_app_host::ai_jobs::ledger(*core_);
  ASSERT_NE(dynamic_cast<orvex_app_host::ai_jobs::JobTable*>(ledger.get()), nullptr)
      << "the core keeps code-mode hooks, so jobs go to its job store";

  // The package runs while its jobs start; the media services settle them later.
  const std::shared_ptr<orvex_apps::running::RunningApp> first = start();
  ASSERT_TRUE(first);
  ledger->started("ai-video-done", "clips", media::Kind::video_generate);
  ledger->started("ai-video-failed", "clips", media::Kind::video_edit);
  ledger->started("ai-music-running", "clips", media::Kind::music_generate);
  ledger->started("ai-video-others", "other", media::Kind::video_generate);
  ledger->started("ai-video-gone", "clips", media::Kind::video_generate);
  const std::string held = core_->blobs().put("app:clips", "video/mp4", orvex_host::blobs::Bytes{1, 2, 3}).value();
  const std::string video = R"({"video":{"handle":")" + held + R"(","mime":"video/mp4","size":3}})";
  ledger->settled("ai-video-done", media::Kind::video_generate, orvex_json::read(video).value());
  ledger->settled("ai-video-gone", media::Kind::video_generate,
                  orvex_json::read(R"({"video":{"handle":"b1","mime":"video/mp4","size":3}})").value());
  ledger->settled("ai-video-failed", media::Kind::video_edit,
                  std::unexpected(AiError{.code = AiErrorCode::rate_limited, .message = "Try again shortly.",
                                          .retry_after = 30}));
  ledger->settled("ai-video-others", media::Kind::video_generate, Value(Object{}));
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return state_of("ai-video-done") == "done" && state_of("ai-video-gone") == "done" &&
           state_of("ai-video-failed") == "failed" &&
           state_of("ai-music-running") == "running" && state_of("ai-video-others") == "done";
  })) << orvex_json::to_string(record("ai-video-failed"));

  // The store files each job under the package that started it, with its one call.
  const Value done = record("ai-video-done");
  EXPECT_EQ(orvex_json::to_string(*done.find("owner")), R"("clips")");
  EXPECT_EQ(orvex_json::to_string(*done.find("sourcePreview")), R"("app.ai.video.generate")");
  EXPECT_EQ(orvex_json::to_string(*done.find("calls")), R"([{"command":"app.ai.video.generate","ok":true}])");
  EXPECT_EQ(orvex_json::to_string(*record("ai-video-others").find("owner")), R"("other")");
  EXPECT_EQ(result(*first, "ai-music-running"), R"({"answer":{"state":"running"}})");
  end(*first);

  // Started again: the live jobs are gone, the store answers.
  const std::shared_ptr<orvex_apps::running::RunningApp> again = start();
  ASSERT_TRUE(again);
  EXPECT_EQ(result(*again, "ai-video-done"),
            R"({"answer":{"video":{"handle":")" + held + R"(","mime":"video/mp4","size":3},"state":"done"}})");
  EXPECT_EQ(result(*again, "ai-video-gone"),
            R"({"code":"provider_error","message":"The video for job ai-video-gone is no longer kept. Run it again."})");
  EXPECT_EQ(result(*again, "ai-video-failed"), R"({"code":"rate_limited","message":"Try again shortly."})");
  EXPECT_EQ(result(*again, "ai-music-running"), R"({"answer":{"state":"running"}})");
  EXPECT_EQ(result(*again, "ai-video-others"),
            R"({"code":"invalid_input","message":"result: \"ai-video-others\" is not a job this package started"})");
  EXPECT_EQ(result(*again, "ai-video-never"),
            R"({"code":"invalid_input","message":"result: \"ai-video-never\" is not a job this package started"})");
  end(*again);
}

}  // namespace
}  // namespace orvex_desktop::api
