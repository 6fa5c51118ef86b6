#include "desktop/computer-use/seat/book.h"

#include <gtest/gtest.h>

#include <memory>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace orvex_computer_use::seat::lease;
using namespace std::chrono_literals;

Seat seat(const std::string& address, std::optional<std::string> window = std::nullopt) {
  return Seat{address, "Agent " + address, std::move(window)};
}

Admission refused(Refusal why) { return admission::Refused{std::move(why)}; }

std::vector<std::string> ids(const std::vector<Lease>& leases) {
  std::vector<std::string> out;
  for (const Lease& lease : leases) out.push_back(lease.id);
  return out;
}

class BookTest : public ::testing::Test {
 protected:
  orvex_clock::ManualClock clock{orvex_clock::WallTime{std::chrono::milliseconds(1'800'000'000'000)}};
  Book book{clock};

  std::string ask(const std::string& address, const std::string& window, std::uint64_t now = 0) {
    const Admission got = book.admit(seat(address), window, std::nullopt, false, 0, now);
    const auto* asking = std::get_if<admission::Asking>(&got);
    EXPECT_NE(asking, nullptr) << address << " on " << window;
    return asking != nullptr ? asking->id : "";
  }
  std::string wait(const std::string& address, const std::string& window, std::uint64_t now = 0,
                   std::uint64_t wait_ms = 120000) {
    const Admission got = book.admit(seat(address), window, std::nullopt, true, wait_ms, now);
    const auto* queued = std::get_if<admission::Queued>(&got);
    EXPECT_NE(queued, nullptr) << address << " on " << window;
    return queued != nullptr ? queued->id : "";
  }
  std::string hold(const std::string& address, const std::string& window, std::uint64_t now = 0) {
    const std::string id = ask(address, window, now);
    EXPECT_TRUE(book.activate(id, Grant::once, now));
    return id;
  }
  Lease live(const std::string& id) {
    const auto lease = book.get(id);
    EXPECT_TRUE(lease) << id;
    return lease.value_or(Lease{});
  }
};

TEST_F(BookTest, NumbersStartAtOneAndSkipForAdmissionsRefusedLate) {
  EXPECT_EQ(hold("a", "w1"), "lease-1");
  // Refused before a number is drawn: already holding.
  EXPECT_EQ(book.admit(seat("a"), "w1", std::nullopt, false, 0, 0), refused(refusal::AlreadyHolding{}));
  // Refused after: the window is held.
  EXPECT_EQ(book.admit(seat("b"), "w1", std::nullopt, false, 0, 0),
            refused(refusal::Leased{"Agent a"}));
  for (const char* who : {"c", "d", "e", "f"}) wait(who, "w1");  // lease-3 to lease-6
  EXPECT_EQ(book.admit(seat("g"), "w1", std::nullopt, true, 1000, 0), refused(refusal::QueueFull{}));
  EXPECT_EQ(ask("h", "w2"), "lease-8");
  EXPECT_FALSE(book.get("lease-2"));
  EXPECT_FALSE(book.get("lease-7"));
  EXPECT_EQ(live("lease-6").seat.address, "f");
}

TEST_F(BookTest, AlreadyHoldingInEveryLiveStateComesBeforeTheLimit) {
  // The seat holds three leases: w1 in the state under test, w2 and w3 asking.
  struct Case {
    const char* name;
    LeaseState state;
  };
  for (const Case& c : {Case{"queued", LeaseState::queued}, Case{"asking", LeaseState::asking},
                        Case{"active", LeaseState::active}, Case{"paused", LeaseState::paused}}) {
    SCOPED_TRACE(c.name);
    Book fresh{clock};
    if (c.state == LeaseState::queued) {
      ASSERT_TRUE(std::holds_alternative<admission::Asking>(fresh.admit(seat("other"), "w1", std::nullopt, false, 0, 0)));
      ASSERT_TRUE(std::holds_alternative<admission::Queued>(fresh.admit(seat("a"), "w1", std::nullopt, true, 5000, 0)));
    } else {
      const Admission first = fresh.admit(seat("a"), "w1", std::nullopt, false, 0, 0);
      const std::string id = std::get<admission::Asking>(first).id;
      if (c.state != LeaseState::asking) ASSERT_TRUE(fresh.activate(id, Grant::session, 0));
      if (c.state == LeaseState::paused) ASSERT_TRUE(fresh.pause(id, PauseReason::paused_by_person, 0));
      EXPECT_EQ(fresh.get(id)->state, c.state);
    }
    fresh.admit(seat("a"), "w2", std::nullopt, false, 0, 0);
    fresh.admit(seat("a"), "w3", std::nullopt, false, 0, 0);
    ASSERT_EQ(fresh.held_by("a"), 3u);
    EXPECT_EQ(fresh.admit(seat("a"), "w1", std::nullopt, true, 5000, 0),
              refused(refusal::AlreadyHolding{}));
    // A fourth lease, on a free window.
    EXPECT_EQ(fresh.admit(seat("a"), "w4", std::nullopt, false, 0, 0), refused(refusal::LeaseLimit{}));
    // Another seat is not limited by it.
    EXPECT_TRUE(std::holds_alternative<admission::Asking>(fresh.admit(seat("b"), "w4", std::nullopt, false, 0, 0)));
  }
}

TEST_F(BookTest, ThreeDenialsForTheSameSeatAndWindowWithinTenMinutesBlockAsking) {
  struct No {
    const char* address;
    const char* window;
    EndReason reason;
    std::uint64_t at;
  };
  struct Case {
    const char* name;
    std::vector<No> answers;
    std::uint64_t asked_at;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"three denials",
       {{"a", "w", EndReason::denied, 0}, {"a", "w", EndReason::denied, 1000}, {"a", "w", EndReason::denied, 2000}},
       3000,
       true},
      {"two denials", {{"a", "w", EndReason::denied, 0}, {"a", "w", EndReason::denied, 1000}}, 3000, false},
      {"one unanswered",
       {{"a", "w", EndReason::denied, 0}, {"a", "w", EndReason::no_answer, 1000}, {"a", "w", EndReason::denied, 2000}},
       3000,
       false},
      {"one from another seat",
       {{"a", "w", EndReason::denied, 0}, {"b", "w", EndReason::denied, 1000}, {"a", "w", EndReason::denied, 2000}},
       3000,
       false},
      {"one for another window",
       {{"a", "w", EndReason::denied, 0}, {"a", "v", EndReason::denied, 1000}, {"a", "w", EndReason::denied, 2000}},
       3000,
       false},
      {"the first aged out",
       {{"a", "w", EndReason::denied, 0}, {"a", "w", EndReason::denied, 1000}, {"a", "w", EndReason::denied, 2000}},
       600000,
       false},
      {"just inside ten minutes",
       {{"a", "w", EndReason::denied, 0}, {"a", "w", EndReason::denied, 1000}, {"a", "w", EndReason::denied, 2000}},
       599999,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book fresh{clock};
    for (const No& no : c.answers) {
      const Admission got = fresh.admit(seat(no.address), no.window, std::nullopt, false, 0, no.at);
      const std::string id = std::get<admission::Asking>(got).id;
      const auto ended = fresh.refuse(id, no.reason, no.at);
      ASSERT_TRUE(ended);
      EXPECT_EQ(ended->end_reason(), no.reason);
      EXPECT_EQ(ended->ended_at_ms, no.at);
    }
    const Admission got = fresh.admit(seat("a"), "w", std::nullopt, false, 0, c.asked_at);
    if (c.blocked) {
      EXPECT_EQ(got, refused(refusal::DeniedRecently{}));
    } else {
      EXPECT_TRUE(std::holds_alternative<admission::Asking>(got));
    }
  }
}

TEST_F(BookTest, RefusingAnUnknownLeaseRecordsNoDenial) {
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(book.refuse("lease-9", EndReason::denied, 0));
  EXPECT_TRUE(std::holds_alternative<admission::Asking>(book.admit(seat("a"), "w", std::nullopt, false, 0, 0)));
}

TEST_F(BookTest, QueueHoldsFourAndTheHolderGetsOneHold) {
  const std::string holder = hold("h", "w", 0);
  EXPECT_FALSE(live(holder).hold_until_ms);
  const std::string first = wait("q1", "w", 1000);
  EXPECT_EQ(live(holder).hold_until_ms, 301000u);
  wait("q2", "w", 2000);
  wait("q3", "w", 3000);
  // The fourth still queues; the hold keeps its first end.
  const std::string fourth = wait("q4", "w", 4000, 500000);
  EXPECT_EQ(live(holder).hold_until_ms, 301000u);
  EXPECT_EQ(live(fourth).wait_until_ms, 124000u);  // the wait is cut to two minutes
  EXPECT_EQ(live(fourth).state, LeaseState::queued);
  EXPECT_EQ(live(first).wait_until_ms, 121000u);
  EXPECT_EQ(book.admit(seat("q5"), "w", std::nullopt, true, 1000, 5000), refused(refusal::QueueFull{}));
  // Queued leases themselves get no hold.
  EXPECT_FALSE(live(first).hold_until_ms);
}

TEST_F(BookTest, NoWaitOnAHeldWindowNamesWhoHoldsIt) {
  struct Case {
    const char* name;
    bool wait;
    std::uint64_t wait_ms;
  };
  const std::string holder = ask("h", "w");  // asking already holds the window
  for (const Case& c : {Case{"no wait", false, 5000}, Case{"a wait of 0", true, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(book.admit(seat("b"), "w", std::nullopt, c.wait, c.wait_ms, 0),
              refused(refusal::Leased{"Agent h"}));
  }
  // Once the holder is gone and only a waiting seat is left, the refusal says so.
  const std::string queued = wait("q", "w");
  ASSERT_TRUE(book.end(holder, EndReason::released, 10));
  EXPECT_EQ(book.admit(seat("b"), "w", std::nullopt, false, 0, 20),
            refused(refusal::Leased{"another seat waiting for it"}));
  EXPECT_EQ(live(queued).state, LeaseState::queued);
}

TEST_F(BookTest, TheFirstToQueueIsPromotedOnceTheWindowIsFree) {
  hold("x", "v");
  wait("y", "v");  // first in another window's line
  const std::string holder = hold("h", "w");
  const std::string first = wait("q1", "w", 10);
  const std::string second = wait("q2", "w", 20);
  EXPECT_EQ(book.promote(first), Promotion::waiting);  // still held
  ASSERT_TRUE(book.pause(holder, PauseReason::handover, 30));
  EXPECT_EQ(book.promote(first), Promotion::waiting);  // paused still holds
  ASSERT_TRUE(book.end(holder, EndReason::released, 40));
  EXPECT_EQ(book.promote(second), Promotion::waiting);  // not first in line
  EXPECT_EQ(book.promote(first), Promotion::promoted);
  EXPECT_EQ(live(first).state, LeaseState::asking);
  EXPECT_FALSE(live(first).wait_until_ms);
  EXPECT_EQ(book.promote(first), Promotion::not_queued);
  EXPECT_EQ(book.promote(second), Promotion::waiting);  // the first is being asked about
  // Activated with someone waiting, the new holder's hold starts now.
  const auto active = book.activate(first, Grant::workspace, 50);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->hold_until_ms, 300050u);
  EXPECT_EQ(active->active_since_ms, 50u);
  EXPECT_EQ(active->last_used_ms, 50u);
  EXPECT_EQ(active->grant, Grant::workspace);
  EXPECT_EQ(book.promote("lease-99"), Promotion::not_queued);
}

TEST_F(BookTest, TheHoldGoesWhenTheLastWaiterLeaves) {
  const std::string holder = hold("h", "w");
  const std::string first = wait("q1", "w");
  const std::string second = wait("q2", "w");
  ASSERT_TRUE(book.end(first, EndReason::released, 10));
  EXPECT_EQ(live(holder).hold_until_ms, 300000u);  // q2 still waits
  ASSERT_TRUE(book.end(second, EndReason::released, 20));
  EXPECT_FALSE(live(holder).hold_until_ms);
}

TEST_F(BookTest, ActivateAndPauseTakeOnlyTheirStates) {
  const std::string asking = ask("a", "w1");
  const std::string active = hold("b", "w2");
  EXPECT_FALSE(book.activate(active, Grant::once, 0));
  EXPECT_FALSE(book.activate("lease-99", Grant::once, 0));
  EXPECT_FALSE(book.pause(asking, PauseReason::handover, 0));
  EXPECT_FALSE(book.pause(asking, PauseReason::paused_by_person, 0));

  const auto by_person = book.pause(active, PauseReason::paused_by_person, 10);
  ASSERT_TRUE(by_person);
  EXPECT_EQ(by_person->paused_at_ms, 10u);
  EXPECT_TRUE(by_person->paused_by_person());
  EXPECT_FALSE(book.pause(active, PauseReason::paused_by_person, 20));  // paused again: no
  const auto handed = book.pause(active, PauseReason::handover, 30);    // a hand-over takes it over
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->pause_reason(), PauseReason::handover);
  EXPECT_EQ(handed->paused_at_ms, 30u);
  EXPECT_FALSE(book.pause(active, PauseReason::handover, 40));
  EXPECT_FALSE(book.pause(active, PauseReason::paused_by_person, 40));
}

TEST_F(BookTest, SetModeOnlyBeforeActivation) {
  struct Case {
    const char* name;
    LeaseState state;
    Mode after;
  };
  for (const Case& c : {Case{"queued", LeaseState::queued, Mode::read}, Case{"asking", LeaseState::asking, Mode::read},
                        Case{"active", LeaseState::active, Mode::full}, Case{"paused", LeaseState::paused, Mode::full}}) {
    SCOPED_TRACE(c.name);
    Book fresh{clock};
    std::string id = std::get<admission::Asking>(fresh.admit(seat("h"), "w", std::nullopt, false, 0, 0)).id;
    if (c.state == LeaseState::queued) {
      id = std::get<admission::Queued>(fresh.admit(seat("a"), "w", std::nullopt, true, 1000, 0)).id;
    } else if (c.state != LeaseState::asking) {
      fresh.activate(id, Grant::once, 0);
      if (c.state == LeaseState::paused) fresh.pause(id, PauseReason::handover, 0);
    }
    ASSERT_EQ(fresh.get(id)->state, c.state);
    fresh.set_mode(id, Mode::read);
    EXPECT_EQ(fresh.get(id)->mode, c.after);
  }
}

TEST_F(BookTest, SweepEndsWhatRanOutAtItsEdge) {
  struct Case {
    const char* name;
    std::uint64_t swept_at;
    std::vector<std::string> ended;
  };
  // Active since 0: idle at 60 s. Paused by the person at 0: expired at 10 minutes. Queued at 0
  // for 30 s: timed out at 30 s. Handed over at 0: never.
  for (const Case& c : {Case{"before any", 29999, {}}, Case{"the wait", 30000, {"lease-4"}},
                        Case{"idle too", 60000, {"lease-1", "lease-4"}},
                        Case{"all but the hand-over", 600000, {"lease-1", "lease-2", "lease-4"}}}) {
    SCOPED_TRACE(c.name);
    Book fresh{clock};
    const auto take = [&](const char* address, const char* window) {
      const std::string id = std::get<admission::Asking>(fresh.admit(seat(address), window, std::nullopt, false, 0, 0)).id;
      fresh.activate(id, Grant::once, 0);
      return id;
    };
    take("idle", "w1");
    fresh.pause(take("person", "w2"), PauseReason::paused_by_person, 0);
    fresh.pause(take("handover", "w3"), PauseReason::handover, 0);
    fresh.admit(seat("waiter"), "w3", std::nullopt, true, 30000, 0);  // lease-4
    const auto ended = fresh.sweep(c.swept_at);
    EXPECT_EQ(ids(ended), c.ended);
    for (const Lease& lease : ended) EXPECT_EQ(lease.ended_at_ms, c.swept_at);
    EXPECT_EQ(fresh.get("lease-3")->state, LeaseState::paused);
  }
}

TEST_F(BookTest, SweepReasonsAndOrder) {
  // Every pass matches one lease; a lease that ran out in several ways ends for the first.
  const std::string idle = hold("idle", "w1", 0);
  const std::string expired = hold("expired", "w2", 0);
  book.pause(expired, PauseReason::paused_by_person, 0);
  const std::string held = hold("held", "w3", 0);
  wait("waits", "w3", 0, 120000);
  book.live(held)->last_used_ms = 790000;  // kept in use, but its hold runs out
  const std::string both = hold("both", "w4", 0);
  wait("waits-too", "w4", 500000, 1000);  // hold from 500000; idle since 0

  const auto ended = book.sweep(800000);
  std::vector<std::pair<std::string, EndReason>> got;
  for (const Lease& lease : ended) got.emplace_back(lease.seat.address, lease.end_reason());
  const std::vector<std::pair<std::string, EndReason>> want = {
      {"idle", EndReason::idle},           {"both", EndReason::idle},
      {"expired", EndReason::pause_expired}, {"held", EndReason::max_hold},
      {"waits", EndReason::wait_timeout},  {"waits-too", EndReason::wait_timeout},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(book.leases().empty());
  // Ended leases are still found.
  const auto timed_out = book.get("lease-4");
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->state, LeaseState::ended);
  EXPECT_EQ(timed_out->end_reason(), EndReason::wait_timeout);
  EXPECT_EQ(word(timed_out->end_reason()), "wait_timeout");
}

TEST_F(BookTest, APauseByThePersonRunsOutTenMinutesAfterThePause) {
  const std::string paused = hold("a", "w1", 0);
  ASSERT_TRUE(book.pause(paused, PauseReason::paused_by_person, 100000));
  // Paused without a stamp, the last use counts instead.
  const std::string unstamped = hold("b", "w2", 0);
  book.live(unstamped)->last_used_ms = 50000;
  ASSERT_TRUE(book.pause(unstamped, PauseReason::paused_by_person, 0));
  book.live(unstamped)->paused_at_ms.reset();
  EXPECT_TRUE(book.sweep(649999).empty());
  EXPECT_EQ(ids(book.sweep(650000)), std::vector<std::string>{unstamped});
  EXPECT_TRUE(book.sweep(699999).empty());
  const auto ended = book.sweep(700000);
  ASSERT_EQ(ids(ended), std::vector<std::string>{paused});
  EXPECT_EQ(ended[0].end_reason(), EndReason::pause_expired);
}

TEST_F(BookTest, AskingIsNeverSweptAndAHandOverNeverRunsOut) {
  const std::string asking = ask("a", "w1");
  const std::string handed = hold("b", "w2");
  wait("c", "w2");  // gives the holder a hold
  ASSERT_TRUE(book.pause(handed, PauseReason::handover, 0));
  EXPECT_EQ(live(handed).hold_until_ms, 300000u);
  const auto ended = book.sweep(UINT64_MAX);
  EXPECT_EQ(ids(ended), std::vector<std::string>{"lease-3"});  // only the wait
  EXPECT_EQ(live(asking).state, LeaseState::asking);
  EXPECT_EQ(live(handed).state, LeaseState::paused);
  EXPECT_FALSE(live(handed).hold_until_ms);  // nobody waits any more
}

TEST_F(BookTest, KeepsTheLastSixtyFourEnded) {
  for (int i = 0; i < 65; ++i) {
    const std::string id = ask("a", "w" + std::to_string(i));
    ASSERT_TRUE(book.end(id, EndReason::released, static_cast<std::uint64_t>(i)));
  }
  EXPECT_EQ(book.ended().size(), 64u);
  EXPECT_FALSE(book.get("lease-1"));
  EXPECT_EQ(live("lease-2").ended_at_ms, 1u);
  EXPECT_EQ(live("lease-65").end_reason(), EndReason::released);
  EXPECT_FALSE(book.end("lease-65", EndReason::released, 100));  // ended is not live
}

TEST_F(BookTest, EndWhereByHolderWindowByWindowAndActiveOnWindow) {
  struct Case {
    const char* name;
    Where where;
    const char* window;
    std::vector<std::string> ended;
  };
  // lease-1: a (terminal t1) active on w; lease-2: b queued on w; lease-3: a asking on v;
  // lease-4: c (terminal t2) active on v2.
  for (const Case& c : {Case{"holder window", Where::holder_window, "t1", {"lease-1", "lease-3"}},
                        Case{"window", Where::window, "w", {"lease-1", "lease-2"}},
                        Case{"active on window", Where::active_on_window, "w", {"lease-1"}},
                        Case{"active on a window asked about", Where::active_on_window, "v", {}},
                        Case{"no match", Where::window, "t1", {}}}) {
    SCOPED_TRACE(c.name);
    Book fresh{clock};
    const std::string first = std::get<admission::Asking>(fresh.admit(seat("a", "t1"), "w", std::nullopt, false, 0, 0)).id;
    fresh.activate(first, Grant::once, 0);
    fresh.admit(seat("b"), "w", std::nullopt, true, 1000, 0);
    fresh.admit(seat("a", "t1"), "v", std::nullopt, false, 0, 0);
    fresh.activate(std::get<admission::Asking>(fresh.admit(seat("c", "t2"), "v2", std::nullopt, false, 0, 0)).id,
                   Grant::owned, 0);
    const auto ended = fresh.end_where(c.where, c.window, EndReason::window_closed, 7);
    EXPECT_EQ(ids(ended), c.ended);
    for (const Lease& lease : ended) {
      EXPECT_EQ(lease.end_reason(), EndReason::window_closed);
      EXPECT_EQ(lease.ended_at_ms, 7u);
      EXPECT_EQ(fresh.get(lease.id)->state, LeaseState::ended);
    }
    EXPECT_EQ(fresh.leases().size(), 4 - c.ended.size());
  }
}

TEST_F(BookTest, LookupsAndWhatAdmissionRecords) {
  const Admission got = book.admit(seat("a", "term"), "w", "ws-1", false, 0, 42);
  const std::string id = std::get<admission::Asking>(got).id;
  const Lease lease = live(id);
  EXPECT_EQ(lease.window_id, "w");
  EXPECT_EQ(lease.seat, seat("a", "term"));
  EXPECT_EQ(lease.workspace_id, "ws-1");
  EXPECT_EQ(lease.asked_at_ms, 42u);
  EXPECT_EQ(lease.last_used_ms, 42u);
  EXPECT_EQ(lease.mode, Mode::full);
  EXPECT_EQ(lease.grant, Grant::none);
  EXPECT_FALSE(lease.active_since_ms || lease.wait_until_ms || lease.hold_until_ms || lease.ended_at_ms ||
               lease.paused_at_ms);
  EXPECT_EQ(book.held_on("a", "w"), lease);
  EXPECT_FALSE(book.held_on("a", "v"));
  EXPECT_FALSE(book.held_on("b", "w"));
  EXPECT_EQ(book.held_by("a"), 1u);
  EXPECT_EQ(book.held_by("b"), 0u);
  book.end(id, EndReason::revoked_by_person, 50);
  EXPECT_EQ(book.held_by("a"), 0u);
  EXPECT_FALSE(book.held_on("a", "w"));
}

TEST_F(BookTest, MillisecondsFollowTheClockAndSaturate) {
  EXPECT_EQ(book.now_ms(), 0u);
  clock.advance(1500ms);
  EXPECT_EQ(book.now_ms(), 1500u);
  EXPECT_EQ(book.wall_ms(1500), 1'800'000'001'500u);
  EXPECT_EQ(book.wall_ms(500), 1'800'000'000'500u);
  EXPECT_EQ(book.wall_ms(61500), 1'800'000'061'500u);
  EXPECT_EQ(book.wall_ms(UINT64_MAX), UINT64_MAX);

  // A clock before 1970 counts as 0, and the past below it stays at 0.
  orvex_clock::ManualClock early{orvex_clock::WallTime{-std::chrono::hours(24)}};
  const Millis millis{early};
  early.advance(10ms);
  EXPECT_EQ(millis.now_ms(), 10u);
  EXPECT_EQ(millis.wall_ms(10), 0u);
  EXPECT_EQ(millis.wall_ms(20), 10u);

  orvex_clock::ManualClock soon{orvex_clock::WallTime{std::chrono::milliseconds(100)}};
  const Millis near{soon};
  soon.advance(1000ms);
  EXPECT_EQ(near.wall_ms(0), 100u);
  EXPECT_EQ(near.wall_ms(1000), 1100u);
}

TEST_F(BookTest, TimesNearTheTopSaturate) {
  const std::string holder = hold("h", "w", UINT64_MAX - 10);
  const std::string waiting = wait("q", "w", UINT64_MAX - 10);
  EXPECT_EQ(live(holder).hold_until_ms, UINT64_MAX);
  EXPECT_EQ(live(waiting).wait_until_ms, UINT64_MAX);
  EXPECT_TRUE(book.sweep(UINT64_MAX - 1).empty());
  EXPECT_EQ(book.sweep(UINT64_MAX).size(), 2u);
}

TEST_F(BookTest, TheSharedBookHandsOutItsLockAndStartsOverOnAnotherClock) {
  auto first = std::make_shared<orvex_clock::ManualClock>();
  SharedBook shared{first};
  first->advance(2s);
  {
    auto guard = shared.lock();
    EXPECT_EQ(guard->now_ms(), 2000u);
    EXPECT_TRUE(std::holds_alternative<admission::Asking>(guard->admit(seat("a"), "w", std::nullopt, false, 0, 2000)));
  }
  EXPECT_EQ(shared.now_ms(), 2000u);
  EXPECT_EQ(shared.lock()->held_by("a"), 1u);

  // The program's clock at start-up, or a test's: the book counts from it, empty.
  auto second = std::make_shared<orvex_clock::ManualClock>();
  second->advance(1h);
  shared.use_clock(second);
  EXPECT_EQ(shared.clock(), second);
  EXPECT_EQ(shared.now_ms(), 0u);
  EXPECT_EQ(shared.lock()->held_by("a"), 0u);
  second->advance(1500ms);
  EXPECT_EQ(shared.now_ms(), 1500u);
}

}  // namespace
