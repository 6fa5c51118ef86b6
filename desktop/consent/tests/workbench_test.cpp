#include "desktop/consent/workbench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "desktop/consent/testing/fake_workbench.h"

namespace {

using orvex_consent::workbench::CoreHandle;
using orvex_consent::workbench::Workbench;
using orvex_testing::FakeWorkbench;

TEST(CoreHandle, IsEmptyUntilAttached) {
  CoreHandle handle;
  EXPECT_EQ(handle.upgrade(), nullptr);
  EXPECT_FALSE(handle.attach(nullptr));
  EXPECT_EQ(handle.upgrade(), nullptr);
}

TEST(CoreHandle, KeepsTheFirstCoreOnly) {
  auto first = std::make_shared<FakeWorkbench>();
  auto second = std::make_shared<FakeWorkbench>();
  CoreHandle handle;

  EXPECT_TRUE(handle.attach(first));
  EXPECT_FALSE(handle.attach(second));

  std::shared_ptr<Workbench> core = handle.upgrade();
  EXPECT_EQ(core.get(), first.get());
}

TEST(CoreHandle, HoldsTheCoreOnlyWhileAnOperationUsesIt) {
  auto core = std::make_shared<FakeWorkbench>();
  std::weak_ptr<FakeWorkbench> watch = core;
  CoreHandle handle;
  handle.attach(core);
  EXPECT_EQ(core.use_count(), 1);  // the handle keeps no strong reference

  {
    std::shared_ptr<Workbench> during = handle.upgrade();
    ASSERT_NE(during, nullptr);
    during->push_state();
    EXPECT_EQ(core.use_count(), 2);
  }
  EXPECT_EQ(core->state_pushes(), 1u);

  core.reset();
  EXPECT_TRUE(watch.expired());
  // The core is gone: operations see no core, and a later attach cannot replace it.
  EXPECT_EQ(handle.upgrade(), nullptr);
  EXPECT_FALSE(handle.attach(std::make_shared<FakeWorkbench>()));
  EXPECT_EQ(handle.upgrade(), nullptr);
}

TEST(CoreHandle, ConcurrentAttachesStoreExactlyOneCore) {
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<FakeWorkbench>> cores;
  for (int i = 0; i < kThreads; ++i) cores.push_back(std::make_shared<FakeWorkbench>());
  CoreHandle handle;
  std::atomic<int> stored{0};
  std::atomic<int> seen_other{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        if (handle.attach(cores[i])) stored.fetch_add(1);
        std::shared_ptr<Workbench> now = handle.upgrade();
        if (now == nullptr) seen_other.fetch_add(1);  // attached before this read: never empty
      });
    }
  }
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(seen_other.load(), 0);
  std::shared_ptr<Workbench> winner = handle.upgrade();
  int matches = 0;
  for (const auto& core : cores) matches += core.get() == winner.get() ? 1 : 0;
  EXPECT_EQ(matches, 1);
}

}  // namespace
