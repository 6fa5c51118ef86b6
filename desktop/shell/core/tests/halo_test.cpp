// The native halo as the windowed shell hands it to a real core: the window manager finds the first
// one handed over in the core's typed state, and none before.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/windows/glow_native.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::api {
namespace {

namespace glow = orvex_windows::windows::glow_native;

class NoHalo final : public glow::Halo {
 public:
  void show(std::string_view, const glow::HaloFrame&) override {}
  void hide() override {}
};

TEST(CoreHalo, TheWindowManagerFindsTheFirstHaloHandedOver) {
  testing::TempProfile profile{"orvex-core-halo"};
  orvex_engine::Engine engine{2};
  orvex_engine::Engine::install(engine);
  std::shared_ptr<Core> core = Core::new_arc();

  EXPECT_EQ(glow::halo(*core), nullptr);
  auto first = std::make_shared<NoHalo>();
  core->set_halo(nullptr);
  core->set_halo(first);
  core->set_halo(std::make_shared<NoHalo>());
  EXPECT_EQ(glow::halo(*core), first);

  core.reset();
  engine.shutdown();
}

}  // namespace
}  // namespace orvex_desktop::api
