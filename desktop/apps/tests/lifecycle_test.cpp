// Starting and stopping package instances against a played isolate: the answers of a start (a
// second start, a global package from two workspaces, waiting inbox messages), the first-run
// seeding wait, concurrent starts of one key, a failed spawn, and a stop (its grace on a clock the
// test moves, blobs, windows in every workspace, the hook token, held messages, the key of the
// active workspace, a package whose folder is gone) and a staged reload.
#include "desktop/apps/lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/apps/dev.h"
#include "desktop/apps/dev_loop.h"
#include "desktop/apps/lookup.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "desktop/apps/testing/scripted_isolate.h"

namespace orvex_apps {
namespace {

using namespace std::chrono_literals;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::ScriptedIsolate;
namespace packages = orvex_testing::packages;

orvex_desktop_model::Workspace workspace(std::string id) {
  orvex_desktop_model::Workspace w;
  w.id = std::move(id);
  w.name = w.id;
  return w;
}

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    EXPECT_TRUE(packages::notes(apps()));
    EXPECT_TRUE(packages::clock(apps()));
    EXPECT_TRUE(packages::daemon(apps()));
    env_->error_log = &errors_;
    env_->fake_host->set_settings(settings_.get());
    env_->on_active_or_default = [this] { return std::optional(workspace(active_)); };
    env_->on_active_workspace_id = [this] { return std::optional(active_); };
    env_->on_enriched_workspace = [](std::string_view id) {
      return std::expected<orvex_desktop_model::Workspace, orvex_wm_types::error::ApiError>(workspace(std::string(id)));
    };
    env_->on_spawn = [this](AppManifest manifest, std::filesystem::path, std::optional<orvex_desktop_model::Workspace> in,
                            std::string) -> orvex_engine::Task<AppsEnv::Spawned> { return spawned(std::move(manifest), std::move(in)); };
  }

  using AppsEnv = orvex_apps::env::AppsEnv;

  orvex_engine::Task<AppsEnv::Spawned> spawned(AppManifest manifest, std::optional<orvex_desktop_model::Workspace> in) {
    ++spawns_;
    if (slow_spawn_) co_await orvex_engine::sleep_for(20ms);
    ScriptedIsolate::Played played = ScriptedIsolate::instance(std::move(manifest), clock_, script_, std::move(in), hook_token_);
    isolates_.push_back(played.isolate);
    co_return played.app;
  }

  std::filesystem::path apps() const { return root_.path() / "apps"; }
  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }
  Value ok(Answer answer) {
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().code + ": " + answer.error().message);
    return answer ? std::move(*answer) : Value();
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir root_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(root_.path() / "settings.json");
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  dev::ErrorLog errors_;
  orvex_engine::Engine engine_{4};
  std::string active_ = "w1";
  std::atomic<int> spawns_{0};
  bool slow_spawn_ = false;
  ScriptedIsolate::Script script_ = ScriptedIsolate::echo;
  std::optional<std::string> hook_token_;
  std::vector<std::shared_ptr<ScriptedIsolate>> isolates_;
};

TEST_F(LifecycleTest, ASecondStartAnswersAlreadyRunningAndAGlobalPackageRunsOnceForEveryWorkspace) {
  EXPECT_EQ(orvex_json::to_string(ok(run(start(*env_, "notes")))),
            R"({"started":"notes","instance":"notes@w1","delivered":0})");
  EXPECT_EQ(orvex_json::to_string(ok(run(start(*env_, "notes")))),
            R"({"started":"notes","instance":"notes@w1","alreadyRunning":true})");
  EXPECT_EQ(spawns_, 1);

  EXPECT_EQ(*ok(run(start_in(*env_, "clock", "w1"))).string_at("instance"), "clock@global");
  EXPECT_TRUE(ok(run(start_in(*env_, "clock", "w2"))).find("alreadyRunning"));
  EXPECT_EQ(env_->registry.running_ids(), (std::vector<std::string>{"clock@global", "notes@w1"}));
  // A per-workspace package named with a workspace runs there.
  EXPECT_EQ(*ok(run(start_in(*env_, "notes", "w2"))).string_at("instance"), "notes@w2");
  EXPECT_EQ(spawns_, 3);
}

TEST_F(LifecycleTest, APackageWithoutAWindowGetsItsWaitingMessagesAtTheStart) {
  env_->on_deliver_pending = [](std::string_view) { return std::size_t{3}; };
  ::testing::internal::CaptureStdout();
  const Value daemon = ok(run(start(*env_, "daemon")));
  const Value notes = ok(run(start(*env_, "notes")));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(daemon.find("delivered")->to_u64(), 3u);
  EXPECT_EQ(notes.find("delivered")->to_u64(), 0u);
  EXPECT_EQ(printed, "[orvex-desktop] daemon: delivered 3 waiting message(s)\n");
  const std::vector<std::string> calls = env_->calls_seen();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "deliver_pending daemon"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "deliver_pending notes"), 0);
}

TEST_F(LifecycleTest, AStartWaitsForTheFirstRunSeeding) {
  auto [seeding_done, seeding] = orvex_engine::one_shot<bool>();
  auto shared = std::make_shared<decltype(seeding)>(std::move(seeding));
  env_->on_seeded = [shared]() -> orvex_engine::Task<void> { (void)co_await shared->wait(orvex_clock::SystemClock(), std::nullopt); };
  std::atomic<bool> finished = false;
  auto started = orvex_engine::spawn(engine_, [](env::AppsEnv* env, std::atomic<bool>* flag) -> orvex_engine::Task<Answer> {
    Answer answer = co_await start(*env, "notes");
    *flag = true;
    co_return answer;
  }(env_.get(), &finished));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(finished);
  EXPECT_EQ(spawns_, 0);
  seeding_done.send(true);
  EXPECT_TRUE(ok(started.get()).find("delivered"));
  EXPECT_EQ(spawns_, 1);
}

TEST_F(LifecycleTest, TenConcurrentStartsOfOneKeySpawnOneIsolate) {
  slow_spawn_ = true;
  std::vector<orvex_engine::JoinHandle<Answer>> starts;
  for (int i = 0; i < 10; ++i) starts.push_back(orvex_engine::spawn(engine_, start(*env_, "notes")));
  int already = 0;
  for (auto& handle : starts) already += ok(handle.get()).find("alreadyRunning") != nullptr;
  EXPECT_EQ(spawns_, 1);
  EXPECT_EQ(already, 9);
  EXPECT_EQ(env_->registry.running_ids(), std::vector<std::string>{"notes@w1"});
}

TEST_F(LifecycleTest, AFailedSpawnIsAnsweredAndRecordedForTheDeveloperTools) {
  env_->on_spawn = [](AppManifest, std::filesystem::path, std::optional<orvex_desktop_model::Workspace>,
                      std::string) -> orvex_engine::Task<AppsEnv::Spawned> {
    co_return std::unexpected(orvex_wm_types::error::ApiError("app_error", "main.ts: boom"));
  };
  ::testing::internal::CaptureStderr();
  Answer failed = run(start(*env_, "notes"));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), orvex_wm_types::error::ApiError("app_error", "main.ts: boom"));
  ASSERT_EQ(errors_.recent("notes").size(), 1u);
  EXPECT_EQ(errors_.recent("notes")[0].phase, "start");
  EXPECT_EQ(errors_.recent("notes")[0].message, "app_error: main.ts: boom");
  EXPECT_TRUE(env_->registry.running_ids().empty());

  // Ids from outside never name a folder outside the apps folder; a missing package is the
  // loader's error.
  Answer outside = run(start(*env_, "../notes"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, "invalid_args");
  Answer missing = run(start(*env_, "nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
}

TEST_F(LifecycleTest, AStopEndsThePackageAfterItsGraceDropsItsBlobsAndClosesItsWindowsEverywhere) {
  script_ = ScriptedIsolate::silent;  // ignores "stop"
  hook_token_ = "tok-1";
  env_->on_handler_stopped = [](std::string_view) { return std::size_t{2}; };
  ok(run(start_in(*env_, "notes", "w1")));
  ok(run(start_in(*env_, "notes", "w2")));
  const std::shared_ptr<ScriptedIsolate> first = isolates_[0];
  auto mine = env_->blob_store.put("app:notes", "text/plain", {'a'});
  auto other = env_->blob_store.put("app:other", "text/plain", {'b'});
  ASSERT_TRUE(mine && other);
  env_->on_windows = [] {
    auto window = [](std::string id, orvex_desktop_model::WindowKind kind, std::optional<std::string> app,
                     std::string ws) {
      orvex_desktop_model::WindowInfo w;
      w.id = std::move(id);
      w.kind = kind;
      w.app_id = std::move(app);
      w.workspace_id = std::move(ws);
      return w;
    };
    using K = orvex_desktop_model::WindowKind;
    return std::vector{window("a1", K::App, "notes", "w1"), window("a2", K::App, "notes", "w2"),
                       window("b1", K::Browser, std::nullopt, "w1"), window("c1", K::App, "clock", "w1")};
  };

  ::testing::internal::CaptureStdout();
  auto stopping = orvex_engine::spawn(engine_, stop(*env_, "notes"));
  // The stop waits for the package's answer to "stop" until the grace has passed.
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() > 0 && !first->seen().empty(); }));
  EXPECT_FALSE(first->ended());
  clock_->advance(2900ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(first->ended());
  clock_->advance(100ms);
  EXPECT_EQ(orvex_json::to_string(ok(stopping.get())), R"({"stopped":"notes"})");
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(first->ended());
  EXPECT_EQ(first->kinds(), std::vector<std::string>{"stop"});
  EXPECT_EQ(printed, "[orvex-desktop] notes: 2 message(s) it was holding go back to the queue\n");
  // Only the active workspace's instance stops; the windows go in both workspaces.
  EXPECT_EQ(env_->registry.running_ids(), std::vector<std::string>{"notes@w2"});
  EXPECT_FALSE(isolates_[1]->ended());
  const std::vector<std::string> calls = env_->calls_seen();
  auto seen = [&](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
  EXPECT_EQ(seen("close_window a1"), 1);
  EXPECT_EQ(seen("close_window a2"), 1);
  EXPECT_EQ(seen("close_window b1") + seen("close_window c1"), 0);
  EXPECT_EQ(seen("forget_hook_token notes tok-1"), 1);
  EXPECT_EQ(seen("release_ptys"), 1);
  EXPECT_FALSE(env_->blob_store.get("app:notes", *mine));
  EXPECT_TRUE(env_->blob_store.get("app:other", *other));
}

TEST_F(LifecycleTest, StoppingWhatDoesNotRunOrWhoseFolderIsGone) {
  Answer none = run(stop(*env_, "notes"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), orvex_wm_types::error::ApiError("not_found", "app notes is not running"));

  // A package whose folder went is looked up under its global key.
  ok(run(start(*env_, "clock")));
  std::filesystem::remove_all(apps() / "clock");
  EXPECT_TRUE(run(stop(*env_, "clock")));
  EXPECT_TRUE(env_->registry.running_ids().empty());
  ok(run(start(*env_, "notes")));
  std::filesystem::remove_all(apps() / "notes");
  Answer gone = run(stop(*env_, "notes"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "not_found");
}

TEST_F(LifecycleTest, AReloadRetiresEveryInstanceOnceItsReplacementRuns) {
  ok(run(start_in(*env_, "notes", "w1")));
  ok(run(start_in(*env_, "notes", "w2")));
  const auto before = env_->registry.get("notes@w1");
  const dev_loop::ReloadReport report = run(dev_loop::reload(*env_, "notes", "reconfigured"));
  ASSERT_TRUE(report.ok) << report.to_error().message;
  // Without windows the package's usual instance (the active workspace's) is the one started.
  EXPECT_EQ(report.instances, std::vector<std::string>{"notes@w1"});
  EXPECT_EQ(env_->registry.running_ids(), std::vector<std::string>{"notes@w1"});
  EXPECT_NE(env_->registry.get("notes@w1"), before);
  EXPECT_TRUE(isolates_[0]->ended());
  EXPECT_TRUE(isolates_[1]->ended());
  EXPECT_EQ(isolates_[0]->kinds(), std::vector<std::string>{"stop"});
  EXPECT_EQ(isolates_[1]->kinds(), std::vector<std::string>{"stop"});
  EXPECT_EQ(spawns_, 3);
}

}  // namespace
}  // namespace orvex_apps
