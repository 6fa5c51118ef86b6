#include "libs/execution/rurodi-inbox/deliveries.h"

#include <algorithm>
#include <string>
#include <utility>

#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-model/diagnostics.h"

namespace rurodi_inbox::inbox {

bool is_counted_delivery(DeliveryStage stage, Disposition disposition) noexcept {
  return stage == DeliveryStage::Handoff &&
         std::ranges::find(kCountedDispositions, disposition.value) != std::end(kCountedDispositions);
}

}  // namespace rurodi_inbox::inbox

namespace rurodi_inbox::store::deliveries {

namespace {

using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
using rurodi_db::Error;
using rurodi_inbox::inbox::DeliveryStage;
using rurodi_inbox::inbox::Disposition;
using rurodi_inbox::inbox::InboxState;

constexpr std::string_view kInsert =
    "INSERT INTO inbox_deliveries (event_id, at, stage, disposition, handler, handler_run, window_id, "
    "workspace_id, attempt, waited_ms, note) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";

const std::string& select_by_seq() {
  static const std::string sql = "SELECT " + std::string(kDeliveryColumns) + " FROM inbox_deliveries WHERE seq=?1";
  return sql;
}

const std::string& select_history() {
  static const std::string sql =
      "SELECT " + std::string(kDeliveryColumns) + " FROM inbox_deliveries WHERE event_id=?1 ORDER BY seq ASC";
  return sql;
}

// One subquery of the message listing over the event's ledger rows.
std::string ledger_subquery(std::string_view what, std::string_view condition) {
  return "(SELECT " + std::string(what) + " FROM inbox_deliveries d WHERE d.event_id=e.id AND " +
         std::string(condition) + ")";
}

std::string stage_time(std::string_view aggregate, DeliveryStage stage) {
  return ledger_subquery(std::string(aggregate) + "(d.at)", "d.stage='" + std::string(stage.word()) + "'");
}

const std::string& select_message_records() {
  static const std::string sql =
      "SELECT e.id, e.sender, e.recipient, e.workspace_id, e.state, e.subject, SUBSTR(e.body, 1, ?4), "
      "LENGTH(e.body), e.wake, e.reply_to, e.reason, e.created_at, e.updated_at, " +
      stage_time("MIN", DeliveryStage::WakeRequested) + ", " + stage_time("MAX", DeliveryStage::WakeStarted) + ", " +
      stage_time("MAX", DeliveryStage::WakeFailed) + ", " + stage_time("MAX", DeliveryStage::Handoff) + ", " +
      stage_time("MAX", DeliveryStage::Accepted) + ", " + stage_time("MIN", DeliveryStage::Replied) + ", " +
      ledger_subquery("COUNT(*)", counted_delivery_condition()) +
      ", e.expect_reply FROM inbox_events e WHERE e.kind='message' AND (?1='' OR e.recipient=?1) "
      "AND (?2='' OR e.workspace_id=?2) ORDER BY e.created_at DESC LIMIT ?3";
  return sql;
}

// Reads columns 0, 1, 2, … of the row into `out…` in order, stopping at the first failure.
using rurodi_db::read_columns;

orvex_sqlite::Result<MessageRecord> row_to_message_record(const Statement& row) {
  MessageRecord record;
  std::string state;
  std::int64_t wake = 0;
  std::optional<std::int64_t> expect_reply;
  auto read = read_columns(row, record.id, record.sender, record.recipient, record.workspace_id, state,
                           record.subject, record.body_excerpt, record.body_length, wake, record.reply_to,
                           record.reason, record.created_at, record.updated_at, record.wake_requested_at,
                           record.wake_started_at, record.wake_failed_at, record.handed_off_at, record.accepted_at,
                           record.replied_at, record.deliveries, expect_reply);
  if (!read) return std::unexpected(std::move(read.error()));
  record.state = InboxState::parse(state).value_or(InboxState::Pending);
  record.wake = wake != 0;
  if (expect_reply) record.expect_reply = *expect_reply != 0;
  return record;
}

Lifecycle lifecycle_of(InboxEvent event, std::vector<Delivery> history) {
  Lifecycle lifecycle{std::move(event), std::move(history)};
  for (const Delivery& row : lifecycle.history) {
    if (row.counted()) ++lifecycle.deliveries;
    if (row.disposition == Disposition::DuplicateSuppressed) ++lifecycle.suppressed;
    if (row.stage == DeliveryStage::Replied) ++lifecycle.replies;
  }
  return lifecycle;
}

}  // namespace

std::string_view counted_delivery_condition() {
  static const std::string condition = [] {
    std::string text = "d.stage='" + std::string(DeliveryStage(DeliveryStage::Handoff).word()) + "' AND d.disposition IN (";
    const char* separator = "";
    for (Disposition disposition : rurodi_inbox::inbox::kCountedDispositions) {
      text += separator;
      text += "'" + std::string(disposition.word()) + "'";
      separator = ",";
    }
    return text + ")";
  }();
  return condition;
}

orvex_sqlite::Result<Delivery> row_to_delivery(const Statement& row) {
  Delivery delivery;
  std::string stage;
  std::string disposition;
  auto read = read_columns(row, delivery.seq, delivery.event_id, delivery.at, stage, disposition, delivery.handler,
                           delivery.handler_run, delivery.window_id, delivery.workspace_id, delivery.attempt,
                           delivery.waited_ms, delivery.note);
  if (!read) return std::unexpected(std::move(read.error()));
  delivery.stage = DeliveryStage::parse(stage).value_or(DeliveryStage::Handoff);
  delivery.disposition = Disposition::parse(disposition).value_or(Disposition::Recorded);
  return delivery;
}

rurodi_db::Result<std::int64_t> insert_delivery(Connection& conn, const NewDelivery& delivery) {
  auto inserted = conn.exec_cached(kInsert, delivery.event_id, rurodi_db::now(), delivery.stage.word(),
                                   delivery.disposition.word(), delivery.handler, delivery.handler_run,
                                   delivery.window_id, delivery.workspace_id, delivery.attempt, delivery.waited_ms,
                                   delivery.note);
  if (!inserted) return std::unexpected(Error::from(std::move(inserted.error())));
  return conn.last_insert_rowid();
}

void insert_delivery_alongside(Connection& conn, const std::optional<NewDelivery>& delivery) noexcept {
  if (!delivery) return;
  if (auto inserted = insert_delivery(conn, *delivery); !inserted) {
    rurodi_model::diagnostics::print_stderr_line("delivery ledger: " + inserted.error().to_string());
  }
}

rurodi_db::Result<std::int64_t> prune_deliveries(Connection& conn) {
  return rurodi_db::lift(
      conn.exec_cached("DELETE FROM inbox_deliveries WHERE event_id NOT IN (SELECT id FROM inbox_events)"));
}

rurodi_db::Result<std::vector<Delivery>> delivery_history(Connection& conn, std::string_view event_id) {
  return rurodi_db::select_cached(conn, select_history(), row_to_delivery, event_id);
}

rurodi_db::Result<std::vector<MessageRecord>> message_records(Connection& conn,
                                                              const std::optional<std::string>& recipient,
                                                              const std::optional<std::string>& workspace_id,
                                                              std::uint32_t limit, std::uint32_t excerpt_length) {
  return rurodi_db::select_cached(conn, select_message_records(), row_to_message_record,
                      std::string_view(recipient.value_or("")), std::string_view(workspace_id.value_or("")), limit,
                      excerpt_length);
}

rurodi_db::Result<Delivery> DeliveryStore::record_delivery(const NewDelivery& delivery) const {
  return on_connection(*access_, [&](Connection& conn) -> rurodi_db::Result<Delivery> {
    auto seq = insert_delivery(conn, delivery);
    if (!seq) return std::unexpected(std::move(seq.error()));
    return rurodi_db::lift(conn.row_cached(select_by_seq(), row_to_delivery, *seq));
  });
}

rurodi_db::Result<std::vector<Delivery>> DeliveryStore::delivery_history(std::string_view event_id) const {
  return on_connection(*access_, [&](Connection& conn) { return deliveries::delivery_history(conn, event_id); });
}

rurodi_db::Result<std::uint64_t> DeliveryStore::delivery_count(std::string_view event_id) const {
  auto history = delivery_history(event_id);
  if (!history) return std::unexpected(std::move(history.error()));
  return static_cast<std::uint64_t>(std::ranges::count_if(*history, &Delivery::counted));
}

rurodi_db::Result<Lifecycle> DeliveryStore::lifecycle(const InboxEvent& event) const {
  auto history = delivery_history(event.id);
  if (!history) return std::unexpected(std::move(history.error()));
  return lifecycle_of(event, std::move(*history));
}

rurodi_db::Result<std::vector<MessageRecord>> DeliveryStore::message_records(
    const std::optional<std::string>& recipient, const std::optional<std::string>& workspace_id, std::uint32_t limit,
    std::uint32_t excerpt_length) const {
  return on_connection(*access_, [&](Connection& conn) {
    return deliveries::message_records(conn, recipient, workspace_id, limit, excerpt_length);
  });
}

}  // namespace rurodi_inbox::store::deliveries
