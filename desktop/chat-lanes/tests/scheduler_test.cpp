#include "desktop/chat-lanes/scheduler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_chat_lanes::lanes::scheduler {
namespace {

using orvex_engine::Channel;
using orvex_engine::Engine;
using orvex_engine::Task;
using orvex_testing::eventually;
using orvex_testing::json;
using Pool = std::shared_ptr<Slots>;

// A slot handed to the test by the task that waited for it, with that task's number.
struct Served {
  int number = 0;
  Slot slot;
};
using ServedLine = std::shared_ptr<Channel<Served>>;

Task<Slot> take(Pool pool) { co_return co_await pool->acquire(); }

// Waits its turn for a slot and hands it to the test.
Task<void> queue_for(Pool pool, int number, ServedLine served) {
  Slot slot = co_await pool->acquire();
  served->try_send(Served{number, std::move(slot)});
}

class SlotsTest : public ::testing::Test {
 protected:
  Engine engine_{4};
  ServedLine served_ = std::make_shared<Channel<Served>>(64);

  // `n` slots of a pool with at least that many free.
  std::vector<Slot> hold(const Pool& pool, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) orvex_engine::spawn(engine_, queue_for(pool, static_cast<int>(i), served_));
    std::vector<Slot> held;
    for (Served& s : receive(n)) held.push_back(std::move(s.slot));
    return held;
  }

  // Puts tasks numbered `first`, `first` + 1, … in line one after the other, each once the one
  // before it is waiting.
  void line_up(const Pool& pool, int first, int count) {
    for (int number = first; number < first + count; ++number) {
      const std::size_t before = pool->waiting();
      orvex_engine::spawn(engine_, queue_for(pool, number, served_));
      ASSERT_TRUE(eventually([&] { return pool->waiting() == before + 1; })) << "task " << number << " never waited";
    }
  }

  // The next `n` slots served (fewer, the test failed, when they do not come).
  std::vector<Served> receive(std::size_t n) {
    std::vector<Served> got;
    for (std::size_t i = 0; i < n; ++i) {
      auto next = served_->recv_for(std::chrono::seconds(20));
      if (!next) {
        ADD_FAILURE() << "no slot served after " << got.size() << " of " << n;
        break;
      }
      got.push_back(std::move(*next));
    }
    return got;
  }

  // Takes `n` served slots one at a time, giving each back before taking the next.
  void drain(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (receive(1).empty()) return;
  }

  // Exactly `n` slots are free: n tasks get one at once and the next stays in line.
  void expect_free(const Pool& pool, std::size_t n) {
    ASSERT_EQ(pool->waiting(), 0u);
    const std::size_t held = pool->in_use();
    for (std::size_t i = 0; i <= n; ++i) orvex_engine::spawn(engine_, queue_for(pool, static_cast<int>(i), served_));
    EXPECT_TRUE(eventually([&] { return served_->size() == n && pool->waiting() == 1; }))
        << served_->size() << " served, " << pool->waiting() << " waiting";
    EXPECT_EQ(pool->in_use(), held + n);
    std::vector<Served> got = receive(served_->size());
    got.clear();  // released: the last one gets its slot
    drain(1);     // and gives it back
    EXPECT_EQ(pool->in_use(), held);  // every permit came home
  }
};

TEST_F(SlotsTest, APoolStartsWithItsLimitClampedAndThatManyFreeSlots) {
  struct Case {
    std::uint64_t asked;
    std::size_t limit;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{8, 8}, Case{32, 32}, Case{100, 32}}) {
    SCOPED_TRACE(c.asked);
    Pool made = Slots::make(c.asked);
    EXPECT_EQ(made->limit(), c.limit);
    EXPECT_EQ(made->in_use(), 0u);
    expect_free(made, c.limit);

    Pool resized = Slots::make(8);
    resized->set_limit(c.asked);
    EXPECT_EQ(resized->limit(), c.limit);
    expect_free(resized, c.limit);
  }
}

// The pool is full (`held` slots of limit `start`) and three tasks wait in line when the limits
// are applied in turn; a raise serves the line first come, first served.
TEST_F(SlotsTest, ResizingAFullPoolOwesWhatItCannotWithdrawAndServesTheLineFromWhatItAdds) {
  struct Case {
    const char* name;
    std::size_t start;
    std::vector<std::uint64_t> limits;
    std::size_t limit;
    std::size_t in_use;
    std::size_t served;
  };
  const Case cases[] = {
      {"eight held, lowered to two: no task stops", 8, {2}, 2, 8, 0},
      {"4 owed, raised by 3: three owed cancelled, none added", 8, {4, 7}, 7, 8, 0},
      {"4 owed, raised by 6: all owed cancelled, two added", 8, {4, 10}, 10, 10, 2},
      {"limit 2 with 4 owed and nothing free", 6, {2}, 2, 6, 0},
      {"raised by 3 with nothing owed", 2, {5}, 5, 5, 3},
      {"lowered, then raised back past the start", 4, {1, 6}, 6, 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool pool = Slots::make(c.start);
    std::vector<Slot> held = hold(pool, c.start);
    line_up(pool, 0, 3);
    for (std::uint64_t n : c.limits) pool->set_limit(n);
    EXPECT_EQ(pool->limit(), c.limit);
    EXPECT_EQ(pool->in_use(), c.in_use);
    EXPECT_EQ(pool->waiting(), 3 - c.served);
    std::vector<Served> got = receive(c.served);
    std::vector<int> numbers, first;  // the ones served resume side by side, in any order
    for (std::size_t i = 0; i < got.size(); ++i) numbers.push_back(got[i].number), first.push_back(static_cast<int>(i));
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, first);
    held.clear();
    got.clear();
    drain(3 - c.served);  // the rest of the line, served as slots come back
    EXPECT_EQ(pool->in_use(), 0u);
    expect_free(pool, c.limit);
  }
}

TEST_F(SlotsTest, SlotsReleasedAfterALoweringPayWhatIsOwedBeforeTheLineMoves) {
  Pool pool = Slots::make(8);
  std::vector<Slot> held = hold(pool, 8);
  line_up(pool, 0, 1);
  pool->set_limit(2);
  for (std::size_t in_use = 7; in_use >= 2; --in_use) {
    held.pop_back();
    EXPECT_EQ(pool->in_use(), in_use);
    EXPECT_EQ(pool->waiting(), 1u) << "served with " << in_use << " held";
  }
  held.pop_back();  // one held now: fewer than two
  EXPECT_EQ(pool->waiting(), 0u);
  std::vector<Served> got = receive(1);
  EXPECT_EQ(pool->in_use(), 2u);
  got.clear();
  held.clear();
  expect_free(pool, 2);
}

TEST_F(SlotsTest, TenWaitersAreServedInTheOrderTheyCame) {
  Pool pool = Slots::make(1);
  std::vector<Slot> held = hold(pool, 1);
  line_up(pool, 0, 10);
  held.clear();
  std::vector<int> order;
  for (int i = 0; i < 10; ++i) {
    std::vector<Served> next = receive(1);  // given back as the next one is awaited
    if (next.empty()) break;
    order.push_back(next[0].number);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  expect_free(pool, 1);
}

// A moved slot is released once, by its last holder; moving another slot into a held one
// releases the one it replaces.
TEST_F(SlotsTest, AMovedSlotIsReleasedOnceByItsLastHolder) {
  Pool pool = Slots::make(2);
  std::vector<Slot> held = hold(pool, 2);
  {
    Slot moved = std::move(held[0]);
    EXPECT_EQ(pool->in_use(), 2u);
    moved = std::move(held[1]);
    EXPECT_EQ(pool->in_use(), 1u);
  }
  EXPECT_EQ(pool->in_use(), 0u);
  held.clear();
  expect_free(pool, 2);
}

// The race a task runs while it waits for a slot: `take` against its cancel request, decided for
// the cancel while the child waits in line, or right after the permit was handed to it and before
// it could resume (one worker: it is busy with this step). The child is freed at its wait.
struct CancelCase {
  const char* name;
  std::size_t limit;
  bool handed_over;                    // a slot was released to the child before the cancel
  bool someone_behind;                 // a second task waits behind the child
  std::optional<std::uint64_t> lower;  // the limit set between the hand-over and the cancel
  std::size_t in_use_after;            // with the test's other held slots
};

Task<std::size_t> cancelled_in_line(Pool pool, std::vector<Slot> held, CancelCase c, ServedLine served) {
  orvex_clock::ManualClock clock;
  orvex_engine::Race<Slot> race(clock);
  race.add(take(pool));
  while (pool->waiting() < 1) co_await orvex_engine::yield();
  if (c.someone_behind) {
    orvex_engine::spawn(*Engine::current(), queue_for(pool, 1, served));
    while (pool->waiting() < 2) co_await orvex_engine::yield();
  }
  if (c.handed_over) held.pop_back();  // the child is handed the permit; its wake-up waits behind this step
  if (c.lower) pool->set_limit(*c.lower);
  race.cancel(0);
  held.clear();  // given back after the cancel: never to the child
  co_return pool->in_use();
}

TEST(SlotsCancelTest, AWaiterCancelledLeavesTheLineAndAPermitHandedToItGoesBack) {
  const CancelCase cases[] = {
      {"handed over: back among the free", 1, true, false, std::nullopt, 0},
      {"handed over: on to the next in line", 1, true, true, std::nullopt, 1},
      {"handed over: paying an owed permit", 2, true, false, 1, 1},
      {"still in line: the slot goes to the next in line", 1, false, true, std::nullopt, 1},
      {"still in line: the slot goes back among the free", 1, false, false, std::nullopt, 0},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine(1);
    auto served = std::make_shared<Channel<Served>>(4);
    Pool pool = Slots::make(c.limit);
    std::vector<Slot> held;
    for (std::size_t i = 0; i < c.limit; ++i) held.push_back(orvex_engine::spawn(engine, take(pool)).get());
    std::vector<Slot> kept;  // all but the one the task gives up
    for (std::size_t i = 1; i < c.limit; ++i) kept.push_back(std::move(held.back())), held.pop_back();
    const std::size_t in_use =
        orvex_engine::spawn(engine, cancelled_in_line(pool, std::move(held), c, served)).get();
    EXPECT_EQ(in_use, c.in_use_after);
    EXPECT_EQ(pool->waiting(), 0u);
    if (c.someone_behind) {
      auto next = served->recv_for(std::chrono::seconds(20));
      ASSERT_TRUE(next) << "the task behind was never served";
      EXPECT_EQ(next->number, 1);
    }
    kept.clear();
    EXPECT_EQ(pool->in_use(), 0u);
    // Exactly the limit is free again: never lost, never counted twice.
    for (std::size_t i = 0; i <= pool->limit(); ++i) orvex_engine::spawn(engine, queue_for(pool, static_cast<int>(i), served));
    EXPECT_TRUE(eventually([&] { return served->size() == pool->limit() && pool->waiting() == 1; }));
  }
}

// Sixteen threads take and give back slots while the limit keeps changing; afterwards every
// permit is accounted for: nothing held, nothing waiting, and exactly the last limit free.
TEST_F(SlotsTest, PermitsAddUpAfterSixteenThreadsRaceAResize) {
  Engine workers(16);
  Pool pool = Slots::make(8);
  std::atomic<int> finished{0};
  auto churn = [](Pool pool, std::atomic<int>* finished) -> Task<void> {
    for (int i = 0; i < 400; ++i) {
      Slot slot = co_await pool->acquire();
      if (i % 3 == 0) co_await orvex_engine::yield();  // held across a step now and then
    }
    finished->fetch_add(1);
  };
  std::vector<orvex_engine::JoinHandle<void>> handles;
  for (int t = 0; t < 16; ++t) handles.push_back(orvex_engine::spawn(workers, churn(pool, &finished)));
  for (std::uint64_t n = 0; finished.load() < 16; n = (n + 7) % 40) pool->set_limit(n);
  for (auto& h : handles) h.get();
  pool->set_limit(5);
  EXPECT_EQ(pool->limit(), 5u);
  EXPECT_EQ(pool->in_use(), 0u);
  expect_free(pool, 5);
}

// ---- what a run waits on ----

TEST(WaitingOnTest, TellsWhatARunWaitsOnFromItsOutcomeAndItsJobRecord) {
  using W = Wait;
  struct Case {
    const char* name;
    const char* result;  // nullptr: no outcome
    const char* job;     // nullptr: no job record
    std::optional<Wait> wait;
  };
  const Case cases[] = {
      {"a timer", R"({"status":"waiting_timer","waiting":{"untilMs":1766150000000}})", nullptr,
       W{W::Timer{1766150000000}}},
      {"a timer due as a text", R"({"status":"waiting_timer","waiting":{"untilMs":"soon"}})", nullptr, W{W::Timer{0}}},
      {"a timer due at a fraction", R"({"status":"waiting_timer","waiting":{"untilMs":12.5}})", nullptr,
       W{W::Timer{0}}},
      {"a timer due before the epoch", R"({"status":"waiting_timer","waiting":{"untilMs":-5}})", nullptr,
       W{W::Timer{0}}},
      {"a timer with no due time", R"({"status":"waiting_timer"})", nullptr, W{W::Timer{0}}},
      {"an agent", R"({"status":"waiting_agent","waiting":{"agent":"reviewer"}})", nullptr, W{W::Agent{"reviewer"}}},
      {"an agent without a name", R"({"status":"waiting_agent","waiting":{}})", nullptr, W{W::Agent{"another agent"}}},
      {"an agent named by a number", R"({"status":"waiting_agent","waiting":{"agent":7}})", nullptr,
       W{W::Agent{"another agent"}}},
      {"the job's state alone never makes a timer", nullptr, R"({"state":"waiting_timer"})", std::nullopt},
      {"the outcome's state alone never makes an agent", R"({"state":"waiting_agent"})", nullptr, std::nullopt},
      {"a permission by the outcome's status",
       R"({"status":"awaiting_permission","awaiting":{"subject":"Open the mail?"}})", nullptr,
       W{W::Person{"Open the mail?"}}},
      {"a permission by the outcome's state", R"({"state":"awaiting_permission","awaiting":{"subject":"Send it?"}})",
       nullptr, W{W::Person{"Send it?"}}},
      {"a permission by the job's state, subject trimmed", R"({"status":"running"})",
       R"({"state":"awaiting_permission","permissionWaits":[{"subject":"first"},{"subject":"  Delete 3 files?  "}]})",
       W{W::Person{"Delete 3 files?"}}},
      {"no subject anywhere", nullptr, R"({"state":"awaiting_permission","permissionWaits":[]})",
       W{W::Person{"a card on screen"}}},
      {"the outcome's subject before the job's", R"({"status":"awaiting_permission","awaiting":{"subject":"mine"}})",
       R"({"state":"awaiting_permission","awaiting":{"subject":"the job's"}})", W{W::Person{"mine"}}},
      {"a blank subject in the outcome falls to the job's",
       R"({"status":"awaiting_permission","awaiting":{"subject":"  "}})",
       R"({"state":"awaiting_permission","permissionWaits":[{"subject":"Allow?"}]})", W{W::Person{"Allow?"}}},
      {"a timer status wins over a permission state",
       R"({"status":"waiting_timer","state":"awaiting_permission","waiting":{"untilMs":9}})", nullptr,
       W{W::Timer{9}}},
      {"a settled run", R"({"status":"done","state":"finished"})", R"({"state":"finished"})", std::nullopt},
      {"nothing known", nullptr, nullptr, std::nullopt},
      {"an outcome that is not an object", R"("awaiting_permission")", R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<orvex_json::Value> result, job;
    if (c.result) result = json(c.result);
    if (c.job) job = json(c.job);
    EXPECT_EQ(waiting_on(result ? &*result : nullptr, job ? &*job : nullptr), c.wait);
  }
}

TEST(WaitSubjectTest, ReadsTheAwaitedSubjectOrElseTheLastPermissionWait) {
  struct Case {
    const char* name;
    const char* value;
    std::optional<std::string> subject;
  };
  const Case cases[] = {
      {"the awaited subject", R"({"awaiting":{"subject":"Pay $12?"},"permissionWaits":[{"subject":"other"}]})",
       "Pay $12?"},
      {"the last permission wait", R"({"permissionWaits":[{"subject":"one"},{"subject":"two"}]})", "two"},
      {"a blank awaited subject does not look further",
       R"({"awaiting":{"subject":" \t"},"permissionWaits":[{"subject":"other"}]})", std::nullopt},
      {"an awaited subject that is not a text", R"({"awaiting":{"subject":3},"permissionWaits":[{"subject":"x"}]})",
       "x"},
      {"the last wait has no subject", R"({"permissionWaits":[{"subject":"one"},{}]})", std::nullopt},
      {"no permission waits", R"({"permissionWaits":[]})", std::nullopt},
      {"permission waits that are not an array", R"({"permissionWaits":{"subject":"x"}})", std::nullopt},
      {"trimmed of Unicode white space", "{\"awaiting\":{\"subject\":\"\xC2\xA0Move it?\xE2\x80\x83\"}}",
       "Move it?"},
      {"not an object", R"("subject")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wait_subject(json(c.value)), c.subject);
  }
}

// ---- the task-limit command ----

namespace settings = orvex_settings::settings;

class SetInTest : public ::testing::Test {
 protected:
  SetInTest() {
    ::unsetenv("VAVOVEZ_ER_SECRETS");
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("ORVEX_SECRETS_FILE", "1", 1);
    ::setenv("VAVOVEZ_ER_SETTINGS", file().c_str(), 1);
    orvex_testing::captured_log().take();
  }

  std::filesystem::path file() const { return dir_.path() / "profile" / "settings.json"; }
  // A store loaded from a settings file that allows five tasks at once.
  std::shared_ptr<settings::SettingsStore> loaded() {
    orvex_testing::write_file(file(), R"({"tasks": {"maxConcurrent": 5}})");
    auto store = settings::SettingsStore::load();
    EXPECT_TRUE(store) << store.error().message;
    return store ? *store : settings::SettingsStore::empty(file());
  }
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take())
      if (line.target == "orvex_chat_lanes::lanes::scheduler") out.push_back(line.text);
    return out;
  }

  orvex_testing::SavedEnv env_{"HOME", "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_SECRETS", "ORVEX_SECRETS_FILE"};
  orvex_testing::TempDir dir_;
};

TEST(Counts, UnfinishedTasksByStateAndThePoolsLimit) {
  namespace registry = orvex_chat_lanes::lanes::registry;
  using registry::State;
  registry::Registry reg(std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{}));
  EXPECT_EQ(orvex_json::to_string(counts(reg)), R"({"running":0,"waiting":0,"queued":0,"maxConcurrent":8})");

  const State states[] = {State::running(),
                          State::running(),
                          State(State::WaitingPerson{"a card"}),
                          State(State::WaitingTimer{5}),
                          State(State::WaitingAgent{"builder"}),
                          State::queued(),
                          State::finished(report::Status::done),
                          State::finished(report::Status::blocked)};
  int n = 0;
  for (const State& state : states) {
    reg.create("t" + std::to_string(++n), "x", 0, false,
               orvex_desktop_permissions::provenance::Origin::host(orvex_desktop_permissions::provenance::Surface::Chat))
        ->set_state(state);
  }
  reg.slots()->set_limit(3);
  EXPECT_EQ(orvex_json::to_string(counts(reg)), R"({"running":2,"waiting":3,"queued":1,"maxConcurrent":3})");
}

TEST_F(SetInTest, ARefusedLimitChangesNeitherTheFileNorThePool) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {R"({"maxConcurrent": 0})", "maxConcurrent must be a whole number of tasks from 1 to 32; 0 was not saved"},
      {R"({"maxConcurrent": 33})", "maxConcurrent must be a whole number of tasks from 1 to 32; 33 was not saved"},
      {R"({"maxConcurrent": "4"})", R"(maxConcurrent must be a whole number of tasks from 1 to 32; "4" was not saved)"},
      {R"({"maxConcurrent": 4, "max": 3})", R"("max" is not a task limit; use maxConcurrent)"},
      {R"([12])", "expected { maxConcurrent }"},
      {R"(null)", "expected { maxConcurrent }"},
  };
  auto store = loaded();
  const std::string before = orvex_testing::read_file(file());
  Pool pool = Slots::make(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = set_in(*store, *pool, json(c.args));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "invalid_args");
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_EQ(orvex_testing::read_file(file()), before);
    EXPECT_EQ(store->get()->tasks.max_concurrent(), 5u);
    EXPECT_EQ(pool->limit(), 5u);
    EXPECT_TRUE(lines().empty());
  }
}

TEST_F(SetInTest, AnAcceptedLimitIsSavedAppliedToThePoolAndDescribed) {
  struct Case {
    const char* args;
    std::uint64_t limit;
  };
  for (const Case c : {Case{R"({"maxConcurrent": 12})", 12}, Case{R"({})", 5}, Case{R"({"maxConcurrent": 32})", 32},
                       Case{R"({"maxConcurrent": 1})", 1}}) {
    SCOPED_TRACE(c.args);
    auto store = loaded();
    Pool pool = Slots::make(5);
    auto answer = set_in(*store, *pool, json(c.args));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(orvex_json::to_string(*answer),
              fmt::format(R"({{"maxConcurrent":{},"min":1,"max":32,"default":8}})", c.limit));
    EXPECT_EQ(pool->limit(), c.limit);
    EXPECT_EQ(store->get()->tasks.max_concurrent(), c.limit);
    auto saved = orvex_json::from_text<settings::Settings>(orvex_testing::read_file(file()));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->tasks.max_concurrent_tasks, c.limit);
    EXPECT_EQ(lines(), std::vector<std::string>{fmt::format("lanes: up to {} tasks at once now", c.limit)});
  }
}

// A store that refuses to save (its file could not be loaded and is kept as it was): the caller
// gets the store's own error and the pool keeps its limit.
TEST_F(SetInTest, AFailedSaveAnswersTheStoresErrorAndLeavesThePool) {
  orvex_testing::write_file(file(), "{ not settings");
  auto store = settings::SettingsStore::empty(file());
  auto refused = store->update([](settings::Settings&) {});
  ASSERT_FALSE(refused);
  Pool pool = Slots::make(5);
  auto answer = set_in(*store, *pool, json(R"({"maxConcurrent": 12})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), refused.error());
  EXPECT_EQ(pool->limit(), 5u);
  EXPECT_EQ(orvex_testing::read_file(file()), "{ not settings");
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::scheduler
