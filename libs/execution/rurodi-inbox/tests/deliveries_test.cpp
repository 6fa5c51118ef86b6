// The delivery ledger on a real task database: the counting rule in C++ and in the statements,
// rows read back leniently, histories and lifecycles, the message listing with its ledger times,
// pruning, and the append alongside an inbox move that must never cost the move.
#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-inbox/deliveries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-inbox/schema.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_inbox::store::deliveries {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rurodi_inbox::inbox::DeliveryStage;
using rurodi_inbox::inbox::Disposition;
using rurodi_inbox::inbox::InboxState;
using rurodi_inbox::store::inbox::event_by_id;

const orvex_clock::WallTime kStart{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}};
constexpr std::string_view kNow = "2025-01-01T00:00:00+00:00";

// Every word in the order the ledger lists them.
const std::vector<std::pair<DeliveryStage, std::string_view>> kStages = {
    {DeliveryStage::Posted, "posted"},        {DeliveryStage::WakeRequested, "wakeRequested"},
    {DeliveryStage::WakeStarted, "wakeStarted"}, {DeliveryStage::WakeFailed, "wakeFailed"},
    {DeliveryStage::Handoff, "handoff"},      {DeliveryStage::Accepted, "accepted"},
    {DeliveryStage::Suppressed, "suppressed"}, {DeliveryStage::Renewed, "renewed"},
    {DeliveryStage::Settled, "settled"},      {DeliveryStage::Replied, "replied"},
    {DeliveryStage::Deferred, "deferred"}};
const std::vector<std::pair<Disposition, std::string_view>> kDispositions = {
    {Disposition::FirstDelivery, "firstDelivery"},
    {Disposition::RedeliveryAfterRestart, "redeliveryAfterRestart"},
    {Disposition::RedeliveryAfterFailure, "redeliveryAfterFailure"},
    {Disposition::AfterDefer, "afterDefer"},
    {Disposition::DuplicateSuppressed, "duplicateSuppressed"},
    {Disposition::DuplicateCreationSuppressed, "duplicateCreationSuppressed"},
    {Disposition::HistoricalReplay, "historicalReplay"},
    {Disposition::Recorded, "recorded"}};

// An inbox event row as another writer would have left it.
struct EventRow {
  std::string id{};
  std::string kind = "message";
  std::string recipient = "agent:lead";
  std::string workspace_id = "ws-1";
  std::string body = "hello";
  std::string state = "pending";
  std::string created_at{kNow};
  std::optional<std::string> subject{};
  std::int64_t wake = 0;
  std::optional<std::string> reply_to{};
  std::optional<std::string> reason{};
  std::optional<std::int64_t> expect_reply{};
};

template <class T>
std::optional<std::string> error_of(const rurodi_db::Result<T>& result) {
  if (result) return std::nullopt;
  return result.error().to_string();
}

class Ledger : public ::testing::Test {
 protected:
  Ledger() {
    auto opened = rurodi_db::Store::open_with(db_.string(), {&schema::inbox()});
    if (!opened) throw std::runtime_error(opened.error().to_string());
    store_.emplace(std::move(*opened));
    ledger_.emplace(*store_);
  }

  rurodi_db::pool::Pooled conn() {
    auto pooled = store_->connection();
    if (!pooled) throw std::runtime_error(pooled.error().to_string());
    return std::move(*pooled);
  }

  void add_event(const EventRow& e) {
    auto inserted = rurodi_db::execute_once(
        conn().conn(),
        "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, subject, body, state, available_at, "
        "wake, reply_to, reason, created_at, updated_at, expect_reply, thread_root) "
        "VALUES (?1, ?2, ?3, 'agent:sender', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?8, ?8, ?12, ?1)",
        e.id, e.kind, e.workspace_id, e.recipient, e.subject, e.body, e.state, e.created_at, e.wake, e.reply_to,
        e.reason, e.expect_reply);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
  }

  // A ledger row with words and time as given, past the typed insert.
  void add_raw_row(std::string_view event_id, std::string_view stage, std::string_view disposition,
                   std::string_view at = kNow) {
    auto inserted = rurodi_db::execute_once(
        conn().conn(), "INSERT INTO inbox_deliveries (event_id, at, stage, disposition) VALUES (?1, ?2, ?3, ?4)",
        event_id, at, stage, disposition);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
  }

  Delivery record(std::string_view event_id, DeliveryStage stage, Disposition disposition) {
    auto stored = ledger_->record_delivery({.event_id = std::string(event_id), .stage = stage, .disposition = disposition});
    if (!stored) throw std::runtime_error(stored.error().to_string());
    return *stored;
  }

  std::string query(const std::string& sql) { return orvex_testing::sqlite3_run(db_, sql + "\n"); }

  orvex_clock::ManualClock clock_{kStart};
  rurodi_db::ScopedClock scoped_clock_{clock_};
  orvex_testing::TempDir dir_{"rurodi-deliveries"};
  fs::path db_ = dir_.path() / "tasks.sqlite";
  std::optional<rurodi_db::Store> store_{};
  std::optional<DeliveryStore> ledger_{};
};

TEST(DeliveryWords, EachWordNamesItsValueAndNothingElseParses) {
  for (const auto& [stage, word] : kStages) {
    EXPECT_EQ(stage.word(), word);
    EXPECT_EQ(DeliveryStage::parse(word), stage) << word;
    EXPECT_EQ(Disposition::parse(word), std::nullopt) << word;
  }
  for (const auto& [disposition, word] : kDispositions) {
    EXPECT_EQ(disposition.word(), word);
    EXPECT_EQ(Disposition::parse(word), disposition) << word;
    EXPECT_EQ(DeliveryStage::parse(word), std::nullopt) << word;
  }
  for (std::string_view near : {"", "Handoff", "HANDOFF", " handoff", "handoff ", "hand_off", "firstdelivery",
                                "FirstDelivery", "first_delivery", "recorded\n"}) {
    EXPECT_EQ(DeliveryStage::parse(near), std::nullopt) << near;
    EXPECT_EQ(Disposition::parse(near), std::nullopt) << near;
  }
}

// The rule in C++ and the rule the listing's statement applies, over every pair of words: one
// event per pair, each with that one row.
TEST_F(Ledger, CountingRuleHoldsForEveryStageAndDispositionInCodeAndStatements) {
  const std::vector<Disposition> counted = {Disposition::FirstDelivery, Disposition::RedeliveryAfterRestart,
                                            Disposition::RedeliveryAfterFailure, Disposition::AfterDefer,
                                            Disposition::HistoricalReplay};
  std::map<std::string, bool> expected;
  for (const auto& [stage, stage_word] : kStages) {
    for (const auto& [disposition, disposition_word] : kDispositions) {
      const bool counts = stage == DeliveryStage::Handoff && std::ranges::find(counted, disposition) != counted.end();
      EXPECT_EQ(rurodi_inbox::inbox::is_counted_delivery(stage, disposition), counts) << stage_word << "/" << disposition_word;
      const std::string id = std::string(stage_word) + "/" + std::string(disposition_word);
      add_event({.id = id});
      record(id, stage, disposition);
      expected[id] = counts;
    }
  }
  auto records = ledger_->message_records(std::nullopt, std::nullopt, 1000, 10);
  ASSERT_TRUE(records.has_value()) << records.error().to_string();
  ASSERT_EQ(records->size(), expected.size());
  for (const MessageRecord& r : *records) {
    EXPECT_EQ(r.deliveries, expected.at(r.id) ? 1U : 0U) << r.id;
    EXPECT_EQ(ledger_->delivery_count(r.id), expected.at(r.id) ? 1U : 0U) << r.id;
  }
}

TEST_F(Ledger, RecordDeliveryAnswersTheStoredRowWithSeqAndTime) {
  add_event({.id = "e1"});
  const NewDelivery full{.event_id = "e1",
                         .stage = DeliveryStage::Handoff,
                         .disposition = Disposition::RedeliveryAfterFailure,
                         .handler = "agent:lead",
                         .handler_run = "run-7",
                         .window_id = "win-2",
                         .workspace_id = "ws-1",
                         .attempt = 3,
                         .waited_ms = 1500,
                         .note = "lease lapsed"};
  auto first = ledger_->record_delivery(full);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(orvex_json::to_value(*first),
            orvex_testing::json(R"({"seq":1,"eventId":"e1","at":"2025-01-01T00:00:00+00:00","stage":"handoff",
              "disposition":"redeliveryAfterFailure","handler":"agent:lead","handlerRun":"run-7","windowId":"win-2",
              "workspaceId":"ws-1","attempt":3,"waitedMs":1500,"note":"lease lapsed"})"));

  clock_.advance(1500ms);
  // Every key is written, absent values as null; seq keeps rising across events.
  auto bare = ledger_->record_delivery({.event_id = "gone", .stage = DeliveryStage::Posted,
                                        .disposition = Disposition::Recorded});
  ASSERT_TRUE(bare.has_value()) << bare.error().to_string();
  EXPECT_EQ(orvex_json::to_json(*bare),
            R"({"seq":2,"eventId":"gone","at":"2025-01-01T00:00:01.500+00:00","stage":"posted",)"
            R"("disposition":"recorded","handler":null,"handlerRun":null,"windowId":null,"workspaceId":null,)"
            R"("attempt":0,"waitedMs":null,"note":null})");
  EXPECT_EQ(ledger_->delivery_history("e1"), std::vector<Delivery>{*first});
}

// Words written by another version of the system read as handoff and recorded, and then count by
// the rule like any other row.
TEST_F(Ledger, UnknownWordsInStoredRowsReadLeniently) {
  struct Case {
    std::string_view stage;
    std::string_view disposition;
    DeliveryStage read_stage;
    Disposition read_disposition;
    bool counted;
  };
  const Case cases[] = {
      {"handedOver", "firstDelivery", DeliveryStage::Handoff, Disposition::FirstDelivery, true},
      {"accepted", "redeliveryAfterCrash", DeliveryStage::Accepted, Disposition::Recorded, false},
      {"", "", DeliveryStage::Handoff, Disposition::Recorded, false},
      {"Handoff", "afterDefer", DeliveryStage::Handoff, Disposition::AfterDefer, true},
  };
  add_event({.id = "e1"});
  for (const Case& c : cases) add_raw_row("e1", c.stage, c.disposition);
  auto history = ledger_->delivery_history("e1");
  ASSERT_TRUE(history.has_value()) << history.error().to_string();
  ASSERT_EQ(history->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*history)[i].stage, cases[i].read_stage) << i;
    EXPECT_EQ((*history)[i].disposition, cases[i].read_disposition) << i;
    EXPECT_EQ((*history)[i].counted(), cases[i].counted) << i;
  }
  EXPECT_EQ(ledger_->delivery_count("e1"), 2U);
}

TEST_F(Ledger, HistoryHoldsOneEventsRowsInSeqOrder) {
  add_event({.id = "a"});
  add_event({.id = "b"});
  std::vector<Delivery> of_a{};
  for (DeliveryStage stage : {DeliveryStage::Posted, DeliveryStage::Handoff, DeliveryStage::Accepted}) {
    of_a.push_back(record("a", stage, Disposition::FirstDelivery));
    record("b", stage, Disposition::Recorded);
  }
  EXPECT_EQ(ledger_->delivery_history("a"), of_a);
  EXPECT_EQ(ledger_->delivery_history("nobody"), std::vector<Delivery>{});
}

TEST_F(Ledger, LifecycleCountsDeliveriesSuppressionsAndReplies) {
  using R = std::pair<DeliveryStage, Disposition>;
  struct Case {
    std::vector<R> rows;
    std::uint64_t deliveries, suppressed, replies;
  };
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{{DeliveryStage::Handoff, Disposition::FirstDelivery},
        {DeliveryStage::Handoff, Disposition::RedeliveryAfterRestart},
        {DeliveryStage::Handoff, Disposition::DuplicateSuppressed}},
       2, 1, 0},
      // Suppressions and replies are counted on any stage and any disposition.
      {{{DeliveryStage::Posted, Disposition::Recorded},
        {DeliveryStage::Suppressed, Disposition::DuplicateSuppressed},
        {DeliveryStage::Handoff, Disposition::AfterDefer},
        {DeliveryStage::Replied, Disposition::FirstDelivery},
        {DeliveryStage::Replied, Disposition::DuplicateSuppressed},
        {DeliveryStage::Accepted, Disposition::FirstDelivery}},
       1, 2, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "event-" + std::to_string(n++);
    add_event({.id = id});
    for (const auto& [stage, disposition] : c.rows) record(id, stage, disposition);
    auto conn = this->conn();
    auto event = event_by_id(conn.conn(), id);
    ASSERT_TRUE(event.has_value() && event->has_value());
    auto lifecycle = ledger_->lifecycle(**event);
    ASSERT_TRUE(lifecycle.has_value()) << lifecycle.error().to_string();
    EXPECT_EQ(lifecycle->event, **event);
    EXPECT_EQ(lifecycle->history, ledger_->delivery_history(id));
    EXPECT_EQ(lifecycle->history.size(), c.rows.size());
    EXPECT_EQ(lifecycle->deliveries, c.deliveries) << id;
    EXPECT_EQ(lifecycle->suppressed, c.suppressed) << id;
    EXPECT_EQ(lifecycle->replies, c.replies) << id;
  }
}

TEST_F(Ledger, LifecycleJsonKeepsItsKeyOrder) {
  add_event({.id = "e1"});
  record("e1", DeliveryStage::Replied, Disposition::Recorded);
  auto conn = this->conn();
  auto event = event_by_id(conn.conn(), "e1");
  ASSERT_TRUE(event.has_value() && event->has_value());
  auto lifecycle = ledger_->lifecycle(**event);
  ASSERT_TRUE(lifecycle.has_value());
  const orvex_json::Value json = orvex_json::to_value(*lifecycle);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "history", "deliveries", "suppressed", "replies"}));
  EXPECT_EQ(*json.find("event"), orvex_json::to_value(**event));
  EXPECT_EQ(*json.find("replies"), orvex_json::Value(1));
}

TEST_F(Ledger, MessageRecordsCutBodiesByCharactersAndCountTheWholeLength) {
  // 18 characters in 28 bytes: one-, two-, three- and four-byte characters.
  const std::string body = "Grüße, 😀 «€» naïve";
  add_event({.id = "m1", .body = body});
  add_event({.id = "m2", .body = "short", .created_at = "2025-01-01T00:00:01+00:00"});
  add_event({.id = "m3", .body = "", .created_at = "2025-01-01T00:00:02+00:00"});

  auto records = ledger_->message_records(std::nullopt, std::nullopt, 10, 10);
  ASSERT_TRUE(records.has_value()) << records.error().to_string();
  ASSERT_EQ(records->size(), 3U);
  // Newest first.
  EXPECT_EQ((*records)[0].id, "m3");
  EXPECT_EQ((*records)[0].body_excerpt, "");
  EXPECT_EQ((*records)[0].body_length, 0U);
  EXPECT_EQ((*records)[1].body_excerpt, "short");
  EXPECT_EQ((*records)[1].body_length, 5U);
  EXPECT_EQ((*records)[2].body_excerpt, "Grüße, 😀 «");
  EXPECT_EQ((*records)[2].body_length, 18U);

  auto none = ledger_->message_records(std::nullopt, std::nullopt, 10, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->back().body_excerpt, "");
  EXPECT_EQ(none->back().body_length, 18U);
}

TEST_F(Ledger, MessageRecordsListOnlyMessagesOfTheRecipientAndWorkspaceAsked) {
  add_event({.id = "a1", .recipient = "agent:a", .workspace_id = "ws-1", .created_at = "2025-01-01T00:00:01+00:00"});
  add_event({.id = "a2", .recipient = "agent:a", .workspace_id = "ws-2", .created_at = "2025-01-01T00:00:02+00:00"});
  add_event({.id = "b1", .recipient = "agent:b", .workspace_id = "ws-1", .created_at = "2025-01-01T00:00:03+00:00"});
  add_event({.id = "n1", .kind = "notice", .recipient = "agent:a", .created_at = "2025-01-01T00:00:04+00:00"});
  add_event({.id = "c1", .kind = "card", .recipient = "agent:b", .created_at = "2025-01-01T00:00:05+00:00"});

  struct Case {
    std::optional<std::string> recipient, workspace;
    std::uint32_t limit;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 100, {"b1", "a2", "a1"}},
      {std::nullopt, std::nullopt, 2, {"b1", "a2"}},
      {std::nullopt, std::nullopt, 0, {}},
      {"agent:a", std::nullopt, 100, {"a2", "a1"}},
      {std::nullopt, "ws-1", 100, {"b1", "a1"}},
      {"agent:a", "ws-2", 100, {"a2"}},
      {"agent:c", std::nullopt, 100, {}},
      // The empty text means any, as an absent value does.
      {"", "", 100, {"b1", "a2", "a1"}},
  };
  for (const Case& c : cases) {
    auto records = ledger_->message_records(c.recipient, c.workspace, c.limit, 5);
    ASSERT_TRUE(records.has_value()) << records.error().to_string();
    std::vector<std::string> ids;
    for (const MessageRecord& r : *records) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.recipient.value_or("-") << " " << c.workspace.value_or("-") << " " << c.limit;
  }
}

TEST_F(Ledger, MessageRecordsCarryTheLedgerTimesAndTheEventsOwnFields) {
  add_event({.id = "m1",
             .state = "claimed",
             .subject = "Status",
             .wake = 2,
             .reply_to = "m0",
             .reason = "why",
             .expect_reply = 0});
  add_event({.id = "m2", .state = "archived", .created_at = "2024-12-31T00:00:00+00:00", .expect_reply = 7});
  // Each stage twice, at 10:00 and 09:00: the first wake request and reply, the latest of the rest.
  for (std::string_view at : {"2025-01-01T10:00:00+00:00", "2025-01-01T09:00:00+00:00"}) {
    for (std::string_view stage : {"wakeRequested", "wakeStarted", "wakeFailed", "handoff", "accepted", "replied"}) {
      add_raw_row("m1", stage, "firstDelivery", at);
    }
  }
  add_raw_row("m1", "handoff", "duplicateSuppressed", "2025-01-01T11:00:00+00:00");

  auto records = ledger_->message_records(std::nullopt, std::nullopt, 10, 100);
  ASSERT_TRUE(records.has_value()) << records.error().to_string();
  ASSERT_EQ(records->size(), 2U);
  const MessageRecord& m1 = (*records)[0];
  EXPECT_EQ(m1, (MessageRecord{.id = "m1",
                               .sender = "agent:sender",
                               .recipient = "agent:lead",
                               .workspace_id = "ws-1",
                               .state = InboxState::Claimed,
                               .subject = "Status",
                               .body_excerpt = "hello",
                               .body_length = 5,
                               .wake = true,
                               .reply_to = "m0",
                               .reason = "why",
                               .created_at = std::string(kNow),
                               .updated_at = std::string(kNow),
                               .wake_requested_at = "2025-01-01T09:00:00+00:00",
                               .wake_started_at = "2025-01-01T10:00:00+00:00",
                               .wake_failed_at = "2025-01-01T10:00:00+00:00",
                               .handed_off_at = "2025-01-01T11:00:00+00:00",
                               .accepted_at = "2025-01-01T10:00:00+00:00",
                               .replied_at = "2025-01-01T09:00:00+00:00",
                               .deliveries = 2,
                               .expect_reply = false}));
  // No ledger rows: no times and no deliveries; an unknown state word reads as pending.
  const MessageRecord& m2 = (*records)[1];
  EXPECT_EQ(m2.state, InboxState::Pending);
  EXPECT_FALSE(m2.wake);
  EXPECT_EQ(m2.expect_reply, true);
  EXPECT_EQ(m2.wake_requested_at, std::nullopt);
  EXPECT_EQ(m2.handed_off_at, std::nullopt);
  EXPECT_EQ(m2.replied_at, std::nullopt);
  EXPECT_EQ(m2.deliveries, 0U);
}

TEST_F(Ledger, PruningDeletesTheRowsOfEventsThatAreGone) {
  add_event({.id = "kept"});
  add_event({.id = "deleted"});
  for (const char* id : {"kept", "deleted", "never-existed"}) {
    record(id, DeliveryStage::Posted, Disposition::Recorded);
    record(id, DeliveryStage::Handoff, Disposition::FirstDelivery);
  }
  query("DELETE FROM inbox_events WHERE id='deleted';");
  auto pruned = prune_deliveries(conn().conn());
  ASSERT_TRUE(pruned.has_value()) << pruned.error().to_string();
  EXPECT_EQ(*pruned, 4);
  EXPECT_EQ(query("SELECT event_id, stage FROM inbox_deliveries ORDER BY seq;"), "kept|posted\nkept|handoff\n");
  EXPECT_EQ(prune_deliveries(conn().conn()), 0);
}

// The append that accompanies an inbox move: nothing to append writes nothing; a refused append
// is reported on standard error while the move around it commits.
TEST_F(Ledger, AppendAlongsideAMoveNeverCostsTheMove) {
  add_event({.id = "e1"});
  const auto move_with = [&](const std::optional<NewDelivery>& row) {
    auto pooled = conn();
    auto moved = rurodi_db::in_immediate_transaction(pooled.conn(), [&](orvex_sqlite::Connection& c) {
      auto updated = rurodi_db::execute_once(c, "UPDATE inbox_events SET attempts = attempts + 1 WHERE id='e1'");
      insert_delivery_alongside(c, row);
      return updated;
    });
    ASSERT_TRUE(moved.has_value()) << moved.error().to_string();
  };
  const NewDelivery row{.event_id = "e1", .stage = DeliveryStage::Handoff, .disposition = Disposition::FirstDelivery};

  ::testing::internal::CaptureStderr();
  move_with(std::nullopt);
  move_with(row);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(query("SELECT attempts, (SELECT COUNT(*) FROM inbox_deliveries) FROM inbox_events;"), "2|1\n");

  query("CREATE TRIGGER refuse BEFORE INSERT ON inbox_deliveries BEGIN SELECT RAISE(ABORT, 'ledger refused'); END;");
  ::testing::internal::CaptureStderr();
  move_with(row);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[rurodi] delivery ledger: ledger refused\n");
  EXPECT_EQ(query("SELECT attempts, (SELECT COUNT(*) FROM inbox_deliveries) FROM inbox_events;"), "3|1\n");
}

// A database that has lost the ledger's table: every operation answers the failure.
TEST_F(Ledger, DatabaseFailuresAreAnsweredAsErrors) {
  add_event({.id = "e1"});
  query("DROP TABLE inbox_deliveries;");
  auto conn = this->conn();
  auto event = event_by_id(conn.conn(), "e1");
  ASSERT_TRUE(event.has_value() && event->has_value());
  const std::pair<std::string_view, std::optional<std::string>> failures[] = {
      {"record_delivery", error_of(ledger_->record_delivery({.event_id = "e1"}))},
      {"delivery_history", error_of(ledger_->delivery_history("e1"))},
      {"delivery_count", error_of(ledger_->delivery_count("e1"))},
      {"lifecycle", error_of(ledger_->lifecycle(**event))},
      {"message_records", error_of(ledger_->message_records(std::nullopt, std::nullopt, 10, 10))},
      {"prune_deliveries", error_of(prune_deliveries(conn.conn()))},
  };
  for (const auto& [operation, error] : failures) {
    ASSERT_TRUE(error.has_value()) << operation;
    EXPECT_NE(error->find("no such table: inbox_deliveries"), std::string::npos) << operation << ": " << *error;
  }
}

}  // namespace
}  // namespace rurodi_inbox::store::deliveries
