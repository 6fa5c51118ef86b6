// Package isolates for the command-road tests, without a script engine: `spawn` of the fake
// environment makes a `RunningApp` whose isolate the test plays (libs/testing/scripted_isolate.h). Each request
// is kept and answered as the test's script says; an unanswered one stays pending until the test
// completes it (or never), as a package that takes its time would. The instances run on the clock
// the test hands in, so a 30 second wait passes when the test moves a `ManualClock`.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/apps/dev.h"
#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/scripted_isolate.h"

namespace orvex_apps::scripted {

using running::AppRequest;
using running::Reply;

using ScriptedIsolate = orvex_testing::ScriptedIsolate;

// {"args": the payload, "ctx": the context} for every request: what the fixtures' `echo` does.
inline std::optional<Reply> echo_back(const AppRequest& request) {
  return Reply(orvex_json::Value(
      orvex_json::Object{{"args", request.payload}, {"ctx", request.ctx ? *request.ctx : orvex_json::Value()}}));
}

// Makes the environment's `spawn` start scripted isolates, and `run` registers one directly.
class ScriptedIsolates {
 public:
  ScriptedIsolates(orvex_testing::FakeAppsEnv& env, std::shared_ptr<const orvex_clock::Clock> clock,
                   ScriptedIsolate::Script script = echo_back)
      : env_(env), clock_(std::move(clock)), script_(std::move(script)) {
    env_.on_spawn = [this](AppManifest manifest, std::filesystem::path,
                           std::optional<orvex_desktop_model::Workspace> ws,
                           std::string) -> orvex_engine::Task<env::AppsEnv::Spawned> {
      return spawned(make(std::move(manifest), std::move(ws)));
    };
  }
  ~ScriptedIsolates() {
    env_.on_spawn = nullptr;
    std::lock_guard lock(mu_);
    for (auto& isolate : isolates_) isolate->end();
  }

  // An instance registered under `key` as if it had been started.
  std::shared_ptr<running::RunningApp> run(const std::string& key, AppManifest manifest) {
    auto app = make(std::move(manifest), std::nullopt);
    env_.registry.insert(key, app);
    return app;
  }
  // Every request any isolate read, in the order the isolates were made.
  std::vector<AppRequest> seen() const {
    std::lock_guard lock(mu_);
    std::vector<AppRequest> all;
    for (const auto& isolate : isolates_) {
      for (AppRequest& request : isolate->seen()) all.push_back(std::move(request));
    }
    return all;
  }
  // Answers a request its script left unanswered; false once nobody waits for it.
  bool complete(const std::string& id, Reply reply) {
    std::lock_guard lock(mu_);
    for (const auto& isolate : isolates_) {
      if (isolate->pending()->complete(id, reply)) return true;
    }
    return false;
  }

 private:
  static orvex_engine::Task<env::AppsEnv::Spawned> spawned(std::shared_ptr<running::RunningApp> app) { co_return app; }
  std::shared_ptr<running::RunningApp> make(AppManifest manifest, std::optional<orvex_desktop_model::Workspace> ws) {
    auto [sender, receiver] = running::request_queue();
    auto pending = std::make_shared<running::Pending>();
    auto app = std::make_shared<running::RunningApp>(std::move(manifest), std::move(ws), std::move(sender), pending,
                                                     std::nullopt, clock_);
    std::lock_guard lock(mu_);
    isolates_.push_back(std::make_unique<ScriptedIsolate>(std::move(receiver), std::move(pending), script_));
    return app;
  }

  orvex_testing::FakeAppsEnv& env_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
  ScriptedIsolate::Script script_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<ScriptedIsolate>> isolates_;
};

// A package environment over a test apps folder (`VAVOVEZ_ER_APPS_DIR`), whose active workspace
// is "ws-a", whose windows all lie in "ws-a", whose developer error ring is `errors_`, and whose
// packages start as scripted isolates on a manual clock. `script` answers every request.
class ScriptedRoadTest : public ::testing::Test {
 protected:
  explicit ScriptedRoadTest(ScriptedIsolate::Script script = echo_back,
                            std::shared_ptr<orvex_testing::FakeAppsEnv> env = orvex_testing::FakeAppsEnv::make())
      : env_(std::move(env)), isolates_(*env_, clock_, std::move(script)) {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    env_->on_active_workspace_id = [] { return std::optional<std::string>("ws-a"); };
    env_->on_active_or_default = [] {
      orvex_desktop_model::Workspace active;
      active.id = "ws-a";
      return std::optional(active);
    };
    env_->on_workspace_of_window = [](std::string_view) { return std::optional<std::string>("ws-a"); };
    env_->error_log = &errors_;
  }

  std::filesystem::path apps() const { return root_.path() / "apps"; }
  static orvex_json::Value json(std::string_view text) {
    auto read = orvex_json::read(text);
    EXPECT_TRUE(read.has_value()) << text;
    return read ? *read : orvex_json::Value();
  }
  // The spawns the environment was asked for: "spawn <id> <key>".
  std::vector<std::string> spawns() const {
    std::vector<std::string> out;
    for (const std::string& call : env_->calls_seen()) {
      if (call.starts_with("spawn ")) out.push_back(call);
    }
    return out;
  }
  // The requests of that kind the isolates read.
  std::vector<AppRequest> seen(std::string_view kind) const {
    std::vector<AppRequest> out;
    for (AppRequest& request : isolates_.seen()) {
      if (request.kind == kind) out.push_back(std::move(request));
    }
    return out;
  }
  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir root_;
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  dev::ErrorLog errors_;
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_;
  ScriptedIsolates isolates_;
  orvex_engine::Engine engine_{2};
};

}  // namespace orvex_apps::scripted
