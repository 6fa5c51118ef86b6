// Leases and settlement: claims and their attempts, who may claim, settle and defer what,
// deferrals and their queue, the pending list of one recipient, readdressing and pruning.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/inbox/deferrals.h"
#include "desktop/inbox/leases.h"
#include "desktop/inbox/tests/stored_mail.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_inbox::testing {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using rurodi_inbox::inbox::InboxState;

std::string text(const Value& v, std::string_view key) {
  const Value* member = v.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string("<not a text>");
}

class Leases : public ::testing::Test {
 protected:
  orvex_testing::FakeInboxHost& host() { return *mail_.host; }
  std::string put(std::string recipient = "claude/fox", std::string kind = "message") {
    auto event = mail("ws1", "console", std::move(recipient));
    event.kind = std::move(kind);
    return mail_.put(event).id;
  }
  rurodi_inbox::inbox::InboxEvent stored(std::string_view id) { return mail_.store->inbox_event(id).value().value(); }

  StoredMail mail_;
};

TEST_F(Leases, AClaimCountsAnAttemptOnceAndTheFifthLapseFailsTheEvent) {
  const std::string id = put();
  const Value first = inbox::claim(host(), "app:claude", id).value();
  EXPECT_EQ(first.find("attempts")->to_i64(), 1);
  EXPECT_EQ(text(first, "expiresAt"), "2026-01-01T00:01:00+00:00");
  // The same owner renews without counting; another owner gets nothing.
  EXPECT_EQ(inbox::claim(host(), "app:claude", id).value().find("attempts")->to_i64(), 1);
  EXPECT_TRUE(inbox::claim(host(), "app:other", id).value().is_null());
  EXPECT_EQ(host().live_calls().size(), 2u);  // two claims that took

  // Four lapses bring it back each time; the fifth fails it.
  for (int attempt = 2; attempt <= 5; ++attempt) {
    host().manual_clock().advance(61s);
    const Value again = inbox::claim(host(), "app:claude", id).value();
    ASSERT_FALSE(again.is_null());
    EXPECT_EQ(again.find("attempts")->to_i64(), attempt);
  }
  host().manual_clock().advance(61s);
  EXPECT_TRUE(inbox::claim(host(), "app:claude", id).value().is_null());
  const auto failed = stored(id);
  EXPECT_EQ(failed.state, InboxState::Failed);
  EXPECT_EQ(failed.reason, "lease expired after too many attempts");

  EXPECT_EQ(inbox::renew(host(), "app:claude", id).value(), false);
  const std::string other = put();
  EXPECT_EQ(inbox::renew(host(), "app:claude", other).value(), true);
  EXPECT_EQ(stored(other).attempts, 0);
}

TEST_F(Leases, EightClaimantsOfOneEventGetOneLease) {
  const std::string id = put();
  std::atomic<int> leases{0};
  std::vector<std::thread> claimants;
  for (int i = 0; i < 8; ++i) {
    claimants.emplace_back([&, i] {
      auto lease = inbox::claim(host(), "worker-" + std::to_string(i), id);
      if (lease && !lease->is_null()) ++leases;
    });
  }
  for (std::thread& t : claimants) t.join();
  EXPECT_EQ(leases.load(), 1);
  EXPECT_EQ(stored(id).attempts, 1);
}

TEST_F(Leases, SettlingStoresTheTextWhereItsStateSaysAndRefusesWhatIsNotFinal) {
  const std::string done = put("system");
  const Value settled = inbox::settle(host(), done, InboxState::Done, std::string("handled")).value();
  EXPECT_EQ(text(settled, "outcome"), "handled");
  EXPECT_TRUE(settled.find("reason")->is_null());
  EXPECT_EQ(host().live_calls().back().detail, "done");
  EXPECT_EQ(mail_.store->delivery_history(done).value().back().note, "settled done");

  const std::string failed = put();
  const Value failure = inbox::settle(host(), failed, InboxState::Failed, std::string("handled")).value();
  EXPECT_TRUE(failure.find("outcome")->is_null());
  EXPECT_EQ(text(failure, "reason"), "handled");

  struct Case {
    std::string id;
    InboxState state;
    std::string code;
    std::string message;
  };
  const std::string open = put();
  const Case cases[] = {
      {open, InboxState::Pending, "forbidden", "inbox: pending is not a terminal state"},
      {"nope", InboxState::Done, "not_found", "no inbox event nope"},
  };
  for (const Case& c : cases) {
    auto refused = inbox::settle(host(), c.id, c.state, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().message, c.message);
  }
}

// Who may claim, settle and defer what. "holder" is who claimed the event first (none: nobody).
TEST_F(Leases, EachPartyClaimsSettlesAndDefersOnlyWhatIsItsOwn) {
  struct Case {
    std::string name;
    Caller caller;
    std::optional<std::string> owner;  // the owner a claim names
    std::optional<std::string> holder;
    std::string claim;   // "lease:<owner>", "null" or the error's code
    std::string settle;  // "ok" or the error's message
  };
  const std::string not_held = "inbox: inbox event {id} is not held by ";
  const Case cases[] = {
      {"console names anyone", Caller::Console{}, "app:notes", std::nullopt, "lease:app:notes", "ok"},
      {"system settles another's", Caller::System{}, std::nullopt, "app:notes", "null", "ok"},
      {"package in its own name", Caller::Package{"notes"}, std::nullopt, std::nullopt, "lease:app:notes", "ok"},
      {"package naming its address", Caller::Package{"notes"}, "notes", std::nullopt, "lease:app:notes", "ok"},
      {"package naming another", Caller::Package{"notes"}, "app:calendar", std::nullopt, "forbidden",
       not_held + "app:notes"},
      {"package, held by another", Caller::Package{"notes"}, std::nullopt, "app:calendar", "null",
       not_held + "app:notes"},
      {"agent under its owner's name", Caller::Agent{"claude", "fox"}, "fox", "app:claude", "lease:app:claude", "ok"},
      {"task, unheld", Caller::Task{"t1"}, std::nullopt, std::nullopt, "lease:task:t1", "ok"},
      {"task, held by another", Caller::Task{"t1"}, std::nullopt, "app:notes", "null", not_held + "task:t1"},
      {"command port naming another", Caller::External{}, "console", std::nullopt, "forbidden", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = put();
    if (c.holder) {
      ASSERT_FALSE(inbox::claim(host(), *c.holder, id).value().is_null());
    }
    auto claimed = inbox::claim_as(host(), c.caller, c.owner, id);
    std::string claim = claimed ? (claimed->is_null() ? "null" : "lease:" + text(*claimed, "owner")) : claimed.error().code;
    EXPECT_EQ(claim, c.claim);
    if (!claimed && c.claim == "forbidden") {  // the claim's own refusal
      const std::string own = inbox::lease_name(c.caller);
      EXPECT_EQ(claimed.error().message, "inbox: " + c.caller.address() + " can claim only in its own name (" + own + ")");
    }
    std::string expected = c.settle;
    if (const auto at = expected.find("{id}"); at != std::string::npos) expected.replace(at, 4, id);
    // A deferral is held to the same rule as a settlement.
    auto deferred = inbox::defer_as(host(), c.caller, id, "2026-06-01T00:00:00Z");
    EXPECT_EQ(deferred ? std::string("ok") : deferred.error().message, expected) << "defer";
    // A deferral let the event go: the holder takes it back before the settlement is tried.
    if (deferred && c.holder) {
      ASSERT_FALSE(inbox::claim(host(), *c.holder, id).value().is_null());
    }
    if (deferred && claimed && !claimed->is_null()) {
      ASSERT_FALSE(inbox::claim(host(), text(*claimed, "owner"), id).value().is_null());
    }
    auto settled = inbox::settle_as(host(), c.caller, id, InboxState::Done, std::nullopt);
    EXPECT_EQ(settled ? std::string("ok") : settled.error().message, expected) << "settle";
    if (!settled) {
      EXPECT_EQ(settled.error().code, "forbidden");
    }
  }
}

// A lease keeps others from settling for its length of monotonic time, whichever way the wall
// clock is set meanwhile.
TEST_F(Leases, ALapsedLeaseNoLongerKeepsOthersFromSettling) {
  for (const std::chrono::seconds wall_step : {0s, std::chrono::seconds(-5min), std::chrono::seconds(5min)}) {
    SCOPED_TRACE(wall_step.count());
    const std::string id = put();
    ASSERT_FALSE(inbox::claim(host(), "app:notes", id).value().is_null());
    host().manual_clock().set_now(host().manual_clock().now() + wall_step);
    EXPECT_FALSE(inbox::settle_as(host(), Caller::Task{"t1"}, id, InboxState::Done, std::nullopt));
    host().manual_clock().advance(59s);
    EXPECT_FALSE(inbox::settle_as(host(), Caller::Task{"t1"}, id, InboxState::Done, std::nullopt));
    host().manual_clock().advance(1s);
    EXPECT_TRUE(inbox::settle_as(host(), Caller::Task{"t1"}, id, InboxState::Done, std::nullopt));
  }
}

TEST_F(Leases, DeferringParksTheEventUntilItsTimeAndRefusesWhatIsSettled) {
  orvex_engine::Engine engine(2);
  orvex_engine::Engine::install(engine);
  host().set_running({"notes@ws1"});

  // To a time passed: back at once, and handed on to the package that runs under that name.
  const std::string past = put("notes");
  const Value now = inbox::defer(host(), past, "2025-12-31T23:00:00Z").value();
  EXPECT_EQ(text(now, "state"), "deferred");
  EXPECT_EQ(stored(past).state, InboxState::Pending);
  EXPECT_EQ(host().delivered_pending(), std::vector<std::string>{"notes"});

  // To a time ahead written with another offset: it comes back when the clock gets there.
  const std::string later = put("notes");
  const Value parked = inbox::defer(host(), later, "2026-01-01T03:00:00+02:00").value();
  EXPECT_EQ(text(parked, "availableAt"), "2026-01-01T01:00:00+00:00");
  EXPECT_EQ(mail_.store->delivery_history(later).value().back().note, "deferred until 2026-01-01T03:00:00+02:00");
  EXPECT_EQ(host().deferrals().size(), 1u);
  host().manual_clock().advance(59min);
  EXPECT_EQ(stored(later).state, InboxState::Deferred);
  host().manual_clock().advance(1min);
  // The timer brings it back, then hands it on: wait for both.
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return stored(later).state == InboxState::Pending && host().delivered_pending().size() == 2u; }));

  // Far ahead, past the wall clock's range (2262) and to the last second of the calendar: it stays
  // deferred, as given, and nothing is handed on; a timer waits while a wait can reach that far
  // (292 years from now).
  struct Far {
    const char* until;
    const char* available_at;
    bool timer;
  } far[] = {
      {"2262-04-11T23:47:16Z", "2262-04-11T23:47:16+00:00", true},
      {"2262-04-11T23:47:17Z", "2262-04-11T23:47:17+00:00", true},
      {"3000-01-01T00:00:00+01:00", "2999-12-31T23:00:00+00:00", false},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59+00:00", false},
  };
  for (const Far& c : far) {
    SCOPED_TRACE(c.until);
    const std::string id = put("notes");
    const std::size_t waiting = host().deferrals().size();
    const Value deferred = inbox::defer(host(), id, c.until).value();
    EXPECT_EQ(text(deferred, "state"), "deferred");
    EXPECT_EQ(text(deferred, "availableAt"), c.available_at);
    EXPECT_EQ(stored(id).state, InboxState::Deferred);
    EXPECT_EQ(host().delivered_pending().size(), 2u) << "nothing handed on";
    EXPECT_EQ(host().deferrals().size(), waiting + (c.timer ? 1 : 0));
  }
  host().manual_clock().advance(24h * 365);
  EXPECT_EQ(mail_.store->promote_due_deferrals().value(), 0u) << "a year on, none of them is due";

  struct Case {
    std::string until;
    std::string code;
    std::string message;
  };
  const std::string open = put();
  const std::string done = put();
  ASSERT_TRUE(inbox::settle(host(), done, InboxState::Done, std::nullopt));
  const Case cases[] = {
      {"tomorrow", "invalid_args", R"(inbox: defer needs an RFC3339 timestamp, got "tomorrow")"},
      {"2026-03-02 10:00", "invalid_args", R"(inbox: defer needs an RFC3339 timestamp, got "2026-03-02 10:00")"},
      {"", "invalid_args", R"(inbox: defer needs an RFC3339 timestamp, got "")"},
  };
  for (const Case& c : cases) {
    auto refused = inbox::defer(host(), open, c.until);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_EQ(stored(open).state, InboxState::Pending);
  }
  auto settled = inbox::defer(host(), done, "2026-06-01T00:00:00Z");
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().code, "invalid_args");
  EXPECT_EQ(settled.error().message, done + " has already been settled (done); deferring it would deliver it again");
  EXPECT_EQ(stored(done).state, InboxState::Done);
  EXPECT_EQ(inbox::defer(host(), "nope", "2026-06-01T00:00:00Z").error().message, "no inbox event nope");
}

// One queue per host: a re-deferral replaces the event's entry, one timer waits for the earliest,
// and every entry comes due once.
TEST_F(Leases, TheDeferralQueueKeepsOneEntryPerEventAndBringsEachBackOnce) {
  orvex_engine::Engine engine(2);
  orvex_engine::Engine::install(engine);
  constexpr int kEntries = 10000;
  std::vector<std::string> keys;
  for (int i = 0; i < kEntries; ++i) keys.push_back("pkg" + std::to_string(i) + "@ws1");
  host().set_running(keys);
  inbox::Deferrals& queue = host().deferrals();
  const orvex_clock::SteadyTime start = host().manual_clock().steady_now();
  for (int i = 0; i < kEntries; ++i) {
    // Scattered, and each later one earlier than some before it.
    const auto at = start + std::chrono::seconds(1 + (i * 7919) % 3600);
    queue.schedule(host(), "e" + std::to_string(i), "pkg" + std::to_string(i), at);
  }
  queue.schedule(host(), "e0", "pkg0", start + 2h);  // replaces e0's entry
  EXPECT_EQ(queue.size(), static_cast<std::size_t>(kEntries));
  EXPECT_TRUE(queue.armed());

  // Ten thousand promotions through the store take a while under the sanitizers.
  constexpr std::chrono::seconds kPatience{180};
  host().manual_clock().advance(1h);
  ASSERT_TRUE(orvex_testing::eventually([&] { return queue.size() == 1; }, kPatience));
  EXPECT_TRUE(queue.armed());  // for e0, an hour on
  host().manual_clock().advance(1h);
  ASSERT_TRUE(orvex_testing::eventually([&] { return host().delivered_pending().size() >= kEntries; }, kPatience));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_FALSE(queue.armed());

  std::vector<std::string> delivered = host().delivered_pending();
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end());
}

TEST_F(Leases, ThePendingListOfARecipientIsOldestFirstWithoutTypedInput) {
  const std::string first = put("claude/fox");
  host().manual_clock().advance(1s);
  put("claude/fox", "input");
  host().manual_clock().advance(1s);
  const std::string second = put("claude/fox");
  put("someone-else");
  const Value pending = inbox::pending_for_delivery(host(), "claude/fox").value();
  ASSERT_EQ(pending.as_array().size(), 2u);
  EXPECT_EQ(text(pending.as_array()[0], "id"), first);
  EXPECT_EQ(text(pending.as_array()[1], "id"), second);

  EXPECT_EQ(inbox::readdress(host(), "claude/fox", "claude/owl").value(), 3u);
  EXPECT_EQ(stored(first).recipient, "claude/owl");
}

TEST_F(Leases, PruningDropsSettledMailAfterAWeekAndBeyondTenThousandPerWorkspace) {
  const std::string old_done = put();
  const std::string recent_done = put();
  const std::string old_open = put();
  ASSERT_TRUE(inbox::settle(host(), old_done, InboxState::Done, std::nullopt));
  ASSERT_TRUE(inbox::settle(host(), recent_done, InboxState::Done, std::nullopt));
  mail_.set_column(old_done, "updated_at", "2025-12-24T00:00:00+00:00");     // 8 days before
  mail_.set_column(recent_done, "updated_at", "2025-12-26T00:00:00+00:00");  // 6 days before
  mail_.set_column(old_open, "updated_at", "2025-12-01T00:00:00+00:00");
  EXPECT_EQ(inbox::prune(host()).value(), 1u);
  EXPECT_FALSE(mail_.store->inbox_event(old_done).value());
  EXPECT_TRUE(mail_.store->inbox_event(recent_done).value());
  EXPECT_TRUE(mail_.store->inbox_event(old_open).value());

  // 10,001 settled events in one workspace: the least recently updated goes.
  orvex_testing::sqlite3_run(mail_.db(),
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                             "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, state, "
                             "available_at, created_at, updated_at) SELECT 'bulk-' || i, 'message', 'ws1', 'a', 'b', "
                             "'', 'done', '2025-12-31T00:00:00+00:00', '2025-12-31T00:00:00+00:00', "
                             "printf('2025-12-31T12:%02d:%02d+00:00', i / 3600 % 60, i % 60) FROM n;");
  EXPECT_EQ(inbox::prune(host()).value(), 1u);
  EXPECT_FALSE(mail_.store->inbox_event(recent_done).value());
}

}  // namespace
}  // namespace orvex_inbox::testing
