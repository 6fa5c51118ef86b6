// A real core on an engine of its own, over a temporary profile, for tests that send it commands
// and read the answers as text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api::testing {

class CoreCommandsTest : public ::testing::Test {
 protected:
  // The variables of `env`, which may name places in the profile, are set before the core starts:
  // its start-up work reads the environment on other threads.
  using Env = std::function<orvex_testing::SetEnv::Values(const TempProfile&)>;

  explicit CoreCommandsTest(std::string_view profile, const Env& env = {}) : profile_(profile) {
    if (env) env_.emplace(env(profile_));
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~CoreCommandsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  // The answer as JSON text, or "code: message".
  static std::string text_of(const orvex_host::host::DispatchResult& answer) {
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  }
  std::string run(std::string name, std::string_view args = "{}",
                  orvex_wm_types::caller::Caller caller = orvex_wm_types::caller::Caller::Console{}) {
    return text_of(orvex_engine::block_on(
        engine_, Core::dispatch_as(core_, std::move(caller), std::move(name), orvex_testing::json(args))));
  }

  // A window of that kind in the core's registry, as if it had opened (no view is made for it).
  void add_window(std::string id, orvex_desktop_model::WindowKind kind,
                  std::optional<std::string> workspace = std::nullopt) {
    auto state = core_->window_registry()->lock();
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.rect = {100, 100, 640, 480};
    w.workspace_id = std::move(workspace);
    state->windows.push_back(std::move(w));
  }

  TempProfile profile_;  // first: the profile's variables are set before the core is made
  std::optional<orvex_testing::SetEnv> env_;  // put back once the engine has stopped
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

}  // namespace orvex_desktop::api::testing
