// Waking package agents for their mail: what is woken, the ledger rows of each attempt, the
// back-off and the giving up, the sweeper's pass, starts that never end and wakes that overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop/inbox/tests/stored_mail.h"
#include "desktop/inbox/wake_agent.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/eventually.h"

namespace orvex_inbox::testing {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using rurodi_inbox::inbox::Delivery;
using rurodi_inbox::inbox::DeliveryStage;
using rurodi_inbox::inbox::Disposition;
using rurodi_inbox::inbox::NewDelivery;
using wake::agent::Outcome;
using Kind = Outcome::Kind;
using Started = std::expected<void, ApiError>;
using Start = std::tuple<std::string, std::optional<std::string>, bool>;

constexpr std::string_view kGaveUpTail =
    " could not be started after 3 attempts. The message is still queued and still durable — it is handed over the "
    "moment something starts for that address — but nothing further will be tried on its behalf.";

orvex_engine::Task<Started> started() { co_return Started{}; }

// Starts that end only when the test lets them, each behind a gate of its own.
class HeldStarts {
 public:
  explicit HeldStarts(const orvex_clock::Clock& clock) : clock_(&clock) {}

  orvex_engine::Task<Started> start() {
    auto [gate, wait] = orvex_engine::one_shot<bool>();
    {
      std::lock_guard lock(mu_);
      gates_.push_back(std::move(gate));
    }
    return held(std::move(wait), *clock_);
  }
  // Lets the start number `i` (from 0) end.
  bool finish(std::size_t i) {
    std::lock_guard lock(mu_);
    return gates_.at(i).send(true);
  }
  // Whether the start number `i` is still there to be let go (not freed).
  bool still_there(std::size_t i) {
    std::lock_guard lock(mu_);
    return gates_.at(i).receiver_open();
  }

 private:
  static orvex_engine::Task<Started> held(orvex_engine::OneShotReceiver<bool> wait, const orvex_clock::Clock& clock) {
    co_await wait.wait(clock, std::nullopt);
    co_return Started{};
  }

  const orvex_clock::Clock* clock_;
  std::mutex mu_;
  std::vector<orvex_engine::OneShotSender<bool>> gates_;
};

struct Row {
  std::string stage;
  std::string note;
  friend bool operator==(const Row&, const Row&) = default;
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.stage << ": " << row.note; }

class WakeAgent : public ::testing::Test {
 protected:
  WakeAgent() {
    // Installed: "helper" (an agent with a ui), "worker" (an agent without one), "notes" (no agent)
    // and "claude" (the coding agents' package).
    host().set_installed({json(R"({"id": "helper", "agent": {"help": "helps"}, "ui": {"entry": "index.html"}})"),
                          json(R"({"id": "worker", "agent": {}})"), json(R"({"id": "notes", "ui": {}})"),
                          json(R"({"id": "claude", "agent": {}, "ui": {}})")});
  }

  orvex_testing::FakeInboxHost& host() { return *mail_.host; }
  const std::shared_ptr<orvex_testing::FakeInboxHost>& shared() { return mail_.host; }

  Value post(std::string recipient) {
    const Value event = orvex_json::to_value(mail_.put(mail("ws1", "console", std::move(recipient), "hello")));
    host().manual_clock().advance(1s);  // the next one is newer
    return event;
  }
  Outcome wake(Value event) {
    return orvex_engine::block_on(engine_, wake::agent::wake_for(shared(), std::move(event)));
  }
  std::size_t sweep() { return orvex_engine::block_on(engine_, wake::agent::sweep(shared())); }

  std::vector<Delivery> history(const Value& event) {
    return mail_.store->delivery_history(*event.string_at("id")).value();
  }
  std::vector<Row> rows(const Value& event) {
    std::vector<Row> out;
    for (const Delivery& row : history(event)) out.push_back({std::string(row.stage.word()), row.note.value_or("")});
    return out;
  }
  void record(const Value& event, DeliveryStage stage, std::string note) {
    ASSERT_TRUE(mail_.store->record_delivery(
        NewDelivery{.event_id = *event.string_at("id"), .stage = stage, .disposition = Disposition::Recorded,
                    .handler = "app:helper", .note = std::move(note)}));
  }

  StoredMail mail_;
  orvex_engine::Engine engine_{2};
};

TEST_F(WakeAgent, NothingIsStartedOrRecordedForMailNoPackageAgentTakesOrThatIsServed) {
  host().set_running({"worker@ws1"});
  // A coding agent in its window, its package instance running there.
  host().add_instance({.name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws1");
  struct Case {
    std::string name;
    Value event;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"no id", json(R"({"recipient": "helper"})"), {Kind::Failed, "a message with no id cannot be tracked"}},
      {"no agent section", post("notes"),
       {Kind::Failed, "\"notes\" is not an installed package that accepts messages, so there is nothing to start"}},
      {"not installed", post("nobody"),
       {Kind::Failed, "\"nobody\" is not an installed package that accepts messages, so there is nothing to start"}},
      {"no recipient", json(R"({"id": "e1"})"),
       {Kind::Failed, "\"\" is not an installed package that accepts messages, so there is nothing to start"}},
      {"running in some workspace", post("worker"), {Kind::AlreadyServed}},
      {"served in the agent's window", post("claude/fox"), {Kind::AlreadyServed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wake(c.event), c.outcome);
    if (c.event.string_at("id") != nullptr) EXPECT_EQ(rows(c.event), std::vector<Row>{});
  }
  EXPECT_TRUE(host().starts().empty());
  EXPECT_TRUE(host().handed().empty());
}

TEST_F(WakeAgent, TheFirstWakeRecordsTheRequestAndTheStartThenHandsTheMessageOver) {
  host().set_start_package([](std::string, std::optional<std::string>, bool) { return started(); });
  const Value event = post("worker");
  EXPECT_EQ(wake(event), Outcome{Kind::HandedOver});
  EXPECT_EQ(rows(event), (std::vector<Row>{{"wakeRequested", "nothing is running for worker; starting it"},
                                           {"wakeStarted", "starting the worker isolate for this workspace"}}));
  EXPECT_EQ(host().starts(), (std::vector<Start>{{"worker", std::nullopt, false}}));
  ASSERT_EQ(host().handed().size(), 1u);
  EXPECT_EQ(host().handed()[0], (orvex_testing::FakeInboxHost::Handed{"worker", std::nullopt, *event.string_at("id")}));
  // Every column of the ledger rows, as another reader of the file sees them.
  EXPECT_EQ(orvex_testing::sqlite3_run(
                mail_.db(), "SELECT stage, disposition, handler, handler_run IS NULL, window_id IS NULL, "
                            "workspace_id IS NULL, attempt, waited_ms IS NULL FROM inbox_deliveries ORDER BY seq;"),
            "wakeRequested|recorded|app:worker|1|1|1|0|1\nwakeStarted|recorded|app:worker|1|1|1|0|1\n");

  // A package that starts but is not handed the message.
  host().set_hand_to_package([](std::string, std::optional<std::string>, Value) -> orvex_engine::Task<bool> {
    co_return false;
  });
  EXPECT_EQ(wake(post("worker")), Outcome{Kind::StartedNotHanded});
}

TEST_F(WakeAgent, TheStartOpensAWindowOrStartsTheIsolateWhereTheAgentsWindowIs) {
  host().set_start_package([](std::string, std::optional<std::string>, bool) { return started(); });
  // Agents whose package instance is not running any more: one in a workspace's window, one in a
  // window outside every workspace.
  host().add_instance({.name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws1",
                      false);
  host().add_instance({.name = "claude/owl", .agent = "owl", .package_id = "claude", .window_id = "w9"},
                      std::nullopt, false);
  struct Case {
    std::string recipient;
    std::string started;
    Start start;
    std::optional<std::string> window;  // recorded and handed to
    std::optional<std::string> workspace;
  };
  const std::vector<Case> cases = {
      {"helper", "opening a helper window", {"helper", std::nullopt, true}, std::nullopt, std::nullopt},
      {"worker", "starting the worker isolate for this workspace", {"worker", std::nullopt, false}, std::nullopt,
       std::nullopt},
      // A ui, but the window is known: the package is started for it, not opened anew.
      {"claude/fox", "starting the claude isolate for ws1", {"claude", "ws1", false}, "w1", "ws1"},
      // A window in no workspace is its own scope.
      {"claude/owl", "starting the claude isolate for this workspace", {"claude", "w9", false}, "w9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient);
    const std::size_t before = host().starts().size();
    const Value event = post(c.recipient);
    EXPECT_EQ(wake(event), Outcome{Kind::HandedOver});
    const std::vector<Delivery> written = history(event);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].note, c.started);
    for (const Delivery& row : written) {
      EXPECT_EQ(row.window_id, c.window);
      EXPECT_EQ(row.workspace_id, c.workspace);
      EXPECT_EQ(row.handler, "app:" + std::get<0>(c.start));
    }
    ASSERT_EQ(host().starts().size(), before + 1);
    EXPECT_EQ(host().starts().back(), c.start);
    EXPECT_EQ(host().handed().back().window_id, c.window);
  }
}

TEST_F(WakeAgent, TheBackOffGrowsFourfoldFromTheNewestRequest) {
  const orvex_clock::WallTime t = host().clock().now();
  const auto at = [&](std::chrono::seconds ago) { return orvex_clock::utc_fraction_text(t - ago, "+00:00"); };
  const auto requested = [&](std::chrono::seconds ago) {
    return Delivery{.event_id = "e", .at = at(ago), .stage = DeliveryStage::WakeRequested};
  };
  const auto requests = [&](std::size_t k, std::chrono::seconds newest_ago) {
    std::vector<Delivery> rows;
    for (std::size_t i = 1; i < k; ++i) rows.push_back(requested(newest_ago + 10000s));
    rows.push_back(requested(newest_ago));
    rows.push_back(Delivery{.event_id = "e", .at = at(0s), .stage = DeliveryStage::WakeFailed});
    return rows;
  };
  struct Case {
    std::string name;
    std::vector<Delivery> history;
    bool due;
  };
  const std::vector<Case> cases = {
      {"no history", {}, true},
      {"no request among the rows", {Delivery{.event_id = "e", .at = at(0s), .stage = DeliveryStage::Posted}}, true},
      {"one, 4 s ago", requests(1, 4s), false},
      {"one, 5 s ago", requests(1, 5s), true},
      {"two, 19 s ago", requests(2, 19s), false},
      {"two, 20 s ago", requests(2, 20s), true},
      {"three, 79 s ago", requests(3, 79s), false},
      {"three, 80 s ago", requests(3, 80s), true},
      {"four, 319 s ago", requests(4, 319s), false},
      {"four, 320 s ago", requests(4, 320s), true},
      {"seven, 1279 s ago", requests(7, 1279s), false},
      {"seven, 1280 s ago", requests(7, 1280s), true},
      {"unreadable time", {Delivery{.event_id = "e", .at = "yesterday", .stage = DeliveryStage::WakeRequested}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wake::agent::due_for_another_attempt(c.history, t), c.due) << c.name;
  }
}

TEST_F(WakeAgent, TheSweeperRetriesAFailingStartAsTheBackOffAllowsAndCountsAttempts) {
  // The fake's packages do not start unless told to.
  const Value event = post("helper");
  const std::string failed = "helper: FakeInboxHost: cannot start helper";
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(rows(event), (std::vector<Row>{{"wakeRequested", "nothing is running for helper; starting it"},
                                           {"wakeStarted", "opening a helper window"},
                                           {"wakeFailed", failed}}));
  EXPECT_EQ(wake::agent::attempts_so_far(host(), *event.string_at("id")), 1u);

  host().manual_clock().advance(4s);
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(rows(event).size(), 3u);  // not due yet
  host().manual_clock().advance(1s);
  EXPECT_EQ(sweep(), 0u);
  ASSERT_EQ(rows(event).size(), 6u);
  EXPECT_EQ(rows(event)[3], (Row{"wakeRequested", "nothing is running for helper; starting it again (attempt 2)"}));

  host().manual_clock().advance(19s);
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(rows(event).size(), 6u);
  host().manual_clock().advance(1s);
  host().set_start_package([](std::string, std::optional<std::string>, bool) { return started(); });
  host().set_hand_to_package([](std::string, std::optional<std::string>, Value) -> orvex_engine::Task<bool> {
    co_return false;
  });
  EXPECT_EQ(sweep(), 1u);  // started, though not handed over
  ASSERT_EQ(rows(event).size(), 8u);
  EXPECT_EQ(rows(event)[6], (Row{"wakeRequested", "nothing is running for helper; starting it again (attempt 3)"}));
  EXPECT_EQ(wake::agent::attempts_so_far(host(), *event.string_at("id")), 3u);
}

TEST_F(WakeAgent, AfterThreeAttemptsTheWakeSaysOnceThatItGaveUp) {
  host().set_start_package([](std::string, std::optional<std::string>, bool) { return started(); });
  struct Case {
    std::string name;
    std::vector<std::pair<DeliveryStage, std::string>> before;
  };
  const std::vector<Case> cases = {
      {"three requests", {{DeliveryStage::WakeRequested, "1"}, {DeliveryStage::WakeRequested, "2"},
                          {DeliveryStage::WakeRequested, "3"}}},
      // Starts that failed are "wakeFailed" rows too, but none of them said the wake gave up.
      {"three failed starts", {{DeliveryStage::WakeRequested, "1"}, {DeliveryStage::WakeFailed, "helper: no"},
                               {DeliveryStage::WakeRequested, "2"}, {DeliveryStage::WakeFailed, "helper: no"},
                               {DeliveryStage::WakeRequested, "3"}, {DeliveryStage::WakeFailed, "helper: no"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value event = post("helper");
    const std::string id = *event.string_at("id");
    for (const auto& [stage, note] : c.before) record(event, stage, note);
    EXPECT_FALSE(wake::agent::already_said_exhausted(host(), id));
    const Outcome gave_up{Kind::GaveUp, "helper" + std::string(kGaveUpTail)};
    EXPECT_EQ(wake(event), gave_up);
    std::vector<Row> written = rows(event);
    ASSERT_EQ(written.size(), c.before.size() + 1);
    EXPECT_EQ(written.back(), (Row{"wakeFailed", gave_up.message}));
    EXPECT_TRUE(wake::agent::already_said_exhausted(host(), id));
    EXPECT_EQ(wake(event), gave_up);
    EXPECT_EQ(rows(event).size(), c.before.size() + 1);  // said once
  }
  EXPECT_TRUE(host().starts().empty());
}

TEST_F(WakeAgent, TheSweeperNeverWakesForTheSystemsOwnAddresses) {
  // Even were packages installed under those names.
  host().set_installed({json(R"({"id": "system", "agent": {}})"), json(R"({"id": "console", "agent": {}})"),
                        json(R"({"id": "task:t1", "agent": {}})"), json(R"({"id": "worker", "agent": {}})")});
  host().set_start_package([](std::string, std::optional<std::string>, bool) { return started(); });
  for (const char* to : {"system", "console", "task:t1"}) post(to);
  const Value event = post("worker");
  EXPECT_EQ(sweep(), 1u);
  EXPECT_EQ(host().starts(), (std::vector<Start>{{"worker", std::nullopt, false}}));
  EXPECT_EQ(orvex_testing::sqlite3_run(mail_.db(), "SELECT DISTINCT event_id FROM inbox_deliveries;"),
            *event.string_at("id") + "\n");
}

TEST_F(WakeAgent, AStartThatNeverEndsFailsAtTheLimitAndTheSweepGoesOn) {
  HeldStarts held(host().clock());  // never let go here
  host().set_start_package([&held](std::string package, std::optional<std::string>, bool) {
    return package == "worker" ? held.start() : started();
  });
  const Value later = post("helper");
  const Value stuck = post("worker");  // the newest: swept first
  auto& manual = host().manual_clock();

  auto sweeping = orvex_engine::spawn(engine_, wake::agent::sweep(shared()));
  ASSERT_TRUE(orvex_testing::eventually([&] { return manual.alarms() == 1; }));  // the start's deadline
  manual.advance(59s);
  EXPECT_EQ(manual.alarms(), 1u);
  manual.advance(1s);
  EXPECT_EQ(sweeping.get(), 1u);  // the message after it was still woken for
  EXPECT_EQ(rows(stuck).back(), (Row{"wakeFailed", "worker: did not start within 60 s"}));
  EXPECT_FALSE(held.still_there(0));  // the start was let go, not left behind
  ASSERT_EQ(host().handed().size(), 1u);
  EXPECT_EQ(host().handed()[0].event_id, *later.string_at("id"));

  // The limit is the wake state's, and the outcome says why.
  host().wake_state().start_limit = 2500ms;
  const std::size_t set = manual.alarms();  // the other start's deadline is still set, to no effect
  auto waking = orvex_engine::spawn(engine_, wake::agent::wake_for(shared(), stuck));
  ASSERT_TRUE(orvex_testing::eventually([&] { return manual.alarms() == set + 1; }));
  manual.advance(2500ms);
  EXPECT_EQ(waking.get(), (Outcome{Kind::Failed, "did not start within 2 s"}));
  EXPECT_EQ(rows(stuck).back(), (Row{"wakeFailed", "worker: did not start within 2 s"}));
}

TEST_F(WakeAgent, TwoWakesOfOneMessageStartItOnce) {
  // The first start is held; any later one would start at once.
  HeldStarts held(host().clock());
  host().set_start_package([&held, this](std::string, std::optional<std::string>, bool) {
    return host().starts().size() == 1 ? held.start() : started();
  });
  const Value event = post("worker");
  auto posting = orvex_engine::spawn(engine_, wake::agent::wake_for(shared(), event));
  ASSERT_TRUE(orvex_testing::eventually([&] { return host().starts().size() == 1; }));

  // The start takes longer than the back-off: neither another wake nor the sweeper's starts it again.
  host().manual_clock().advance(5s);
  EXPECT_EQ(wake(event), Outcome{Kind::AlreadyServed});
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(host().starts().size(), 1u);
  EXPECT_EQ(rows(event).size(), 2u);

  ASSERT_TRUE(held.finish(0));
  EXPECT_EQ(posting.get(), Outcome{Kind::HandedOver});
  EXPECT_EQ(wake::agent::attempts_so_far(host(), *event.string_at("id")), 1u);
  // Once it ended, the message can be woken for again.
  EXPECT_EQ(wake(event), Outcome{Kind::HandedOver});
  EXPECT_EQ(rows(event)[2], (Row{"wakeRequested", "nothing is running for worker; starting it again (attempt 2)"}));
}

}  // namespace
}  // namespace orvex_inbox::testing
