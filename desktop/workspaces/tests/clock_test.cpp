#include "desktop/workspaces/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "desktop/host/testing/fake_host.h"

namespace {

// The host's clock when it keeps one, so that stamps follow a test's manual clock; the system's
// clocks otherwise.
TEST(WorkspaceClock, IsTheHostsWhenItKeepsOneAndTheSystemsOtherwise) {
  auto host = orvex_testing::FakeHost::make();
  const auto before = std::chrono::system_clock::now();
  EXPECT_GE(orvex_workspaces::workspaces::clock_of(*host).now(), before);

  const auto start = orvex_clock::WallTime{} + std::chrono::hours(24 * 365 * 30);
  std::shared_ptr<const orvex_clock::Clock> manual = std::make_shared<orvex_clock::ManualClock>(start);
  host->put_state(manual);
  EXPECT_EQ(orvex_workspaces::workspaces::clock_of(*host).now(), start);
}

}  // namespace
