#include "desktop/chat-lanes/core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "desktop/chat-lanes/registry.h"
#include "libs/platform/clock/clock.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"

namespace {

namespace registry = orvex_chat_lanes::lanes::registry;

TEST(LanesCore, TasksUseTheEnvironmentsRegistryOrElseTheProcessWideOne) {
  orvex_clock::ManualClock clock{orvex_clock::WallTime{std::chrono::hours(1)}};
  const auto core = orvex_testing::FakeLanesCore::make(clock);
  EXPECT_EQ(&orvex_chat_lanes::core::registry_of(*core), &registry::registry());

  registry::Registry own(std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{}));
  core->set_registry(&own);
  EXPECT_EQ(&orvex_chat_lanes::core::registry_of(*core), &own);
  // The chat's operations reach the same chat through either interface.
  EXPECT_EQ(&core->lanes()->chat(), &core->fake_chat().chat());
}

}  // namespace
