#include "desktop/consent/policy_slot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace orvex_policy {
namespace {

TEST(PolicySlot, HoldsThePolicyWhileTheGuardLives) {
  const auto slot = PolicySlot::create();
  EXPECT_FALSE(slot->current());
  {
    const PolicyGuard guard = install(slot, TaskPolicy::root());
    ASSERT_TRUE(slot->current());
    EXPECT_EQ(slot->current()->lane, PolicyLane::Console);
  }
  EXPECT_FALSE(slot->current());

  // A run that ends with an error still empties its slot.
  try {
    const PolicyGuard guard = install(slot, TaskPolicy::chat(std::nullopt, {}));
    throw std::runtime_error("the script failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(slot->current());
}

TEST(PolicySlot, ASecondInstallReplacesAndTheFirstGuardStillEmpties) {
  const auto slot = PolicySlot::create();
  std::optional<PolicyGuard> first(install(slot, TaskPolicy::root()));
  const std::optional<TaskPolicy> copy = slot->current();

  std::optional<PolicyGuard> second(install(slot, TaskPolicy::chat("/w", {})));
  ASSERT_TRUE(slot->current());
  EXPECT_EQ(slot->current()->lane, PolicyLane::Chat);

  first.reset();
  EXPECT_FALSE(slot->current());
  // What was copied out earlier stays as it was.
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->lane, PolicyLane::Console);
  EXPECT_TRUE(copy->commands.scope().is_any());
}

TEST(PolicySlot, TheGuardKeepsTheSlotAliveAndIsReadFromOtherThreads) {
  std::weak_ptr<PolicySlot> watched;
  std::optional<PolicyGuard> guard;
  {
    const auto slot = PolicySlot::create();
    watched = slot;
    guard.emplace(install(slot, TaskPolicy::root()));
  }
  const auto slot = watched.lock();
  ASSERT_TRUE(slot);
  std::optional<TaskPolicy> seen;
  std::thread([&] { seen = slot->current(); }).join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->lane, PolicyLane::Console);

  // A moved guard empties the slot once, when its new owner drops it.
  PolicyGuard moved = std::move(*guard);
  guard.reset();
  EXPECT_TRUE(slot->current());
  moved = install(PolicySlot::create(), TaskPolicy::root());
  EXPECT_FALSE(slot->current());
}

}  // namespace
}  // namespace orvex_policy
