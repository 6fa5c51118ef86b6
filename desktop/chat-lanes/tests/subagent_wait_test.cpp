#include "desktop/chat-lanes/subagent_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace {

namespace registry = orvex_chat_lanes::lanes::registry;
namespace provenance = orvex_desktop_permissions::provenance;

TEST(SubagentCancelled, CompletesOnARequestMadeBeforeOrWhileItWaits) {
  orvex_engine::Engine engine(2);
  registry::Registry reg(std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{}));
  const auto early = reg.create("t1", "x", 0, false, provenance::Origin::host(provenance::Surface::Chat));
  ASSERT_TRUE(reg.cancel("t1"));
  orvex_engine::block_on(engine, orvex_chat_lanes::lanes::subagent::cancelled(early));

  const auto late = reg.create("t2", "x", 0, false, provenance::Origin::host(provenance::Surface::Chat));
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    orvex_engine::block_on(engine, orvex_chat_lanes::lanes::subagent::cancelled(late));
    done = true;
  });
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(reg.cancel("t2"));
  waiter.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
