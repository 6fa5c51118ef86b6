// When the assistant is woken for its mail: requests joining one wake, the floor between wake
// turns, the wait for a quiet voice call, judging whether a turn carried its notice and asking
// again, the live-chat bubble, and the sweeper's housekeeping.
//
// The wake runs on a real engine over a real task database; every wait of it is on the host's
// manual clock, which the tests move on only while the wake sleeps on it.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/leases.h"
#include "desktop/inbox/sweeper.h"
#include "desktop/inbox/tests/stored_mail.h"
#include "desktop/inbox/wake.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/eventually.h"

namespace orvex_inbox::testing {
namespace {

using namespace std::chrono_literals;
using env::CallState;
using orvex_json::Object;
using orvex_json::Value;
using Answer = std::expected<Value, std::string>;
using std::chrono::nanoseconds;

// What a test process wrote to standard error while one of these lived.
class Stderr {
 public:
  Stderr() { ::testing::internal::CaptureStderr(); }
  ~Stderr() {
    if (!taken_) take();
  }
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  // The lines that begin with `prefix`, in order.
  std::vector<std::string> lines(std::string_view prefix) {
    std::istringstream text(take());
    std::vector<std::string> out;
    for (std::string line; std::getline(text, line);) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

 private:
  bool taken_ = false;
};

// One wake turn the chat was given: when (since the test began) and whether it was spoken.
struct Turn {
  nanoseconds at;
  bool spoken;
  friend bool operator==(const Turn&, const Turn&) = default;
  friend void PrintTo(const Turn& t, std::ostream* os) {
    *os << std::chrono::duration<double>(t.at).count() << "s" << (t.spoken ? " spoken" : " as text");
  }
};

orvex_engine::Task<Answer> answered(Answer answer) { co_return answer; }

// The assistant's mail on a real task database, the settings, an engine for the wake's tasks, and
// a chat that answers every turn with what the test set and notes when each was sent.
struct World {
  StoredMail mail;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(mail.dir.path() / "settings.json");
  orvex_engine::Engine engine{2};
  orvex_host::events::EventBus::Receiver events = mail.host->bus().subscribe();
  const orvex_clock::SteadyTime start = mail.host->manual_clock().steady_now();

  World() {
    host().set_settings(settings.get());
    orvex_engine::Engine::install(engine);
    host().set_chat_send([this](std::string, bool spoken) {
      std::lock_guard lock(mu_);
      turns_.push_back(Turn{since_start(), spoken});
      return answered(answer_);
    });
  }
  // The wake's tasks end before what they use goes.
  ~World() { engine.shutdown(); }

  orvex_testing::FakeInboxHost& host() { return *mail.host; }
  wake::WakeState& state() { return host().wake_state(); }
  orvex_clock::ManualClock& clock() { return host().manual_clock(); }
  nanoseconds since_start() const { return mail.host->manual_clock().steady_now() - start; }

  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  std::vector<Turn> turns() const {
    std::lock_guard lock(mu_);
    return turns_;
  }

  // Mail for the assistant: a message from the console, a viewer's mention on the stream, and a
  // receipt of a run the chat did not start.
  std::string news() const { return mail.put(testing::mail("global", "console", "system", "the build is green")).id; }
  std::string live_mention() const {
    NewInboxEvent event = testing::mail("global", "restream", "system", "what are you building?");
    event.kind = "restream.mention";
    return mail.put(event).id;
  }
  std::string routine_receipt() const {
    NewInboxEvent event = testing::mail("global", "orvex", "system");
    event.kind = "job_done";
    event.payload = json(R"({"jobId": "build-7", "ok": true})");
    return mail.put(event).id;
  }

  InboxEvent stored(std::string_view id) const { return mail.store->inbox_event(id).value().value(); }
  bool stamped_told(std::string_view id) const { return stored(id).payload.find("toldAt") != nullptr; }
  bool told(const std::string& id) {
    return state().with_told([&](const std::set<std::string>& ids) { return ids.contains(id); });
  }
  std::vector<std::string> bubbles() {
    std::vector<std::string> out;
    while (auto event = events.try_recv()) {
      if (auto* b = std::get_if<orvex_desktop_model::events::ChatBubble>(&event->event)) out.push_back(b->text);
    }
    return out;
  }

  // Lets the wake run while the clock moves on in steps of `step`, each taken only once the wake
  // sleeps on the clock, until `done` holds (true) or `limit` has passed (false).
  template <class Done>
  ::testing::AssertionResult run_until(Done done, nanoseconds limit, nanoseconds step = 100ms) {
    const orvex_clock::SteadyTime until = clock().steady_now() + limit;
    for (;;) {
      if (!orvex_testing::eventually([&] { return done() || clock().alarms() > 0; })) {
        return ::testing::AssertionFailure() << "the wake neither got there nor waits on the clock";
      }
      if (done()) return ::testing::AssertionSuccess();
      if (clock().steady_now() >= until) return ::testing::AssertionFailure() << "not there in time";
      clock().advance(step);
    }
  }
  ::testing::AssertionResult run_for(nanoseconds by) {
    const orvex_clock::SteadyTime until = clock().steady_now() + by;
    return run_until([&] { return clock().steady_now() >= until; }, by + 1s);
  }
  // Whether nothing is left of the wake: no arm task, nothing asked for, nothing waiting on the clock.
  bool idle() {
    return state().armed.load() == 0 && state().requested.load() == 0 && state().call_waiter.load() == 0 &&
           clock().alarms() == 0;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Turn> turns_;
  Answer answer_ = Value(Object{});
};

void ask(env::InboxHost& host, bool live) {
  if (live) {
    wake::request_live(host);
  } else {
    wake::request(host);
  }
}

TEST(InboxWakeTurn, RequestsWithinTheDebounceMakeOneTextTurnThatCarriesItsNotice) {
  World w;
  const std::string id = w.news();
  wake::request(w.host());
  ASSERT_TRUE(w.run_for(500ms));
  wake::request(w.host());
  ASSERT_TRUE(w.run_for(500ms));
  wake::request(w.host());
  ASSERT_TRUE(w.run_until([&] { return w.told(id); }, 10s));

  EXPECT_EQ(w.turns(), (std::vector<Turn>{{3s, false}}));  // the first request's debounce
  const auto sent = w.host().chat_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(w.stamped_told(id));
  const auto traces = w.host().traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].first, "core/wake");
  EXPECT_EQ(traces[0].second, Value(Object{{"notice", sent[0].first}, {"onCall", false}, {"live", 0}}));
  EXPECT_EQ(w.host().live_calls(), (std::vector<orvex_testing::FakeInboxHost::Live>{{"woke", "", ""}}));
  EXPECT_EQ(w.state().take_origin(), inbox::origin_of(w.host(), orvex_json::to_value(w.stored(id))));
  EXPECT_TRUE(w.state().has_woken.load());
  EXPECT_EQ(w.state().last_wake.load(), w.start + 3s);
  EXPECT_TRUE(w.idle());
  EXPECT_TRUE(w.bubbles().empty());
}

// A second wake waits for the floor since the first turn, and says so once; the floor runs on
// monotonic time, whichever way the wall clock is set meanwhile.
struct FloorCase {
  std::string name;
  bool live;
  nanoseconds asked_after;  // the first turn
  nanoseconds gap;          // between the two turns
  std::string held;
  nanoseconds wall_step{};  // the wall clock is set this far after the first turn
  friend void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }
};

class InboxWakeFloor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(InboxWakeFloor, KeepsTwoWakeTurnsApartAndSaysSoOnce) {
  const FloorCase& c = GetParam();
  World w;
  w.answer(Value(Object{{"answer", "  hi there  "}}));
  Stderr err;
  const std::string first = c.live ? w.live_mention() : w.news();
  ask(w.host(), c.live);
  ASSERT_TRUE(w.run_until([&] { return w.turns().size() == 1; }, 10s));
  w.clock().advance(c.asked_after);  // nothing waits on the clock meanwhile
  w.clock().set_now(w.clock().now() + c.wall_step);
  const std::string second = c.live ? w.live_mention() : w.news();
  ask(w.host(), c.live);
  ASSERT_TRUE(w.run_until([&] { return w.turns().size() == 2; }, 120s));

  const std::vector<Turn> turns = w.turns();
  EXPECT_EQ(turns[1].at - turns[0].at, c.gap);
  EXPECT_EQ(err.lines("[orvex-desktop] wake held"), std::vector<std::string>{c.held});
  // A live-chat text turn shows its answer as a bubble; a turn for other mail does not.
  const std::vector<std::string> expected =
      c.live ? std::vector<std::string>{"hi there", "hi there"} : std::vector<std::string>{};
  std::vector<std::string> shown;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    for (std::string& b : w.bubbles()) shown.push_back(std::move(b));
    return shown.size() >= expected.size() && (c.live || w.told(second));
  }));
  EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Wake, InboxWakeFloor,
    ::testing::Values(FloorCase{"text", false, 20s, 60s,
                                "[orvex-desktop] wake held: 37s until the floor between turns passes"},
                      FloorCase{"live_chat", true, 2s, 8s,
                                "[orvex-desktop] wake held: 5s until the floor between turns passes"},
                      FloorCase{"wall_clock_set_back", false, 20s, 60s,
                                "[orvex-desktop] wake held: 37s until the floor between turns passes", -5min},
                      FloorCase{"wall_clock_set_forward", false, 20s, 60s,
                                "[orvex-desktop] wake held: 37s until the floor between turns passes", 5min}),
    [](const auto& info) { return info.param.name; });

// A call as the wake sees it: quiet from some time on, ending at some time, or neither.
struct CallCase {
  std::string name;
  bool live;
  std::optional<nanoseconds> quiet_from;
  std::optional<nanoseconds> ends_at;
  std::optional<nanoseconds> turn_until;  // an assistant turn runs until then
  bool muted;
  bool spoken;
  nanoseconds earliest;
  nanoseconds latest;
  friend void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }
};

class InboxWakeCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(InboxWakeCall, TheNoticeWaitsForAQuietCallOrGoesAsText) {
  const CallCase& c = GetParam();
  World w;
  w.host().set_call(CallState::Talking, c.muted);
  if (!c.muted) {
    w.host().set_call_quiet([&w, &c](nanoseconds quiet) {
      const nanoseconds now = w.since_start();
      if (c.ends_at && now >= *c.ends_at) return CallState::None;
      if (c.quiet_from && now >= *c.quiet_from + quiet) return CallState::Quiet;
      return CallState::Talking;
    });
  }
  if (c.live) w.live_mention();
  w.news();
  ask(w.host(), c.live);
  if (c.turn_until) {
    w.host().set_turn_running(true);
    ASSERT_TRUE(w.run_until([&] { return w.since_start() >= *c.turn_until; }, *c.turn_until + 1s));
    EXPECT_TRUE(w.turns().empty());
    w.host().set_turn_running(false);
  }
  ASSERT_TRUE(w.run_until([&] { return !w.turns().empty(); }, 60s));
  const Turn turn = w.turns()[0];
  EXPECT_EQ(turn.spoken, c.spoken);
  EXPECT_GE(turn.at, c.earliest);
  EXPECT_LE(turn.at, c.latest);
  EXPECT_TRUE(orvex_testing::eventually([&] { return w.state().call_waiter.load() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Wake, InboxWakeCall,
    ::testing::Values(
        // Talking until 10 s: 2.5 s of quiet, looked at every 300 ms from the debounce's end on.
        CallCase{"quiet_for_a_while", false, 10s, {}, {}, false, true, 12500ms, 12800ms},
        CallCase{"live_chat_needs_less_quiet", true, 4s, {}, {}, false, true, 5200ms, 5500ms},
        CallCase{"live_chat_waits_at_most_8s_on_a_busy_call", true, {}, {}, {}, false, true, 9s, 9300ms},
        CallCase{"a_running_turn_holds_it", false, 0s, {}, 20s, false, true, 20s, 20300ms},
        CallCase{"the_call_ends", false, {}, 10s, {}, false, false, 10s, 10300ms},
        CallCase{"a_muted_call_gets_text_at_once", false, {}, {}, {}, true, false, 3s, 3s}),
    [](const auto& info) { return info.param.name; });

TEST(InboxWakeTurn, OneTaskWaitsOnACallAndTheWakeAskedMeanwhileComesBackAfterIt) {
  World w;
  w.host().set_call(CallState::Talking, false);
  w.host().set_call_quiet([&w](nanoseconds quiet) {
    return w.since_start() >= 20s + quiet ? CallState::Quiet : CallState::Talking;
  });
  w.news();
  wake::request(w.host());
  ASSERT_TRUE(w.run_until([&] { return w.state().call_waiter.load() == 1; }, 10s));
  ASSERT_TRUE(w.run_for(2s));
  wake::request(w.host());  // a second arm task, which finds the call waited on
  ASSERT_TRUE(w.run_until([&] { return w.state().owed_after_waiter.load() == 1; }, 10s));
  EXPECT_TRUE(w.turns().empty());

  ASSERT_TRUE(w.run_until([&] { return w.turns().size() == 1; }, 30s));
  const std::string later = w.news();
  // The waiter asks for the owed wake, which keeps the floor after the spoken turn.
  ASSERT_TRUE(w.run_until([&] { return w.turns().size() == 2; }, 120s));
  const std::vector<Turn> turns = w.turns();
  EXPECT_TRUE(turns[0].spoken);
  EXPECT_GE(turns[0].at, 22500ms);
  EXPECT_TRUE(turns[1].spoken);
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  EXPECT_GE(duration_cast<seconds>(turns[1].at) - duration_cast<seconds>(turns[0].at), 60s);
  EXPECT_TRUE(orvex_testing::eventually([&] { return w.told(later) && w.idle(); }));
  EXPECT_EQ(w.state().owed_after_waiter.load(), 0);
}

TEST(InboxWakeTurn, ACallThatNeverFallsQuietIsGivenUpAfterFiveMinutesAndTheWakeAskedAgain) {
  World w;
  w.host().set_call(CallState::Talking, false);
  w.news();
  Stderr err;
  wake::request(w.host());
  ASSERT_TRUE(w.run_until([&] { return w.state().misses.load() == 1; }, 310s, 300ms));
  EXPECT_EQ(w.since_start(), 303s);  // 300 s from the debounce's end
  EXPECT_TRUE(w.turns().empty());
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return w.state().armed.load() == 1 && w.state().call_waiter.load() == 0; }));
  EXPECT_EQ(err.lines("[orvex-desktop] wake"),
            (std::vector<std::string>{
                "[orvex-desktop] wake held: the call never fell quiet",
                "[orvex-desktop] wake: the turn did not carry the notice; asking again (1/3)",
            }));
}

TEST(InboxWakeTurn, OnlyRoutineReceiptsDuringACallMakeNoTurn) {
  World w;
  w.host().set_call(CallState::Quiet, false);
  std::mutex mu;
  int looks = 0;
  w.host().set_call_quiet([&](nanoseconds) {
    std::lock_guard lock(mu);
    ++looks;
    return CallState::Quiet;
  });
  const auto looked = [&] {
    std::lock_guard lock(mu);
    return looks;
  };
  w.routine_receipt();
  Stderr err;
  wake::request(w.host());
  ASSERT_TRUE(w.run_until([&] { return looked() >= 2 && w.state().call_waiter.load() == 0; }, 10s));
  EXPECT_TRUE(w.turns().empty());
  EXPECT_FALSE(w.state().has_woken.load());
  EXPECT_EQ(err.lines("[orvex-desktop] wake"),
            std::vector<std::string>{
                "[orvex-desktop] wake: only routine receipts waiting, left for after the call"});
}

TEST(InboxWakeTurn, ATurnThatKeepsMissingItsNoticeIsAskedForThreeTimesThenWaitsForNewMail) {
  World w;
  w.answer(Value(Object{{"steered", true}}));
  Stderr err;
  const std::string id = w.news();
  wake::request(w.host());
  ASSERT_TRUE(w.run_until([&] { return w.turns().size() == 4 && w.state().misses.load() == 0; }, 300s));
  EXPECT_EQ(err.lines("[orvex-desktop] wake: "),
            (std::vector<std::string>{
                "[orvex-desktop] wake: the turn did not carry the notice; asking again (1/3)",
                "[orvex-desktop] wake: the turn did not carry the notice; asking again (2/3)",
                "[orvex-desktop] wake: the turn did not carry the notice; asking again (3/3)",
                "[orvex-desktop] wake: 4 turns in a row did not carry the notice; waiting for new news before "
                "trying again",
            }));
  EXPECT_TRUE(w.idle());
  EXPECT_FALSE(w.stamped_told(id));
  EXPECT_FALSE(w.told(id));

  // New mail asks again.
  w.answer(Value(Object{}));
  const std::string later = w.news();
  wake::request(w.host());
  ASSERT_TRUE(w.run_until([&] { return w.told(later); }, 120s));
  EXPECT_EQ(w.turns().size(), 5u);
  EXPECT_TRUE(w.stamped_told(id));  // the same notice, carried at last
}

TEST(InboxWakeTurn, OnlyATurnThatEndsWithoutFailingStoppingOrBeingSteeredCarriesItsNotice) {
  const struct {
    std::string name;
    Answer answer;
    bool carried;
    std::vector<std::string> said;
  } cases[] = {
      {"answered", Value(Object{{"answer", "done"}}), true, {}},
      {"not steered", Value(Object{{"steered", false}, {"failed", "no"}}), true, {}},
      {"failed", Value(Object{{"failed", true}}), false, {"asking again (1/3)"}},
      {"steered", Value(Object{{"steered", true}}), false, {"asking again (1/3)"}},
      {"stopped", Value(Object{{"stopped", true}}), false, {"asking again (1/3)"}},
      {"an error", std::unexpected(std::string("the chat is closed")), false,
       {"asking again (1/3)", "[orvex-desktop] wake turn: the chat is closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.answer(c.answer);
    const std::string id = w.news();
    Stderr err;
    orvex_engine::block_on(w.engine, wake::speak_or_send(w.mail.host, false));
    const std::string said = err.take();
    EXPECT_EQ(w.turns().size(), 1u);
    EXPECT_EQ(w.stamped_told(id), c.carried);
    EXPECT_EQ(w.told(id), c.carried);
    EXPECT_EQ(w.state().misses.load(), c.carried ? 0u : 1u);
    EXPECT_EQ(w.state().armed.load(), c.carried ? 0 : 1);  // asked again
    for (const std::string& line : c.said) EXPECT_NE(said.find(line), std::string::npos) << said;
    if (c.carried) EXPECT_EQ(said.find("asking again"), std::string::npos) << said;
  }
}

TEST(InboxWakeTurn, TheBubbleShowsTheTrimmedAnswerOnlyWhileBubblesAreOn) {
  const struct {
    std::string name;
    bool bubbles;
    Value result;
    std::vector<std::string> shown;
  } cases[] = {
      {"trimmed, then redacted", true, Value(Object{{"answer", " \t hello there\n "}}), {"<hello there>"}},
      {"bubbles off", false, Value(Object{{"answer", "hello there"}}), {}},
      {"only white space", true, Value(Object{{"answer", " \n\t "}}), {}},
      {"not a text", true, Value(Object{{"answer", 42}}), {}},
      {"no answer", true, Value(Object{}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.host().set_redact([](std::string_view text) { return "<" + std::string(text) + ">"; });
    ASSERT_TRUE(w.settings->update([&](orvex_settings::settings::Settings& s) { s.prompt.behavior.bubbles = c.bubbles; }));
    wake::bubble(w.host(), c.result);
    EXPECT_EQ(w.bubbles(), c.shown);
  }
}

// ---- the sweeper ----

TEST(InboxSweep, OnePassReleasesAbandonedLeasesBringsBackDueDeferralsHandsOnAndRecounts) {
  StoredMail m;
  const std::string abandoned = m.put(mail("global", "console", "claude/fox")).id;
  const std::string worn_out = m.put(mail("global", "console", "claude/fox")).id;
  const std::string deferred = m.put(mail("global", "console", "system")).id;
  m.put(mail("global", "console", "system"));
  ASSERT_FALSE(inbox::claim(*m.host, "app:claude", abandoned).value().is_null());
  ASSERT_FALSE(inbox::claim(*m.host, "app:claude", worn_out).value().is_null());
  m.set_column(worn_out, "attempts", "5");
  ASSERT_TRUE(inbox::defer(*m.host, deferred, "2026-01-01T00:00:30Z"));
  m.host->set_breach_count(2);
  m.host->manual_clock().advance(61s);

  Stderr err;
  wake::sweep_once(*m.host);
  EXPECT_EQ(err.take(),
            "[orvex-desktop] inbox: 2 abandoned event(s) released\n"
            "[orvex-desktop] inbox: 1 deferred event(s) came due\n"
            "[orvex-desktop] inbox: 2 delivery breach(es) told to the console\n");
  const InboxEvent back = m.store->inbox_event(abandoned).value().value();
  EXPECT_EQ(back.state, rurodi_inbox::inbox::InboxState::Pending);
  const InboxEvent failed = m.store->inbox_event(worn_out).value().value();
  EXPECT_EQ(failed.state, rurodi_inbox::inbox::InboxState::Failed);
  EXPECT_EQ(failed.reason, "lease expired after too many attempts");
  EXPECT_EQ(m.store->inbox_event(deferred).value().value().state, rurodi_inbox::inbox::InboxState::Pending);
  EXPECT_EQ(m.host->delivered_to_running(), 1u);
  EXPECT_EQ(m.host->wake_state().pending(), 2u);  // the assistant's mail, the one come due among it
  EXPECT_EQ(m.host->pushes(), 1u);
}

TEST(InboxSweep, AStoreErrorIsLoggedAndThePassGoesOnButWithoutAStoreNothingHappens) {
  StoredMail m;
  m.host->set_breach_count(1);
  orvex_testing::sqlite3_run(m.db(), "DROP TABLE inbox_events;");
  {
    Stderr err;
    wake::sweep_once(*m.host);
    const std::string said = err.take();
    EXPECT_NE(said.find("[orvex-desktop] inbox leases: "), std::string::npos) << said;
    EXPECT_NE(said.find("[orvex-desktop] inbox deferrals: "), std::string::npos) << said;
    EXPECT_NE(said.find("[orvex-desktop] inbox: 1 delivery breach(es) told to the console\n"), std::string::npos)
        << said;
    EXPECT_EQ(m.host->delivered_to_running(), 1u);
  }
  m.host->set_store(nullptr);
  Stderr err;
  wake::sweep_once(*m.host);
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(m.host->delivered_to_running(), 1u);
  EXPECT_EQ(m.host->pushes(), 0u);
}

TEST(InboxSweep, TheSweeperPassesEveryFifteenSecondsTheFirstFifteenSecondsAfterItStarts) {
  World w;
  wake::sweep_forever(w.mail.host);
  ASSERT_TRUE(w.run_until([&] { return w.host().delivered_to_running() == 1; }, 20s));
  EXPECT_EQ(w.since_start(), 15s);
  ASSERT_TRUE(w.run_until([&] { return w.host().delivered_to_running() == 2; }, 20s));
  EXPECT_EQ(w.since_start(), 30s);
}

}  // namespace
}  // namespace orvex_inbox::testing
