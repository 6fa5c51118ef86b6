// The order of the window manager's locks (checked in debug builds: a lock taken out of order
// aborts with both names instead of deadlocking), and the registry used from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/windows/api.h"
#include "desktop/windows/lock_rank.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/windows.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using namespace orvex_windows::windows;

// A tab implementer that wrongly reads the registry from an operation called with its lock held.
class ReentrantLeaves final : public seams::WindowLeaves {
 public:
  explicit ReentrantLeaves(orvex_host::host::Host& host) : host_(host) {}
  bool tab_sidebar_docked(const WindowInfo& record) override {
    auto state = api::win_state(host_);
    return state && state->find(record.id) != nullptr;
  }

 private:
  orvex_host::host::Host& host_;
};

TEST(LockRankDeathTest, ALeavesOperationThatRetakesTheRegistryLockAborts) {
  if constexpr (!lock_rank::kChecked) GTEST_SKIP() << "the lock order is checked in debug builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RegistryHost h;
  h.add("p1", WindowKind::Browser);
  seams::Leaves holder{std::make_shared<ReentrantLeaves>(*h.host)};
  h.host->put_state(holder);
  EXPECT_DEATH(
      {
        auto state = h.registry->lock();
        (void)tabs::sidebar::docked(*h.host, state->windows.front());
      },
      "window manager lock order: the window registry's state taken while the window registry's state is held");
}

TEST(LockRankDeathTest, ACanvasLockTakenUnderTheRegistryLockAborts) {
  if constexpr (!lock_rank::kChecked) GTEST_SKIP() << "the lock order is checked in debug builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RegistryHost h;
  lock_rank::RankedMutex slide{lock_rank::kCanvas, "the canvas slide"};
  EXPECT_DEATH(
      {
        auto state = h.registry->lock();
        const std::lock_guard canvas(slide);
      },
      "window manager lock order: the canvas slide taken while the window registry's state is held");
}

TEST(LockRankTest, LocksTakenInOrderAndReleasedLeaveNoRecordBehind) {
  RegistryHost h;
  lock_rank::RankedMutex slide{lock_rank::kCanvas, "the canvas slide"};
  lock_rank::RankedMutex inner{lock_rank::kSizes, "the inner size"};
  for (int round = 0; round < 2; ++round) {
    const std::lock_guard canvas(slide);
    auto state = h.registry->lock();
    const std::lock_guard sizes(inner);
    state->top_z += 1;
  }
  // Each released lock is forgotten: taken again alone, in any order, nothing aborts.
  { auto state = h.registry->lock(); }
  { const std::lock_guard canvas(slide); }
  { const std::lock_guard sizes(inner); }
  { auto state = h.registry->lock(); }
  EXPECT_EQ(h.registry->lock()->top_z, 2);
}

TEST(RegistryThreadsTest, ManyThreadsAddLookUpAndRequestAtOnce) {
  RegistryHost h;
  h.set_workspaces({{"ws-1", std::nullopt}}, "ws-1");
  constexpr int kThreads = 6;
  constexpr int kEach = 150;
  coalesce::Coalesced slot;
  std::atomic<int> runs{0};
  std::atomic<int> finished{0};
  std::vector<std::vector<std::uint64_t>> shots(kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string id;
        {
          auto state = h.registry->lock();
          id = "p" + std::to_string(++state->window_counter);
          WindowInfo w;
          w.id = id;
          w.kind = i % 2 == 0 ? WindowKind::Browser : WindowKind::Terminal;
          w.workspace_id = "ws-1";
          state->windows.push_back(std::move(w));
        }
        const WindowRect rect{double(t), double(i), 100, 80};
        EXPECT_TRUE(with_window(*h.host, id, rect).has_value()) << id;
        auto found = find_window(*h.host, id);
        EXPECT_TRUE(found.has_value() && found->rect == rect) << id;
        EXPECT_EQ(kind_of(*h.host, id), i % 2 == 0 ? 0 : 1) << id;
        EXPECT_TRUE(in_active_workspace(*h.host, id)) << id;
        EXPECT_EQ(tabs::top_level_id(*h.host, id), id);
        EXPECT_FALSE(content_webview_labels(*h.host).empty());
        (void)slot.request(h.main_queue, [&] { runs.fetch_add(1); });
        shots[t].push_back(api::next_shot_seq(*h.host));
      }
      finished.fetch_add(1);
    });
  }
  // This thread is the main thread: it runs what the requests queue while the others work.
  EXPECT_TRUE(orvex_testing::eventually([&] {
    h.main_queue.run_pending();
    return finished.load() == kThreads;
  }));
  for (std::thread& thread : threads) thread.join();
  h.main_queue.run_pending();

  EXPECT_GE(runs.load(), 1);
  EXPECT_LE(runs.load(), kThreads * kEach);
  EXPECT_FALSE(slot.pending());
  std::set<std::uint64_t> numbers;
  for (const auto& per_thread : shots) numbers.insert(per_thread.begin(), per_thread.end());
  EXPECT_EQ(numbers.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(*numbers.rbegin(), std::uint64_t(kThreads * kEach - 1));

  auto state = h.registry->lock();
  ASSERT_EQ(state->windows.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(state->window_counter, std::uint64_t(kThreads * kEach));
  std::set<std::string> ids;
  for (const WindowInfo& w : state->windows) ids.insert(w.id);
  EXPECT_EQ(ids.size(), state->windows.size());
}

}  // namespace
}  // namespace orvex_windows::testing
