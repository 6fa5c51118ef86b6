#include "desktop/telemetry/inflight.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/json/write.h"

namespace inflight = orvex_telemetry::perf::inflight;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> ops(const orvex_json::Value& snapshot, std::string_view group) {
  std::vector<std::string> out;
  for (const auto& e : snapshot.find(group)->as_array()) out.push_back(e.find("op")->as_string());
  return out;
}

// Entries held by threads of their own, until released.
class Workers {
 public:
  // Starts one thread per name, one after the other, each entering its name before the next starts.
  explicit Workers(inflight::List& list, const std::vector<std::string_view>& names) {
    for (auto name : names) {
      std::unique_lock lock(mu_);
      const std::size_t before = entered_;
      threads_.emplace_back([this, &list, name] {
        auto guard = list.enter(name);
        std::unique_lock lock(mu_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      });
      cv_.wait(lock, [&] { return entered_ > before; });
    }
  }
  ~Workers() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t entered_ = 0;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

TEST(InFlight, TheListHolds256AndFurtherGuardsStillWork) {
  inflight::List list;
  list.mark_main_thread();
  std::vector<inflight::InFlight> guards;
  for (int i = 0; i < 256; ++i) guards.push_back(list.enter("op.held"));
  const std::string full = orvex_json::to_string(list.snapshot_at(std::chrono::steady_clock::time_point{}));

  {
    inflight::InFlight extra = list.enter("op.extra");
    EXPECT_GT(extra.id(), guards.back().id());  // a fresh id all the same
    EXPECT_EQ(list.open(), 256u);
    EXPECT_EQ(ops(list.snapshot(), "main").size(), 256u);
  }
  // Ending the unlisted guard removed nothing.
  EXPECT_EQ(orvex_json::to_string(list.snapshot_at(std::chrono::steady_clock::time_point{})), full);

  guards.pop_back();
  EXPECT_EQ(list.open(), 255u);
  auto room = list.enter("op.room");
  EXPECT_EQ(ops(list.snapshot(), "main").back(), "op.room");
  guards.clear();
  EXPECT_EQ(list.open(), 1u);
}

TEST(InFlight, EndingRemovesOnlyItsOwnEntryAndKeepsTheOrder) {
  inflight::List list;
  list.mark_main_thread();
  auto a = list.enter("op.same");
  auto b = list.enter("op.other");
  auto c = list.enter("op.same");
  EXPECT_EQ(ops(list.snapshot(), "main"), (std::vector<std::string>{"op.same", "op.other", "op.same"}));

  { inflight::InFlight ended = std::move(c); }
  EXPECT_EQ(ops(list.snapshot(), "main"), (std::vector<std::string>{"op.same", "op.other"}));

  // A moved-from guard removes nothing; its new owner removes the entry once.
  inflight::InFlight moved = std::move(a);
  { inflight::InFlight empty = std::move(a); }
  EXPECT_EQ(list.open(), 2u);
  moved = inflight::InFlight();
  EXPECT_EQ(ops(list.snapshot(), "main"), std::vector<std::string>{"op.other"});
}

TEST(InFlight, ElsewhereListsTheOldest32OfOtherThreads) {
  inflight::List list;
  list.mark_main_thread();
  static const std::array<std::string, 40> names = [] {
    std::array<std::string, 40> n;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = fmt::format("worker.{}", i);
    return n;
  }();
  auto on_main = list.enter("main.op");
  std::vector<std::string_view> views(names.begin(), names.end());
  Workers workers(list, views);

  const auto snapshot = list.snapshot();
  EXPECT_EQ(ops(snapshot, "main"), std::vector<std::string>{"main.op"});
  EXPECT_EQ(ops(snapshot, "elsewhere"), std::vector<std::string>(names.begin(), names.begin() + 32));
  EXPECT_EQ(list.open(), 41u);
}

TEST(InFlight, BeforeTheMainThreadIsMarkedEverythingIsElsewhere) {
  inflight::List list;
  auto here = list.enter("op.here");
  bool on_main_elsewhere = true;
  std::thread([&] { on_main_elsewhere = list.on_main_thread(); }).join();
  EXPECT_FALSE(on_main_elsewhere);
  EXPECT_FALSE(list.on_main_thread());
  EXPECT_EQ(orvex_json::to_string(list.snapshot_at(std::chrono::steady_clock::time_point{})),
            R"({"main":[],"elsewhere":[{"op":"op.here","forMs":0}]})");

  // Only the first mark counts: a worker marks, this thread's later mark changes nothing.
  bool worker_is_main = false;
  std::thread([&] {
    list.mark_main_thread();
    worker_is_main = list.on_main_thread();
  }).join();
  list.mark_main_thread();
  EXPECT_TRUE(worker_is_main);
  EXPECT_FALSE(list.on_main_thread());
  EXPECT_EQ(ops(list.snapshot(), "main"), std::vector<std::string>{});
}

TEST(InFlight, ForMsCountsWholeMillisecondsFromTheStart) {
  inflight::List list;
  const auto before = std::chrono::steady_clock::now();
  auto guard = list.enter("op.timed");
  const auto after = std::chrono::steady_clock::now();

  auto for_ms = [&](std::chrono::steady_clock::time_point at) {
    return *list.snapshot_at(at).find("elsewhere")->as_array().at(0).find("forMs")->to_u64();
  };
  EXPECT_EQ(for_ms(before - 1s), 0u);  // a snapshot instant before the start
  const auto ms = for_ms(after + 2500ms);
  EXPECT_GE(ms, 2500u);
  EXPECT_LE(ms, 2500u + static_cast<std::uint64_t>((after - before) / 1ms) + 1);
}

TEST(InFlight, TheProcessListServesTheFreeFunctions) {
  inflight::mark_main_thread();
  auto guard = inflight::enter("process.op");
  bool worker_is_main = true;
  std::thread([&] { worker_is_main = inflight::on_main_thread(); }).join();
  EXPECT_TRUE(inflight::on_main_thread());
  EXPECT_FALSE(worker_is_main);
  EXPECT_EQ(ops(inflight::snapshot(), "main"), std::vector<std::string>{"process.op"});
}
