#include "libs/ai/memory-domain/shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libs/testing/blocked.h"
#include "libs/testing/eventually.h"

namespace memory_domain::dag::ledger {
// Stands in for the ledger, the one writer.
struct WriteKeyForTests {
  static shared::WriteKey key() { return {}; }
};
}  // namespace memory_domain::dag::ledger

namespace memory_domain::shared {
namespace {

using dag::ledger::WriteKeyForTests;

state::MemoryState at_turn(std::uint64_t turn) {
  state::MemoryState s;
  s.turn = turn;
  return s;
}

TEST(SharedState, WaitingWriterHoldsBackLaterReaders) {
  SharedState shared(at_turn(1));
  std::barrier inside(3);  // the two first readers and the test
  std::atomic<bool> release{false};
  std::atomic<int> order{0};
  std::atomic<int> writer_at{-1}, third_at{-1};
  std::atomic<pid_t> writer_tid{0}, third_tid{0};

  auto first_reader = [&] {
    shared.read([&](const state::MemoryState&) {
      inside.arrive_and_wait();
      while (!release.load()) std::this_thread::yield();
      return 0;
    });
  };
  std::thread r1(first_reader), r2(first_reader);
  inside.arrive_and_wait();  // both readers hold the lock together

  std::thread writer([&] {
    writer_tid = orvex_testing::current_tid();
    shared.write(WriteKeyForTests::key(), [&](state::MemoryState& s) {
      writer_at = order++;
      s.turn = 2;
    });
  });
  ASSERT_TRUE(orvex_testing::eventually([&] { return writer_tid && orvex_testing::waits_in_futex(writer_tid); }));
  std::thread third([&] {
    third_tid = orvex_testing::current_tid();
    const auto turn = shared.read([&](const state::MemoryState& s) {
      third_at = order++;
      return s.turn;
    });
    EXPECT_EQ(turn, 2u);
  });
  // The third reader waits too: the writer's place in the queue comes first.
  ASSERT_TRUE(orvex_testing::eventually([&] { return third_tid && orvex_testing::waits_in_futex(third_tid); }));
  EXPECT_EQ(writer_at.load(), -1);
  EXPECT_EQ(third_at.load(), -1);
  release = true;
  r1.join();
  r2.join();
  writer.join();
  third.join();
  EXPECT_EQ(writer_at.load(), 0);
  EXPECT_EQ(third_at.load(), 1);
}

TEST(SharedState, SnapshotKeepsTheOldState) {
  SharedState shared(at_turn(1));
  const SharedState other = shared;
  EXPECT_TRUE(other == shared);
  const auto before = shared.snapshot();
  shared.write(WriteKeyForTests::key(), [](state::MemoryState& s) { s.turn = 5; });
  EXPECT_EQ(before.turn, 1u);
  EXPECT_EQ(other.read([](const state::MemoryState& s) { return s.turn; }), 5u);
}

TEST(SharedState, AFailingHolderLeavesTheLockUsable) {
  SharedState shared;
  EXPECT_THROW(shared.read([](const state::MemoryState&) -> int { throw std::runtime_error("reader failed"); }),
               std::runtime_error);
  EXPECT_THROW(shared.write(WriteKeyForTests::key(),
                            [](state::MemoryState& s) {
                              s.turn = 3;
                              throw std::runtime_error("writer failed");
                            }),
               std::runtime_error);
  shared.write(WriteKeyForTests::key(), [](state::MemoryState& s) { ++s.turn; });
  EXPECT_EQ(shared.read([](const state::MemoryState& s) { return s.turn; }), 4u);
  // Reads of two different states may nest.
  SharedState second;
  EXPECT_EQ(shared.read([&](const state::MemoryState& a) {
    return a.turn + second.read([](const state::MemoryState& b) { return b.turn; });
  }),
            4u);
}

TEST(SharedStateDeathTest, NestedReadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedState shared;
  EXPECT_DEATH(shared.read([&](const state::MemoryState&) { return shared.snapshot().turn; }),
               "taken again on a thread that already holds it");
  EXPECT_DEATH(shared.read([&](const state::MemoryState&) {
    shared.write(WriteKeyForTests::key(), [](state::MemoryState&) {});
    return 0;
  }),
               "nested read deadlocks");
}

}  // namespace
}  // namespace memory_domain::shared
