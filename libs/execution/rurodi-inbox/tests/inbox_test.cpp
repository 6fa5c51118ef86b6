// The inbox event store on a real task database: posting with its refusals, dedupe and threads,
// the claim/renew/settle/defer/release/promote moves under a clock that moves only when told to,
// payload fields, listings, latest activity, pruning, the ledger rows appended alongside the moves,
// and the races that the write transactions must settle.
#include "libs/execution/rurodi-inbox/inbox.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/execution/rurodi-inbox/inbox_threads.h"
#include "libs/execution/rurodi-inbox/schema.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_inbox::store::inbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rurodi_inbox::inbox::Delivery;
using rurodi_inbox::inbox::DeliveryStage;
using rurodi_inbox::inbox::Disposition;
using orvex_testing::json;

// 2026-03-01T07:00:00Z
const orvex_clock::WallTime kStart{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 7h};
constexpr std::string_view kNow = "2026-03-01T07:00:00+00:00";

// The store's connections without a sync at each commit (the tests read what was committed, not
// what survives a power cut, and a full sync makes the many small commits slow), and held to the
// 999 parameters per statement that SQLite allows by default (Debian's build allows far more).
class TestAccess final : public StoreAccess {
 public:
  explicit TestAccess(rurodi_db::Store store) : store_(std::move(store)) {}
  rurodi_db::Result<rurodi_db::pool::Pooled> connection() const override {
    auto pooled = store_.connection();
    if (pooled) {
      (void)pooled->conn().execute_batch("PRAGMA synchronous=OFF");
      sqlite3_limit(pooled->conn().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
    }
    return pooled;
  }

 private:
  rurodi_db::Store store_;
};

NewInboxEvent message(std::string recipient = "agent:b", std::string sender = "agent:a") {
  NewInboxEvent event;
  event.kind = "message";
  event.workspace_id = "w1";
  event.sender = std::move(sender);
  event.recipient = std::move(recipient);
  event.body = "hello";
  return event;
}

NewDelivery ledger_row(std::string event_id, DeliveryStage stage, Disposition disposition) {
  NewDelivery row;
  row.event_id = std::move(event_id);
  row.stage = stage;
  row.disposition = disposition;
  return row;
}

NewDelivery handoff(std::string event_id, std::string note = {}) {
  NewDelivery row = ledger_row(std::move(event_id), DeliveryStage::Handoff, Disposition::FirstDelivery);
  if (!note.empty()) row.note = std::move(note);
  return row;
}

class Inbox : public ::testing::Test {
 protected:
  Inbox() {
    auto opened = rurodi_db::Store::open_with(db_.string(), {&rurodi_inbox::schema::inbox()});
    if (!opened) throw std::runtime_error(opened.error().to_string());
    store_.emplace(std::move(*opened));
    inbox_.emplace(std::make_shared<TestAccess>(*store_));
  }

  InboxEvent post(const NewInboxEvent& event, const LedgerEntry& entry = {}) {
    auto posted = inbox_->post_inbox_event_recorded(event, entry);
    if (!posted) throw std::runtime_error(posted.error().to_string());
    return std::move(posted->event);
  }

  InboxEvent event(std::string_view id) {
    auto conn = store_->connection();
    if (!conn) throw std::runtime_error(conn.error().to_string());
    auto found = event_by_id(conn->conn(), id);
    if (!found || !*found) throw std::runtime_error("no event " + std::string(id));
    return std::move(**found);
  }

  std::vector<rurodi_inbox::inbox::Delivery> history(std::string_view id) {
    auto conn = store_->connection();
    if (!conn) throw std::runtime_error(conn.error().to_string());
    auto rows = rurodi_inbox::store::deliveries::delivery_history(conn->conn(), id);
    if (!rows) throw std::runtime_error(rows.error().to_string());
    return std::move(*rows);
  }

  // The rows of a query as the sqlite3 shell lists them ("a|b" per line, NULL as nothing).
  std::string query(const std::string& sql) { return orvex_testing::sqlite3_run(db_, sql + "\n"); }
  std::string count(std::string_view table) { return query("SELECT count(*) FROM " + std::string(table) + ";"); }

  // Claims and lets the lease lapse `times` times, so that the event has that many attempts.
  void wear_out(std::string_view id, int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(inbox_->claim_inbox_event_recorded(id, "worker", 60, 5, std::nullopt).value());
      clock_.advance(61s);
    }
  }

  orvex_clock::ManualClock clock_{kStart};
  rurodi_db::ScopedClock scoped_clock_{clock_};
  orvex_testing::TempDir dir_{"rurodi-inbox"};
  fs::path db_ = dir_.path() / "tasks.sqlite";
  std::optional<rurodi_db::Store> store_;
  std::optional<InboxStore> inbox_;
};

// ---------------------------------------------------------------------------------------------
// Posting.

TEST_F(Inbox, PostRefusesBlankRecipientsAndSpentHopsWithoutTouchingTheDatabase) {
  struct Case {
    std::string_view name;
    std::string recipient;
    std::optional<std::int64_t> hops;
    std::string_view message;
  };
  const Case cases[] = {
      {"blank recipient", "   ", std::nullopt, "an inbox event needs a recipient"},
      {"unicode blanks", "\u3000\t", std::nullopt, "an inbox event needs a recipient"},
      {"no hops left", "agent:b", 0, "hop budget exhausted: refusing to relay message"},
      {"negative hops", "agent:b", -3, "hop budget exhausted: refusing to relay message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInboxEvent event = message(c.recipient);
    event.hops = c.hops;
    bool asked = false;
    auto posted = inbox_->post_inbox_event_recorded(event, [&](const InboxEvent&, bool) {
      asked = true;
      return std::optional<NewDelivery>();
    });
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().to_string(), c.message);
    EXPECT_EQ(posted.error().exhausted(), nullptr);
    EXPECT_FALSE(asked);
  }
  EXPECT_EQ(count("inbox_events"), "0\n");
}

TEST_F(Inbox, PostStoresAPendingEventAvailableAtOnce) {
  struct Case {
    std::optional<std::int64_t> hops;
    std::optional<bool> expect_reply;
    std::int64_t stored_hops;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, 8}, Case{3, true, 3}, Case{1, false, 1}}) {
    NewInboxEvent posting = message();
    posting.subject = "greeting";
    posting.payload = json(R"({"b":1,"a":[true,null]})");
    posting.hops = c.hops;
    posting.wake = true;
    posting.expect_reply = c.expect_reply;
    std::vector<std::pair<InboxEvent, bool>> asked;
    auto posted = inbox_->post_inbox_event_recorded(posting, [&](const InboxEvent& stored, bool created) {
      asked.emplace_back(stored, created);
      return std::optional<NewDelivery>(ledger_row(stored.id, DeliveryStage::Posted, Disposition::Recorded));
    });
    ASSERT_TRUE(posted) << posted.error().to_string();
    const InboxEvent& e = posted->event;
    EXPECT_TRUE(posted->created);
    EXPECT_EQ(e.id, orvex_hash::Uuid::parse(e.id).value().to_string());
    EXPECT_EQ(e.state, InboxState::Pending);
    EXPECT_EQ(e.owner, std::nullopt);
    EXPECT_EQ(e.lease_expires_at, std::nullopt);
    EXPECT_EQ(e.attempts, 0);
    EXPECT_EQ(e.available_at, kNow);
    EXPECT_EQ(e.created_at, kNow);
    EXPECT_EQ(e.updated_at, kNow);
    EXPECT_EQ(e.hops, c.stored_hops);
    EXPECT_TRUE(e.wake);
    EXPECT_EQ(e.expect_reply, c.expect_reply);
    EXPECT_EQ(e.thread_root, e.id);
    EXPECT_EQ(e.subject, "greeting");
    EXPECT_EQ(orvex_json::to_string(e.payload), R"({"b":1,"a":[true,null]})");
    // The callback sees the stored row, and its ledger row is written with the event.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, e);
    EXPECT_TRUE(asked[0].second);
    ASSERT_EQ(history(e.id).size(), 1u);
    EXPECT_EQ(history(e.id)[0].stage, DeliveryStage::Posted);
    EXPECT_EQ(event(e.id), e);
  }
}

TEST_F(Inbox, DedupeKeysAreScopedToTheWorkspace) {
  NewInboxEvent first = message();
  first.dedupe_key = "build-42-failed";
  auto entry = [](const InboxEvent& stored, bool created) {
    return std::optional<NewDelivery>(ledger_row(
        stored.id, DeliveryStage::Posted, created ? Disposition::Recorded : Disposition::DuplicateCreationSuppressed));
  };
  auto one = inbox_->post_inbox_event_recorded(first, entry);
  ASSERT_TRUE(one);
  NewInboxEvent again = first;
  again.body = "a retry with other words";
  again.hops = 99;
  auto two = inbox_->post_inbox_event_recorded(again, entry);
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->created);
  EXPECT_EQ(two->event, one->event);
  EXPECT_EQ(history(one->event.id).size(), 2u);
  EXPECT_EQ(history(one->event.id)[1].disposition, Disposition::DuplicateCreationSuppressed);

  // A repeat whose callback answers no row writes nothing at all.
  auto three = inbox_->post_inbox_event_recorded(again, {});
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->created);
  EXPECT_EQ(history(one->event.id).size(), 2u);

  NewInboxEvent elsewhere = first;
  elsewhere.workspace_id = "w2";
  auto four = inbox_->post_inbox_event_recorded(elsewhere, entry);
  ASSERT_TRUE(four);
  EXPECT_TRUE(four->created);
  EXPECT_NE(four->event.id, one->event.id);
  EXPECT_EQ(count("inbox_events"), "2\n");
}

TEST_F(Inbox, RepliesAndHintsJoinTheThreadOfTheFirstEvent) {
  const InboxEvent root = post(message());
  NewInboxEvent reply = message("agent:a", "agent:b");
  reply.reply_to = root.id;
  const InboxEvent first_reply = post(reply);
  struct Case {
    std::string_view name;
    std::optional<std::string> reply_to;
    std::optional<std::string> hint;
    std::optional<std::string> root;  // none: the event starts its own thread
  };
  const Case cases[] = {
      {"reply to the root", root.id, std::nullopt, root.id},
      {"reply to a reply", first_reply.id, std::nullopt, root.id},
      {"hint without reply", std::nullopt, first_reply.id, root.id},
      {"reply to an unknown id", "00000000-0000-4000-8000-000000000000", std::nullopt, std::nullopt},
      {"unknown reply, known hint", "00000000-0000-4000-8000-000000000000", root.id, std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInboxEvent event = message();
    event.reply_to = c.reply_to;
    event.thread_hint = c.hint;
    const InboxEvent stored = post(event);
    EXPECT_EQ(stored.reply_to, c.reply_to);
    EXPECT_EQ(stored.thread_root, c.root.value_or(stored.id));
  }
  EXPECT_EQ(first_reply.thread_root, root.id);
}

TEST_F(Inbox, AThreadCarriesItsAllowanceAndNoMore) {
  const InboxEvent root = post(message());
  NewInboxEvent reply = message();
  reply.reply_to = root.id;
  for (int i = 1; i < 64; ++i) post(reply);

  bool asked = false;
  auto refused = inbox_->post_inbox_event_recorded(reply, [&](const InboxEvent&, bool) {
    asked = true;
    return std::optional<NewDelivery>();
  });
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().exhausted(), nullptr);
  const auto& budget = refused.error().exhausted()->budget;
  EXPECT_EQ(budget.root, root.id);
  EXPECT_EQ(budget.sent, 64);
  EXPECT_EQ(budget.allowance, 64);
  EXPECT_EQ(refused.error().to_string(), "thread budget exhausted: the thread rooted at " + root.id +
                                             " has carried 64 of its 64 messages");
  EXPECT_FALSE(asked);
  EXPECT_EQ(count("inbox_events"), "64\n");

  // An extension of one lets exactly one more in.
  rurodi_inbox::store::inbox_threads::InboxThreadStore threads(*store_);
  ASSERT_TRUE(threads.extend_inbox_thread_budget(root.id, 1));
  post(reply);
  auto again = inbox_->post_inbox_event_recorded(reply, {});
  ASSERT_FALSE(again);
  ASSERT_NE(again.error().exhausted(), nullptr);
  EXPECT_EQ(again.error().exhausted()->budget.sent, 65);
  EXPECT_EQ(again.error().exhausted()->budget.allowance, 65);
}

// ---------------------------------------------------------------------------------------------
// Claims, renewals and releases.

TEST_F(Inbox, ClaimTakesAPendingEventUnderALeaseAndOnlyItsOwnerTakesItAgain) {
  const InboxEvent e = post(message());
  auto first = inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, handoff(e.id));
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(**first, (InboxLease{e.id, "worker", "2026-03-01T07:01:00+00:00", 1}));
  EXPECT_EQ(orvex_json::to_json(**first),
            R"({"id":")" + e.id + R"(","owner":"worker","expiresAt":"2026-03-01T07:01:00+00:00","attempts":1})");

  clock_.advance(10s);
  auto again = inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, (InboxLease{e.id, "worker", "2026-03-01T07:01:10+00:00", 1}));

  auto other = inbox_->claim_inbox_event_recorded(e.id, "thief", 60, 5, handoff(e.id, "thief"));
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::nullopt);
  auto missing = inbox_->claim_inbox_event_recorded("no-such-id", "worker", 60, 5, handoff("no-such-id"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);

  const InboxEvent stored = event(e.id);
  EXPECT_EQ(stored.state, InboxState::Claimed);
  EXPECT_EQ(stored.owner, "worker");
  EXPECT_EQ(stored.lease_expires_at, "2026-03-01T07:01:10+00:00");
  EXPECT_EQ(stored.updated_at, "2026-03-01T07:00:10+00:00");
  // Only the claim that took the event appended its ledger row.
  ASSERT_EQ(history(e.id).size(), 1u);
  EXPECT_EQ(history(e.id)[0].note, std::nullopt);
  EXPECT_EQ(count("inbox_deliveries"), "1\n");
}

TEST_F(Inbox, ClaimsOfSettledOrUnownedEventsAnswerNone) {
  const InboxEvent e = post(message());
  for (InboxState state : {InboxState::Done, InboxState::Failed, InboxState::Dropped}) {
    SCOPED_TRACE(state.word());
    query("UPDATE inbox_events SET state='" + std::string(state.word()) + "';");
    EXPECT_EQ(inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt).value(), std::nullopt);
  }
  query("UPDATE inbox_events SET state='claimed', owner=NULL;");
  EXPECT_EQ(inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt).value(), std::nullopt);
  // A deferred event can be claimed before its time.
  query("UPDATE inbox_events SET state='deferred', available_at='2030-01-01T00:00:00+00:00';");
  EXPECT_EQ(inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt).value()->attempts, 1);
}

TEST_F(Inbox, ALapsedLeaseGoesBackToPendingUntilTheAttemptLimit) {
  const InboxEvent e = post(message());
  wear_out(e.id, 4);
  EXPECT_EQ(event(e.id).state, InboxState::Claimed);  // lapsed, but nothing has swept it yet

  // The next claim, by anyone, first returns it to pending and then takes it as the fifth attempt.
  auto fifth = inbox_->claim_inbox_event_recorded(e.id, "other", 60, 5, std::nullopt);
  ASSERT_TRUE(fifth);
  ASSERT_TRUE(*fifth);
  EXPECT_EQ((*fifth)->attempts, 5);

  clock_.advance(60s);  // the lease ends exactly now: not yet expired
  EXPECT_EQ(inbox_->release_expired_leases(5).value(), 0u);
  clock_.advance(1s);
  auto sixth = inbox_->claim_inbox_event_recorded(e.id, "other", 60, 5, std::nullopt);
  ASSERT_TRUE(sixth);
  EXPECT_EQ(*sixth, std::nullopt);
  const InboxEvent failed = event(e.id);
  EXPECT_EQ(failed.state, InboxState::Failed);
  EXPECT_EQ(failed.reason, "lease expired after too many attempts");
  EXPECT_EQ(failed.owner, std::nullopt);
  EXPECT_EQ(failed.lease_expires_at, std::nullopt);
  EXPECT_EQ(failed.attempts, 5);
}

TEST_F(Inbox, ReleaseCountsBothTheFailedAndTheReturned) {
  const InboxEvent young = post(message());
  const InboxEvent old = post(message());
  wear_out(old.id, 2);
  ASSERT_TRUE(inbox_->claim_inbox_event_recorded(young.id, "w", 60, 3, std::nullopt).value());
  ASSERT_TRUE(inbox_->claim_inbox_event_recorded(old.id, "w", 60, 3, std::nullopt).value());
  clock_.advance(61s);
  EXPECT_EQ(inbox_->release_expired_leases(3).value(), 2u);
  EXPECT_EQ(event(old.id).state, InboxState::Failed);
  const InboxEvent returned = event(young.id);
  EXPECT_EQ(returned.state, InboxState::Pending);
  EXPECT_EQ(returned.owner, std::nullopt);
  EXPECT_EQ(returned.attempts, 1);
  EXPECT_EQ(returned.updated_at, "2026-03-01T07:03:03+00:00");
  EXPECT_EQ(inbox_->release_expired_leases(3).value(), 0u);
}

TEST_F(Inbox, RenewalExtendsTheOwnersLeaseOrTakesAPendingEventWithoutCountingAnAttempt) {
  const InboxEvent e = post(message());
  auto taken = inbox_->renew_inbox_lease(e.id, "worker", 60);
  ASSERT_TRUE(taken);
  EXPECT_EQ(**taken, (InboxLease{e.id, "worker", "2026-03-01T07:01:00+00:00", 0}));
  EXPECT_EQ(event(e.id).state, InboxState::Claimed);

  clock_.advance(30s);
  EXPECT_EQ(inbox_->renew_inbox_lease(e.id, "worker", 90).value()->expires_at, "2026-03-01T07:02:00+00:00");
  EXPECT_EQ(inbox_->renew_inbox_lease(e.id, "other", 60).value(), std::nullopt);
  EXPECT_EQ(inbox_->renew_inbox_lease("no-such-id", "worker", 60).value(), std::nullopt);
  ASSERT_TRUE(inbox_->settle_inbox_event(e.id, InboxState::Done, std::nullopt, std::nullopt));
  EXPECT_EQ(inbox_->renew_inbox_lease(e.id, "worker", 60).value(), std::nullopt);
  EXPECT_EQ(event(e.id).attempts, 0);
}

// A lease this store wrote ends by the monotonic clock, whichever way the wall clock is set while
// it runs; one found in the database, written before this store was made, ends at its stamp.
TEST_F(Inbox, ALeaseEndsByTheMonotonicClockWhateverTheWallClockDoes) {
  struct Case {
    std::string_view name;
    std::chrono::seconds wall_step;  // the wall clock is set this far just after the claim
    std::chrono::seconds held;       // then both clocks move this far
    bool from_before;                // judged by a store made after the lease was written
    bool runs;
    bool released;
  };
  const Case cases[] = {
      {"wall kept, before the end", 0s, 59s, false, true, false},
      {"wall kept, at the end", 0s, 60s, false, false, false},
      {"wall kept, past the end", 0s, 61s, false, false, true},
      {"set back 5 min, before the end", -5min, 59s, false, true, false},
      {"set back 5 min, at the end", -5min, 60s, false, false, false},
      {"set back 5 min, past the end", -5min, 61s, false, false, true},
      {"set forward 5 min, just after the claim", 5min, 1s, false, true, false},
      {"set forward 5 min, before the end", 5min, 59s, false, true, false},
      {"set forward 5 min, past the end", 5min, 61s, false, false, true},
      {"from before, set back: its stamp lies ahead", -5min, 61s, true, true, false},
      {"from before, set forward: its stamp has passed", 5min, 1s, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InboxEvent e = post(message());
    auto lease = inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt);
    ASSERT_TRUE(lease);
    ASSERT_TRUE(*lease);
    const InboxStore later(std::make_shared<TestAccess>(*store_));
    const InboxStore& judge = c.from_before ? later : *inbox_;
    clock_.set_now(clock_.now() + c.wall_step);
    clock_.advance(c.held);
    EXPECT_EQ(judge.lease_runs(event(e.id)), c.runs);
    EXPECT_EQ(judge.release_expired_leases(5).value(), c.released ? 1u : 0u);
    EXPECT_EQ(event(e.id).state, c.released ? InboxState::Pending : InboxState::Claimed);
    // The stored stamp is the wall clock's at the claim, as before.
    EXPECT_EQ(event(e.id).lease_expires_at.value_or((*lease)->expires_at), (*lease)->expires_at);
    ASSERT_TRUE(inbox_->settle_inbox_event(e.id, InboxState::Done, std::nullopt, std::nullopt));
  }
}

// A renewal after the wall clock was set counts its length from the renewal, by the monotonic
// clock; a lease the stored row no longer holds (settled, taken again) is judged by what is stored.
TEST_F(Inbox, ARenewalAfterAStepOfTheWallClockRunsItsWholeLength) {
  const InboxEvent e = post(message());
  ASSERT_TRUE(inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt).value());
  clock_.advance(50s);
  clock_.set_now(clock_.now() - 10min);
  ASSERT_TRUE(inbox_->renew_inbox_lease(e.id, "worker", 60).value());
  clock_.advance(59s);
  EXPECT_TRUE(inbox_->lease_runs(event(e.id)));
  EXPECT_EQ(inbox_->release_expired_leases(5).value(), 0u);
  clock_.advance(2s);
  EXPECT_FALSE(inbox_->lease_runs(event(e.id)));
  EXPECT_EQ(inbox_->release_expired_leases(5).value(), 1u);
  EXPECT_EQ(event(e.id).attempts, 1);

  // A stamp edited by hand is not the lease this store wrote: it ends at its stamp.
  ASSERT_TRUE(inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt).value());
  query("UPDATE inbox_events SET lease_expires_at='2000-01-01T00:00:00+00:00';");
  EXPECT_FALSE(inbox_->lease_runs(event(e.id)));
  EXPECT_EQ(inbox_->release_expired_leases(5).value(), 1u);
}

TEST_F(Inbox, LeaseLengthsTheClockCannotHoldAreRefused) {
  const InboxEvent e = post(message());
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t seconds : {std::int64_t{-1}, kMax, std::int64_t{400'000'000'000}}) {
    SCOPED_TRACE(seconds);
    const std::string refusal = "lease length of " + std::to_string(seconds) + " seconds is out of range";
    auto claimed = inbox_->claim_inbox_event_recorded(e.id, "worker", seconds, 5, std::nullopt);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().message, refusal);
    auto renewed = inbox_->renew_inbox_lease(e.id, "worker", seconds);
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().message, refusal);
  }
  EXPECT_EQ(event(e.id), e);
  // The longest lease whose end a stamp can still write.
  auto last = inbox_->claim_inbox_event_recorded(e.id, "worker", 253402300799 - 1772348400, 5, std::nullopt);
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_EQ((*last)->expires_at, "9999-12-31T23:59:59+00:00");
}

// ---------------------------------------------------------------------------------------------
// Settling.

TEST_F(Inbox, SettlingStoresTheTextAsOutcomeOrReason) {
  struct Case {
    InboxState state;
    std::optional<std::string> outcome;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {InboxState::Done, "T", std::nullopt},
      {InboxState::Failed, std::nullopt, "T"},
      {InboxState::Dropped, std::nullopt, "T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.word());
    const InboxEvent e = post(message());
    ASSERT_TRUE(inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt).value());
    clock_.advance(1s);
    auto settled = inbox_->settle_inbox_event(e.id, c.state, "T", std::nullopt);
    ASSERT_TRUE(settled);
    ASSERT_TRUE(*settled);
    EXPECT_EQ((*settled)->state, c.state);
    EXPECT_EQ((*settled)->outcome, c.outcome);
    EXPECT_EQ((*settled)->reason, c.reason);
    EXPECT_EQ((*settled)->owner, std::nullopt);
    EXPECT_EQ((*settled)->lease_expires_at, std::nullopt);
    EXPECT_EQ((*settled)->updated_at, rurodi_db::now());
  }
}

TEST_F(Inbox, SettlingRefusesNonTerminalStatesAndOthersClaims) {
  const InboxEvent e = post(message());
  for (InboxState state : {InboxState::Pending, InboxState::Claimed, InboxState::Deferred}) {
    auto refused = inbox_->settle_inbox_event(e.id, state, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, std::string(state.word()) + " is not a terminal state");
  }
  // Unclaimed: nobody holds it.
  auto unheld = inbox_->settle_inbox_event(e.id, InboxState::Done, "ok", "worker");
  ASSERT_FALSE(unheld);
  EXPECT_EQ(unheld.error().message, "inbox event " + e.id + " is not held by worker");
  ASSERT_TRUE(inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt).value());
  auto other = inbox_->settle_inbox_event(e.id, InboxState::Done, "ok", "other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "inbox event " + e.id + " is not held by other");
  EXPECT_EQ(event(e.id).state, InboxState::Claimed);

  EXPECT_EQ(inbox_->settle_inbox_event("no-such-id", InboxState::Done, "ok", "worker").value(), std::nullopt);
  EXPECT_EQ(inbox_->settle_inbox_event("no-such-id", InboxState::Done, "ok", std::nullopt).value(), std::nullopt);
  auto held = inbox_->settle_inbox_event(e.id, InboxState::Done, "ok", "worker");
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)->outcome, "ok");
}

// ---------------------------------------------------------------------------------------------
// Deferring and promoting.

TEST_F(Inbox, DeferredTimesAreStoredAsUtcStampsAndPromotedWhenDue) {
  struct Case {
    std::string_view until;
    std::string_view stored;
    std::chrono::nanoseconds due;  // from the test's start
  };
  const Case cases[] = {
      {"2026-03-01T10:00:00+02:00", "2026-03-01T08:00:00+00:00", 1h},
      {"2026-03-01T08:00:00Z", "2026-03-01T08:00:00+00:00", 1h},
      {"2026-03-01t03:00:00-05:00", "2026-03-01T08:00:00+00:00", 1h},
      {"2026-03-01T08:00:00.250Z", "2026-03-01T08:00:00.250+00:00", 1h + 250ms},
      {"2026-03-01T08:00:00.000000001+00:00", "2026-03-01T08:00:00.000000001+00:00", 1h + 1ns},
      {"2026-03-01T07:00:00Z", "2026-03-01T07:00:00+00:00", 0ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.until);
    orvex_clock::ManualClock clock{kStart};
    rurodi_db::ScopedClock scoped{clock};
    const InboxEvent e = post(message());
    auto deferred = inbox_->defer_inbox_event_recorded(e.id, c.until, std::nullopt);
    ASSERT_TRUE(deferred) << deferred.error().message;
    EXPECT_EQ((*deferred)->available_at, c.stored);
    EXPECT_EQ((*deferred)->state, InboxState::Deferred);
    if (c.due > 0ns) {
      clock.advance(c.due - 1ns);
      EXPECT_EQ(inbox_->promote_due_deferrals().value(), 0u);
      clock.advance(1ns);
    }
    EXPECT_EQ(inbox_->promote_due_deferrals().value(), 1u);
    const InboxEvent promoted = event(e.id);
    EXPECT_EQ(promoted.state, InboxState::Pending);
    EXPECT_EQ(promoted.updated_at, rurodi_db::now());
    EXPECT_EQ(inbox_->promote_due_deferrals().value(), 0u);
  }
}

TEST_F(Inbox, DeferClearsTheClaimAndRefusesTimesItCannotStore) {
  const InboxEvent e = post(message());
  ASSERT_TRUE(inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, std::nullopt).value());
  const NewDelivery row = ledger_row(e.id, DeliveryStage::Deferred, Disposition::Recorded);
  auto deferred = inbox_->defer_inbox_event_recorded(e.id, "2026-03-02T00:00:00Z", row);
  ASSERT_TRUE(deferred);
  EXPECT_EQ((*deferred)->owner, std::nullopt);
  EXPECT_EQ((*deferred)->lease_expires_at, std::nullopt);
  EXPECT_EQ((*deferred)->attempts, 1);
  EXPECT_EQ(history(e.id).size(), 1u);

  struct Case {
    std::string_view until;
    std::string message;
  };
  const Case cases[] = {
      {"tomorrow", R"(defer needs an RFC3339 timestamp, got "tomorrow")"},
      {"2026-03-02 10:00", R"(defer needs an RFC3339 timestamp, got "2026-03-02 10:00")"},
      {"say \"when\"\n", R"(defer needs an RFC3339 timestamp, got "say \"when\"\n")"},
      {"9999-12-31T23:00:00-02:00", R"(defer time "9999-12-31T23:00:00-02:00" lies outside the years 0000 to 9999 in UTC)"},
      {"0000-01-01T00:30:00+01:00", R"(defer time "0000-01-01T00:30:00+01:00" lies outside the years 0000 to 9999 in UTC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.until);
    auto refused = inbox_->defer_inbox_event_recorded(e.id, c.until, row);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // A defer of an unknown event answers none and records nothing.
  EXPECT_EQ(inbox_->defer_inbox_event_recorded("no-such-id", "2026-03-02T00:00:00Z", handoff("no-such-id")).value(),
            std::nullopt);
  EXPECT_EQ(count("inbox_deliveries"), "1\n");
}

// A settled event stays settled: deferring it would bring it back and deliver it a second time.
TEST_F(Inbox, DeferLeavesASettledEventAsItIs) {
  for (const InboxState state : {InboxState::Done, InboxState::Failed, InboxState::Dropped}) {
    SCOPED_TRACE(state.word());
    const InboxEvent e = post(message());
    const InboxEvent settled = inbox_->settle_inbox_event(e.id, state, "T", std::nullopt).value().value();
    const NewDelivery row = ledger_row(e.id, DeliveryStage::Deferred, Disposition::Recorded);
    const auto answered = inbox_->defer_inbox_event_recorded(e.id, "2020-01-01T00:00:00Z", row).value();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, settled);
    EXPECT_EQ(event(e.id), settled);
    EXPECT_EQ(inbox_->promote_due_deferrals().value(), 0u);
    EXPECT_TRUE(history(e.id).empty());
  }
}

// A settlement's ledger rows are written with it, from the settled event and the history before
// them; an owner check that fails writes nothing.
TEST_F(Inbox, SettlementRowsAreWrittenInTheSettlementsTransaction) {
  const InboxEvent e = post(message());
  const NewDelivery before = ledger_row(e.id, DeliveryStage::Handoff, Disposition::FirstDelivery);
  ASSERT_TRUE(inbox_->claim_inbox_event_recorded(e.id, "app:claude", 60, 5, before).value());

  std::vector<std::size_t> seen_history;
  const auto entries = [&](const InboxEvent& settled, const std::vector<Delivery>& history) {
    seen_history.push_back(history.size());
    EXPECT_EQ(settled.state, InboxState::Done);
    return std::vector<NewDelivery>{ledger_row(settled.id, DeliveryStage::Accepted, Disposition::Recorded),
                                    ledger_row(settled.id, DeliveryStage::Settled, Disposition::Recorded)};
  };
  const auto refused = inbox_->settle_inbox_event_recorded(e.id, InboxState::Done, "T", "app:other", entries);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(history(e.id).size(), 1u);

  const auto settled = inbox_->settle_inbox_event_recorded(e.id, InboxState::Done, "T", "app:claude", entries);
  ASSERT_TRUE(settled.has_value() && settled->has_value());
  EXPECT_EQ(seen_history, std::vector<std::size_t>{1});
  std::vector<DeliveryStage> stages;
  for (const Delivery& row : history(e.id)) stages.push_back(row.stage);
  EXPECT_EQ(stages, (std::vector<DeliveryStage>{DeliveryStage::Handoff, DeliveryStage::Accepted, DeliveryStage::Settled}));

  EXPECT_FALSE(inbox_->settle_inbox_event_recorded("no-such-id", InboxState::Done, "T", std::nullopt, entries)
                   .value()
                   .has_value());
  EXPECT_EQ(seen_history.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Payload fields.

TEST_F(Inbox, PayloadFieldsAreSetByPlainNameOnly) {
  struct Case {
    std::string_view name;
    std::string_view stored_payload;  // what the row holds before
    std::string_view field;
    std::string_view value;
    std::string_view payload;  // what it holds after
  };
  const Case cases[] = {
      {"adds to an object", R"({"a":1})", "count", "3", R"({"a":1,"count":3})"},
      {"replaces a field", R"({"count":1,"b":2})", "count", R"({"x":[1]})", R"({"count":{"x":[1]},"b":2})"},
      {"array payload", "[1,2]", "count", "3", R"({"count":3})"},
      {"text that is not JSON", "not json", "seen_by_2", "true", R"({"seen_by_2":true})"},
      {"string value", "{}", "Note", R"("it's \"quoted\"")", R"({"Note":"it's \"quoted\""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InboxEvent e = post(message());
    query("UPDATE inbox_events SET payload_json='" + std::string(c.stored_payload) + "' WHERE id='" + e.id + "';");
    clock_.advance(1s);
    auto set = inbox_->set_inbox_payload_field(e.id, c.field, json(c.value));
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_TRUE(*set);
    const InboxEvent after = event(e.id);
    EXPECT_EQ(orvex_json::to_string(after.payload), c.payload);
    EXPECT_EQ(after.updated_at, e.updated_at);
  }
  for (std::string_view name : {"a.b", "", "a[0]", "$", "ü", "a b"}) {
    SCOPED_TRACE(name);
    auto refused = inbox_->set_inbox_payload_field("any", name, json("1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "payload field " + orvex_json::quoted(name) + " is not a plain identifier");
  }
  EXPECT_EQ(inbox_->set_inbox_payload_field("no-such-id", "count", json("1")).value(), false);
}

// ---------------------------------------------------------------------------------------------
// Reading rows and the JSON form.

TEST_F(Inbox, RowsAreReadLenientlyAndWrittenAsJsonInColumnOrder) {
  query(
      "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, payload_json, state, available_at, "
      "wake, created_at, updated_at, expect_reply, thread_root) VALUES "
      "('old', 'notice', 'w1', 'system', 'person', 'b', 'not json', 'lost', '2020-01-01T00:00:00+00:00', 7, "
      "'2020-01-01T00:00:00+00:00', '2020-01-01T00:00:01+00:00', NULL, NULL),"
      "('new', 'message', 'w1', 'a', 'b', 'b', '{\"k\":[1]}', 'claimed', '2020-01-01T00:00:00+00:00', 0, "
      "'2020-01-01T00:00:00+00:00', '2020-01-01T00:00:01+00:00', -2, 'root');");
  const InboxEvent old = event("old");
  EXPECT_TRUE(old.payload.is_null());
  EXPECT_EQ(old.state, InboxState::Failed);
  EXPECT_TRUE(old.wake);
  EXPECT_EQ(old.expect_reply, std::nullopt);
  EXPECT_EQ(old.thread_root, std::nullopt);
  EXPECT_EQ(orvex_json::to_json(old),
            R"({"id":"old","kind":"notice","workspaceId":"w1","sender":"system","recipient":"person",)"
            R"("subject":null,"body":"b","payload":null,"state":"failed","owner":null,"leaseExpiresAt":null,)"
            R"("attempts":0,"availableAt":"2020-01-01T00:00:00+00:00","outcome":null,"reason":null,)"
            R"("dedupeKey":null,"replyTo":null,"hops":8,"wake":true,"createdAt":"2020-01-01T00:00:00+00:00",)"
            R"("updatedAt":"2020-01-01T00:00:01+00:00"})");
  const InboxEvent fresh = event("new");
  EXPECT_EQ(fresh.expect_reply, true);
  EXPECT_FALSE(fresh.wake);
  const std::string text = orvex_json::to_json(fresh);
  EXPECT_TRUE(text.ends_with(R"("wake":false,"createdAt":"2020-01-01T00:00:00+00:00",)"
                             R"("updatedAt":"2020-01-01T00:00:01+00:00","expectReply":true,"threadRoot":"root"})"))
      << text;
  EXPECT_EQ(orvex_json::from_text<InboxEvent>(text).value(), fresh);

  // A column of the wrong type is a read failure, not a guess.
  query("UPDATE inbox_events SET attempts='many' WHERE id='new';");
  auto conn = store_->connection();
  auto broken = event_by_id(conn->conn(), "new");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().sqlite.has_value());
  EXPECT_EQ(event_by_id(conn->conn(), "missing").value(), std::nullopt);
}

TEST(InboxStateWords, ParseIsExact) {
  const std::pair<std::string_view, std::optional<InboxState>> cases[] = {
      {"pending", InboxState::Pending}, {"claimed", InboxState::Claimed}, {"done", InboxState::Done},
      {"failed", InboxState::Failed},   {"deferred", InboxState::Deferred}, {"dropped", InboxState::Dropped},
      {"Done", std::nullopt},           {" done", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& [word, state] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(InboxState::parse(word), state);
    if (state) {
      EXPECT_EQ(state->word(), word);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Listings.

class InboxListing : public Inbox {
 protected:
  InboxListing() {
    // e0001 … e1005, one second apart, newest last; every third claimed, every fifth from "agent:c".
    query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
        "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, state, available_at, created_at, "
        "updated_at) SELECT printf('e%04d', i), CASE WHEN i % 2 = 0 THEN 'message' ELSE 'notice' END, "
        "CASE WHEN i <= 1000 THEN 'w1' ELSE 'w2' END, CASE WHEN i % 5 = 0 THEN 'agent:c' ELSE 'agent:a' END, "
        "'agent:b', 'b', CASE WHEN i % 3 = 0 THEN 'claimed' ELSE 'pending' END, '2026-01-01T00:00:00+00:00', "
        "strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-01-01', '+' || i || ' seconds'), '2026-01-01T00:00:00+00:00' "
        "FROM n;");
  }

  static std::vector<std::string> ids(const std::vector<InboxEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
  }
};

TEST_F(InboxListing, PagesHoldAtMostAThousandEventsAndCountEveryMatch) {
  InboxQuery filter;
  filter.limit = 5000;
  auto page = inbox_->list_inbox_page(filter, {}, 0);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->total, 1005u);
  ASSERT_EQ(page->events.size(), 1000u);
  EXPECT_EQ(page->events.front().id, "e1005");
  EXPECT_EQ(page->events.back().id, "e0006");
  EXPECT_EQ(inbox_->list_inbox_events(filter).value().size(), 1000u);

  filter.limit = std::nullopt;
  EXPECT_EQ(inbox_->list_inbox_events(filter).value().size(), 1005u);
  auto rest = inbox_->list_inbox_page(filter, {}, 1000);
  ASSERT_TRUE(rest);
  EXPECT_EQ(ids(rest->events), (std::vector<std::string>{"e0005", "e0004", "e0003", "e0002", "e0001"}));
  EXPECT_EQ(rest->total, 1005u);
}

TEST_F(InboxListing, FiltersMatchEveryGivenFieldExactly) {
  struct Case {
    std::string_view name;
    InboxQuery query;
    std::vector<InboxState> states;
    std::uint64_t total;
    std::vector<std::string> first;  // the newest matches, up to three
  };
  auto q = [](auto&& set) {
    InboxQuery filter;
    filter.limit = 3;
    set(filter);
    return filter;
  };
  const Case cases[] = {
      {"state", q([](InboxQuery& x) { x.state = InboxState::Claimed; }), {}, 335, {"e1005", "e1002", "e0999"}},
      {"states override state",
       q([](InboxQuery& x) { x.state = InboxState::Claimed; }),
       {InboxState::Pending, InboxState::Done},
       670,
       {"e1004", "e1003", "e1001"}},
      {"kind and sender",
       q([](InboxQuery& x) {
         x.kind = "message";
         x.sender = "agent:c";
       }),
       {},
       100,
       {"e1000", "e0990", "e0980"}},
      {"workspace", q([](InboxQuery& x) { x.workspace_id = "w2"; }), {}, 5, {"e1005", "e1004", "e1003"}},
      {"since", q([](InboxQuery& x) { x.since = "2026-01-01T00:16:42+00:00"; }), {}, 4, {"e1005", "e1004", "e1003"}},
      {"recipient with a pattern character", q([](InboxQuery& x) { x.recipient = "agent:%"; }), {}, 0, {}},
      {"everything",
       q([](InboxQuery& x) {
         x.kind = "notice";
         x.recipient = "agent:b";
         x.sender = "agent:a";
         x.workspace_id = "w1";
         x.since = "2026-01-01T00:16:00+00:00";
       }),
       {InboxState::Claimed},
       6,
       {"e0999", "e0993", "e0987"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = inbox_->list_inbox_page(c.query, c.states, 0);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->total, c.total);
    EXPECT_EQ(ids(page->events), c.first);
    if (c.states.empty()) {
      EXPECT_EQ(ids(inbox_->list_inbox_events(c.query).value()), c.first);
    }
  }
}

// The totals of listings come from counts kept beside the events: after each move the store makes
// (and a change of a column the counts do not group by) they hold exactly what the events do, and
// the totals of pages with every kind of filter are those of a count over the events.
TEST_F(Inbox, TheKeptCountsFollowEveryMoveOfTheEvents) {
  const auto drift = [&] {
    return query(
        "SELECT recipient, state, kind, workspace_id, sender, wake, n FROM inbox_event_counts WHERE n > 0 "
        "EXCEPT SELECT recipient, state, kind, workspace_id, sender, wake, COUNT(*) FROM inbox_events "
        "GROUP BY 1, 2, 3, 4, 5, 6;"
        "SELECT recipient, state, kind, workspace_id, sender, wake, COUNT(*) FROM inbox_events GROUP BY 1, 2, 3, 4, 5, 6 "
        "EXCEPT SELECT recipient, state, kind, workspace_id, sender, wake, n FROM inbox_event_counts WHERE n > 0;");
  };
  std::vector<std::string> ids;
  NewInboxEvent keyed = message("agent:c");
  keyed.dedupe_key = "once";
  keyed.wake = true;
  struct Move {
    std::string_view name;
    std::function<void()> run;
  };
  const Move moves[] = {
      {"posts", [&] {
         for (int i = 0; i < 6; ++i) ids.push_back(post(message(i % 2 == 0 ? "agent:b" : "agent:c")).id);
         ids.push_back(post(keyed).id);
       }},
      {"a post its dedupe key swallows", [&] { post(keyed); }},
      {"claims", [&] {
         for (int i = 0; i < 3; ++i) ASSERT_TRUE(inbox_->claim_inbox_event_recorded(ids[i], "worker", 60, 5, std::nullopt).value());
       }},
      {"a settlement", [&] { ASSERT_TRUE(inbox_->settle_inbox_event(ids[0], InboxState::Done, "T", std::nullopt).value()); }},
      {"a deferral", [&] {
         ASSERT_TRUE(inbox_->defer_inbox_event_recorded(ids[3], "2026-03-01T08:00:00Z", std::nullopt).value());
       }},
      {"lapsed leases released", [&] {
         clock_.advance(61s);
         EXPECT_EQ(inbox_->release_expired_leases(5).value(), 2u);
       }},
      {"a deferral promoted", [&] {
         clock_.advance(1h);
         EXPECT_EQ(inbox_->promote_due_deferrals().value(), 1u);
       }},
      {"events readdressed, and columns the counts leave out changed", [&] {
         query("UPDATE inbox_events SET recipient = 'agent:d' WHERE recipient = 'agent:c' AND state = 'pending';"
               "UPDATE inbox_events SET body = 'edited', attempts = attempts + 1;");
       }},
      {"settled events pruned", [&] {
         clock_.advance(24h * 30);
         EXPECT_EQ(inbox_->prune_inbox(7, 0).value(), 1u);
       }},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    move.run();
    EXPECT_EQ(drift(), "");
  }

  const auto q = [](auto&& set) {
    InboxQuery filter;
    set(filter);
    return filter;
  };
  const std::pair<InboxQuery, std::vector<InboxState>> listings[] = {
      {q([](InboxQuery&) {}), {}},
      {q([](InboxQuery& x) { x.recipient = "agent:b"; }), {InboxState::Pending, InboxState::Claimed}},
      {q([](InboxQuery& x) { x.state = InboxState::Pending; }), {}},
      {q([](InboxQuery& x) {
         x.sender = "agent:a";
         x.workspace_id = "w1";
         x.kind = "message";
       }),
       {InboxState::Pending}},
      {q([](InboxQuery& x) { x.recipient = "agent:d"; }), {}},
      {q([](InboxQuery& x) { x.since = kNow; }), {InboxState::Pending}},
  };
  for (const auto& [listing, states] : listings) {
    const Filter filter = filter_sql(listing, states);
    const std::string counted = "SELECT COUNT(*) FROM inbox_events WHERE 1=1" + filter.condition;
    SCOPED_TRACE(counted);
    auto conn = store_->connection();
    ASSERT_TRUE(conn);
    auto count = conn->conn().prepare(counted);
    ASSERT_TRUE(count) << count.error().message;
    for (std::size_t i = 0; i < filter.values.size(); ++i) {
      ASSERT_TRUE(count->bind(static_cast<int>(i + 1), filter.values[i]));
    }
    ASSERT_TRUE(count->step().value());
    auto page = inbox_->list_inbox_page(listing, states, 0);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->total, static_cast<std::uint64_t>(count->get<std::int64_t>(0).value()));
  }
}

TEST_F(Inbox, LastActivityAnswersTheLatestEventOfEachSenderThatHasOne) {
  EXPECT_TRUE(inbox_->last_activity({}).value().empty());
  post(message("agent:b", "agent:a"));
  clock_.advance(5s);
  post(message("agent:b", "agent:a"));
  post(message("agent:a", "agent:z"));
  auto two = inbox_->last_activity({"agent:a", "agent:silent"});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::map<std::string, std::string>{{"agent:a", "2026-03-01T07:00:05+00:00"}}));

  // More senders than one statement may bind.
  std::vector<std::string> many;
  for (int i = 0; i < 2'000; ++i) many.push_back("agent:" + std::to_string(i));
  many.push_back("agent:z");
  many.push_back("agent:a");
  auto all = inbox_->last_activity(many);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(*all, (std::map<std::string, std::string>{{"agent:a", "2026-03-01T07:00:05+00:00"},
                                                      {"agent:z", "2026-03-01T07:00:05+00:00"}}));
}

// ---------------------------------------------------------------------------------------------
// Pruning.

TEST_F(Inbox, PruningDropsOldAndSurplusSettledEventsWithTheirLedgerAndExtensions) {
  rurodi_inbox::store::inbox_threads::InboxThreadStore threads(*store_);
  auto settled = [&](std::string workspace, std::chrono::hours age) {
    NewInboxEvent e = message();
    e.workspace_id = std::move(workspace);
    const InboxEvent posted = post(e, [](const InboxEvent& stored, bool) {
      return std::optional<NewDelivery>(handoff(stored.id));
    });
    EXPECT_TRUE(threads.extend_inbox_thread_budget(posted.id, 1));
    orvex_clock::ManualClock then{kStart - age};
    rurodi_db::ScopedClock scoped{then};
    EXPECT_TRUE(inbox_->settle_inbox_event(posted.id, InboxState::Done, std::nullopt, std::nullopt).value());
    return posted.id;
  };
  const std::string ancient_pending = [&] {
    orvex_clock::ManualClock last_year{kStart - 24h * 365};
    rurodi_db::ScopedClock scoped{last_year};
    return post(message()).id;
  }();
  const std::string eight_days = settled("w1", 24h * 8);
  const std::string w1_newest = settled("w1", 1h);
  const std::string w1_second = settled("w1", 2h);
  const std::string w1_third = settled("w1", 3h);
  const std::string w2_only = settled("w2", 6 * 24h);
  const std::string claimed = post(message()).id;
  ASSERT_TRUE(inbox_->claim_inbox_event_recorded(claimed, "worker", 60, 5, std::nullopt).value());

  auto pruned = inbox_->prune_inbox(7, 2);
  ASSERT_TRUE(pruned) << pruned.error().message;
  EXPECT_EQ(*pruned, 2u);
  std::vector<std::string> kept{ancient_pending, w1_newest, w1_second, w2_only, claimed};
  std::sort(kept.begin(), kept.end());
  std::string kept_lines;
  for (const auto& id : kept) kept_lines += id + "\n";
  EXPECT_EQ(query("SELECT id FROM inbox_events ORDER BY id;"), kept_lines);
  EXPECT_EQ(query("SELECT DISTINCT event_id FROM inbox_deliveries ORDER BY event_id;"),
            query("SELECT id FROM inbox_events WHERE id IN ('" + w1_newest + "','" + w1_second + "','" + w2_only +
                  "') ORDER BY id;"));
  EXPECT_EQ(query("SELECT count(*) FROM inbox_thread_extensions WHERE thread_root IN ('" + eight_days + "','" +
                  w1_third + "');"),
            "0\n");
  EXPECT_EQ(count("inbox_thread_extensions"), "3\n");
  EXPECT_EQ(inbox_->prune_inbox(7, 2).value(), 0u);
  EXPECT_EQ(inbox_->prune_inbox(0, 0).value(), 3u);
  EXPECT_EQ(count("inbox_events"), "2\n");
}

TEST_F(Inbox, PruneAgesTheClockCannotHoldAreRefused) {
  for (std::int64_t days : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::max(), std::int64_t{800'000}}) {
    SCOPED_TRACE(days);
    auto refused = inbox_->prune_inbox(days, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "prune age of " + std::to_string(days) + " days is out of range");
  }
  EXPECT_EQ(inbox_->prune_inbox(700'000, std::numeric_limits<std::uint64_t>::max()).value(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The ledger alongside the moves.

TEST_F(Inbox, AFailingLedgerInsertionCostsTheMoveNothing) {
  const InboxEvent e = post(message());
  query(
      "CREATE TRIGGER refuse_ledger BEFORE INSERT ON inbox_deliveries "
      "BEGIN SELECT RAISE(ABORT, 'ledger refused'); END;");
  ::testing::internal::CaptureStderr();
  auto claimed = inbox_->claim_inbox_event_recorded(e.id, "worker", 60, 5, handoff(e.id));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(claimed);
  ASSERT_TRUE(*claimed);
  EXPECT_EQ(event(e.id).state, InboxState::Claimed);
  EXPECT_EQ(count("inbox_deliveries"), "0\n");
  EXPECT_TRUE(err.starts_with("[rurodi] delivery ledger: ")) << err;
  EXPECT_NE(err.find("ledger refused"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// ---------------------------------------------------------------------------------------------
// Races: the write transactions let exactly one of the contenders through.

// Runs `work(i)` on `n` threads at once and waits for all of them.
template <class Work>
void race(int n, Work work) {
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      work(i);
    });
  }
  for (auto& t : threads) t.join();
}

TEST_F(Inbox, OneOfEightConcurrentClaimsTakesTheEvent) {
  const InboxEvent e = post(message());
  std::atomic<int> leases = 0;
  std::atomic<int> errors = 0;
  race(8, [&](int i) {
    auto lease = inbox_->claim_inbox_event_recorded(e.id, "worker-" + std::to_string(i), 60, 5, handoff(e.id));
    if (!lease) {
      ++errors;
    } else if (*lease) {
      ++leases;
    }
  });
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(leases.load(), 1);
  EXPECT_EQ(event(e.id).attempts, 1);
  EXPECT_EQ(history(e.id).size(), 1u);
}

TEST_F(Inbox, EightConcurrentPostsOfOneDedupeKeyStoreOneEvent) {
  NewInboxEvent e = message();
  e.dedupe_key = "once";
  std::vector<std::optional<Posted>> results(8);
  race(8, [&](int i) {
    auto posted = inbox_->post_inbox_event_recorded(e, {});
    if (posted) results[i] = std::move(*posted);
  });
  int created = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->event.id, results[0]->event.id);
    created += r->created ? 1 : 0;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(count("inbox_events"), "1\n");
}

TEST_F(Inbox, TwoConcurrentPostsIntoTheLastSlotOfAThreadLetOneThrough) {
  const InboxEvent root = post(message());
  NewInboxEvent reply = message();
  reply.reply_to = root.id;
  for (int i = 1; i < 63; ++i) post(reply);
  std::atomic<int> passed = 0;
  std::atomic<int> refused = 0;
  race(2, [&](int) {
    auto posted = inbox_->post_inbox_event_recorded(reply, {});
    if (posted) {
      ++passed;
    } else if (posted.error().exhausted()) {
      ++refused;
    }
  });
  EXPECT_EQ(passed.load(), 1);
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(count("inbox_events"), "64\n");
}

}  // namespace
}  // namespace rurodi_inbox::store::inbox
