// A real core on a profile of the test's own, with the built-in command surface installed and an
// engine of two workers: commands run through the core's one dispatch, as a caller given.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop::api::testing {

// The answer as text: its JSON, or "code: message".
inline std::string text_of(const DispatchResult& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

class DispatchingCore : public ::testing::Test {
 protected:
  explicit DispatchingCore(std::string_view profile) : profile_(profile) {
    orvex_surface::contract::install(orvex_surface::builtin());
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~DispatchingCore() override {
    core_.reset();
    engine_.shutdown();
  }

  DispatchResult run(orvex_wm_types::caller::Caller caller, std::string name,
                     orvex_json::Value args = orvex_json::Object{}) {
    return orvex_engine::block_on(engine_,
                                  Core::dispatch_as(core_, std::move(caller), std::move(name), std::move(args)));
  }

  TempProfile profile_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

}  // namespace orvex_desktop::api::testing
