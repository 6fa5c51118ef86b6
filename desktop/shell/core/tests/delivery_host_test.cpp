// The core as the delivery code's environment: a real core on a temporary HOME.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::api {
namespace {

class DeliveryHostCore : public ::testing::Test {
 protected:
  DeliveryHostCore() {
    orvex_surface::contract::install(orvex_surface::builtin());
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~DeliveryHostCore() override {
    core_.reset();
    engine_.shutdown();
  }

  std::vector<std::string> window_ids() {
    std::vector<std::string> ids;
    core_->with_windows([&](const orvex_agents::env::Windows& windows) {
      for (const auto& window : windows) ids.push_back(window.id);
    });
    return ids;
  }

  testing::TempProfile profile_{"orvex-delivery-host"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(DeliveryHostCore, ClosesAWindowThroughTheRegistry) {
  core_->with_windows_mut([](orvex_agents::env::Windows& windows) {
    for (std::string id : {"w1", "w2"}) {
      orvex_desktop_model::WindowInfo window;
      window.id = id;
      window.kind = orvex_desktop_model::WindowKind::App;
      window.app_id = "claude";
      window.agent = "fox-" + id;
      windows.push_back(std::move(window));
    }
  });
  orvex_delivery::env::DeliveryHost& host = *core_;
  ASSERT_TRUE(host.close_window("w1").has_value());
  EXPECT_EQ(window_ids(), std::vector<std::string>{"w2"});

  const auto missing = host.close_window("w9");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "no window w9");
  EXPECT_EQ(window_ids(), std::vector<std::string>{"w2"});
}

}  // namespace
}  // namespace orvex_desktop::api
