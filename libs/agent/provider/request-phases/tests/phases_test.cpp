#include "libs/agent/provider/request-phases/phases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"

namespace orvex_request_phases {
namespace {

using namespace std::chrono_literals;
using orvex_engine::Engine;
using orvex_engine::Task;

std::vector<std::string_view> names(const std::vector<Phase>& phases) {
  std::vector<std::string_view> out;
  for (const Phase& phase : phases) out.push_back(phase.name);
  return out;
}

Task<void> mark_now(std::string_view name) {
  mark(name, std::chrono::steady_clock::now());
  co_return;
}

// A mark with nothing installed, on a plain thread or in a task, is dropped without failing and
// reaches no record made elsewhere.
TEST(RequestPhasesTest, MarkOutsideAnyScopeIsDropped) {
  Phases unrelated;
  mark("plain-thread", std::chrono::steady_clock::now(), {{"k", "v"}});
  EXPECT_EQ(current().get(), nullptr);

  Engine engine(2, 1);
  orvex_engine::block_on(engine, mark_now("task"));
  // The scope has ended: later marks in the same task are dropped too.
  orvex_engine::block_on(engine, [](Phases phases) -> Task<void> {
    co_await scope(phases, mark_now("inside"));
    EXPECT_EQ(current().get(), nullptr);
    mark("after", std::chrono::steady_clock::now());
  }(unrelated));
  EXPECT_EQ(names(unrelated.taken()), (std::vector<std::string_view>{"inside"}));
}

// Marks come back in marking order, each with the start it was given, the time of marking as its
// end and its attributes in order; the scope follows the task across suspensions and a move to
// another engine's threads; taking twice answers the same list.
TEST(RequestPhasesTest, MarksKeepOrderStartsEndsAndAttributes) {
  Engine first(2, 1);
  Engine second(2, 1);
  struct Window {
    Instant before;
    Instant after;
  };
  Phases phases;
  const Instant call_start = std::chrono::steady_clock::now() - 5s;
  const auto windows = orvex_engine::block_on(
      first, scope(phases, [](Engine& second, Instant call_start) -> Task<std::vector<Window>> {
        std::vector<Window> windows;
        auto timed = [&](std::string_view name, Instant started, Attributes attributes) {
          const Instant before = std::chrono::steady_clock::now();
          mark(name, started, std::move(attributes));
          windows.push_back({before, std::chrono::steady_clock::now()});
        };
        timed("auth", call_start, {});
        co_await orvex_engine::sleep_for(1ms);
        const Instant send_start = std::chrono::steady_clock::now();
        co_await orvex_engine::switch_to(second);
        timed("send", send_start, {{"attempt", "1"}});
        co_await orvex_engine::yield();
        timed("headers", send_start, {{"status", "200"}, {"request_id", "req-7"}, {"status", "dup"}});
        co_return windows;
      }(second, call_start)));

  const std::vector<Phase> got = phases.taken();
  ASSERT_EQ(names(got), (std::vector<std::string_view>{"auth", "send", "headers"}));
  EXPECT_EQ(got[0].started, call_start);
  EXPECT_EQ(got[1].started, got[2].started);
  EXPECT_TRUE(got[0].attributes.empty());
  EXPECT_EQ(got[2].attributes, (Attributes{{"status", "200"}, {"request_id", "req-7"}, {"status", "dup"}}));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].name);
    EXPECT_GE(got[i].finished, windows[i].before);
    EXPECT_LE(got[i].finished, windows[i].after);
  }
  EXPECT_EQ(phases.taken(), got);
}

// An inner scope takes the marks for its own duration; the outer record receives them again once
// it ends, also when the inner task ends by an exception.
TEST(RequestPhasesTest, NestedScopesOverrideAndRestore) {
  Engine engine(2, 1);
  Phases outer;
  Phases inner;
  Phases failed;
  orvex_engine::block_on(engine, scope(outer, [](Phases inner, Phases failed) -> Task<void> {
    mark("a", std::chrono::steady_clock::now());
    co_await scope(inner, [](Phases inner) -> Task<void> {
      mark("b", std::chrono::steady_clock::now());
      co_await orvex_engine::sleep_for(1ms);
      co_await scope(inner, mark_now("b2"));  // the same record installed again
      mark("b3", std::chrono::steady_clock::now());
    }(inner));
    mark("c", std::chrono::steady_clock::now());
    EXPECT_THROW(co_await scope(failed, []() -> Task<void> {
      mark("f", std::chrono::steady_clock::now());
      co_await orvex_engine::yield();
      throw std::runtime_error("attempt failed");
    }()), std::runtime_error);
    mark("d", std::chrono::steady_clock::now());
  }(inner, failed)));

  EXPECT_EQ(names(outer.taken()), (std::vector<std::string_view>{"a", "c", "d"}));
  EXPECT_EQ(names(inner.taken()), (std::vector<std::string_view>{"b", "b2", "b3"}));
  EXPECT_EQ(names(failed.taken()), (std::vector<std::string_view>{"f"}));
}

// Tasks spawned from inside a scope start without it; tasks running side by side on the same
// threads keep their own records; tasks given copies of one handle all mark into one list, each
// in its own order.
TEST(RequestPhasesTest, ScopesStayWithTheirTask) {
  Engine engine(4, 1);
  constexpr int kTasks = 8;
  constexpr int kMarks = 50;
  static constexpr std::string_view kNames[kTasks] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"};

  Phases parent;
  orvex_engine::block_on(engine, scope(parent, [](Engine& engine) -> Task<void> {
    mark("parent", std::chrono::steady_clock::now());
    co_await orvex_engine::spawn(engine, mark_now("spawned"));
    mark("parent-again", std::chrono::steady_clock::now());
  }(engine)));
  EXPECT_EQ(names(parent.taken()), (std::vector<std::string_view>{"parent", "parent-again"}));

  auto marker = [](std::string_view name) -> Task<void> {
    for (int i = 0; i < kMarks; ++i) {
      mark(name, std::chrono::steady_clock::now(), {{"i", std::to_string(i)}});
      co_await orvex_engine::yield();
    }
  };
  std::vector<Phases> own(kTasks);
  Phases shared;
  std::vector<orvex_engine::JoinHandle<void>> running;
  for (int t = 0; t < kTasks; ++t) {
    running.push_back(orvex_engine::spawn(engine, scope(own[t], marker(kNames[t]))));
    running.push_back(orvex_engine::spawn(engine, scope(shared, marker(kNames[t]))));
  }
  for (auto& handle : running) handle.get();

  for (int t = 0; t < kTasks; ++t) {
    const std::vector<Phase> got = own[t].taken();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kMarks));
    for (int i = 0; i < kMarks; ++i) {
      EXPECT_EQ(got[i].name, kNames[t]);
      EXPECT_EQ(got[i].attributes, (Attributes{{"i", std::to_string(i)}}));
    }
  }
  const std::vector<Phase> all = shared.taken();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kTasks * kMarks));
  std::vector<int> next(kTasks, 0);
  for (const Phase& phase : all) {
    const int t = phase.name[1] - '0';
    EXPECT_EQ(phase.attributes.at(0).second, std::to_string(next[t]++)) << phase.name;
  }
}

}  // namespace
}  // namespace orvex_request_phases
