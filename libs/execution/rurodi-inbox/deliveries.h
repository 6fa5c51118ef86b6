// The delivery ledger: `inbox_deliveries`, append-only, one row per step in an event's handling.
// `inbox_events` holds one row per event and overwrites it as the event moves, so it tells where an
// event is but not how often it was handed over; the ledger keeps that evidence. The store never
// consults it to move an event: rows are appended alongside inbox moves (in the move's own
// transaction) or on their own, and are read back to describe deliveries and to count hand-overs.
//
// Counting rule: a row is a real hand-over when its stage is handoff and its disposition is one of
// firstDelivery, redeliveryAfterRestart, redeliveryAfterFailure, afterDefer, historicalReplay.
// Every count of deliveries uses it (`is_counted_delivery`, and `counted_delivery_condition` for
// statements).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-inbox/access.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/platform/json/record.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_inbox::inbox {

// A value of a fixed set of words, stored and written as its word. `Self` derives from it and
// brings in the enumerators of `E`, whose words its json_words gives.
template <class Self, class E>
struct WordValue {
  using Value = E;

  constexpr WordValue() noexcept = default;
  constexpr WordValue(E v) noexcept : value(v) {}
  constexpr operator E() const noexcept { return value; }

  // Exactly one of the words (case-sensitive); none for any other text.
  static std::optional<Self> parse(std::string_view word) noexcept {
    auto parsed = orvex_json::from_word<E>(word);
    if (!parsed) return std::nullopt;
    return Self(*parsed);
  }
  std::string_view word() const noexcept { return orvex_json::word_of(value); }

  E value{};
};

enum class DeliveryStageValue : std::uint8_t {
  Posted,
  WakeRequested,
  WakeStarted,
  WakeFailed,
  Handoff,
  Accepted,
  Suppressed,
  Renewed,
  Settled,
  Replied,
  Deferred,
};

inline auto json_words(std::type_identity<DeliveryStageValue>) {
  using S = DeliveryStageValue;
  return orvex_json::words<S>({{S::Posted, "posted"},
                               {S::WakeRequested, "wakeRequested"},
                               {S::WakeStarted, "wakeStarted"},
                               {S::WakeFailed, "wakeFailed"},
                               {S::Handoff, "handoff"},
                               {S::Accepted, "accepted"},
                               {S::Suppressed, "suppressed"},
                               {S::Renewed, "renewed"},
                               {S::Settled, "settled"},
                               {S::Replied, "replied"},
                               {S::Deferred, "deferred"}})
      .bare_only();
}

// A step in an event's handling.
struct DeliveryStage : WordValue<DeliveryStage, DeliveryStageValue> {
  using WordValue::WordValue;
  using enum DeliveryStageValue;
};

enum class DispositionValue : std::uint8_t {
  FirstDelivery,
  RedeliveryAfterRestart,
  RedeliveryAfterFailure,
  AfterDefer,
  DuplicateSuppressed,
  DuplicateCreationSuppressed,
  HistoricalReplay,
  Recorded,
};

inline auto json_words(std::type_identity<DispositionValue>) {
  using D = DispositionValue;
  return orvex_json::words<D>({{D::FirstDelivery, "firstDelivery"},
                               {D::RedeliveryAfterRestart, "redeliveryAfterRestart"},
                               {D::RedeliveryAfterFailure, "redeliveryAfterFailure"},
                               {D::AfterDefer, "afterDefer"},
                               {D::DuplicateSuppressed, "duplicateSuppressed"},
                               {D::DuplicateCreationSuppressed, "duplicateCreationSuppressed"},
                               {D::HistoricalReplay, "historicalReplay"},
                               {D::Recorded, "recorded"}})
      .bare_only();
}

// How a step relates to earlier ones.
struct Disposition : WordValue<Disposition, DispositionValue> {
  using WordValue::WordValue;
  using enum DispositionValue;
};

// The dispositions that make a handoff row a real hand-over, in word order.
inline constexpr DispositionValue kCountedDispositions[] = {
    Disposition::FirstDelivery, Disposition::RedeliveryAfterRestart, Disposition::RedeliveryAfterFailure,
    Disposition::AfterDefer, Disposition::HistoricalReplay};

// Whether a row of this stage and disposition counts as a delivery.
bool is_counted_delivery(DeliveryStage stage, Disposition disposition) noexcept;

// A row to append.
struct NewDelivery {
  std::string event_id{};
  DeliveryStage stage{};
  Disposition disposition{};
  std::optional<std::string> handler{};
  std::optional<std::string> handler_run{};
  std::optional<std::string> window_id{};
  std::optional<std::string> workspace_id{};
  std::int64_t attempt = 0;
  std::optional<std::int64_t> waited_ms{};
  std::optional<std::string> note{};

  friend bool operator==(const NewDelivery&, const NewDelivery&) = default;
};

// A stored row. Its JSON form has every key, absent values as null.
struct Delivery {
  std::int64_t seq = 0;
  std::string event_id{};
  std::string at{};
  DeliveryStage stage{};
  Disposition disposition{};
  std::optional<std::string> handler{};
  std::optional<std::string> handler_run{};
  std::optional<std::string> window_id{};
  std::optional<std::string> workspace_id{};
  std::int64_t attempt = 0;
  std::optional<std::int64_t> waited_ms{};
  std::optional<std::string> note{};

  bool counted() const noexcept { return is_counted_delivery(stage, disposition); }

  friend bool operator==(const Delivery&, const Delivery&) = default;
  static auto json_record() {
    using orvex_json::field;
    using S = Delivery;
    return orvex_json::record<S>(
        "Delivery", field("seq", &S::seq), field("eventId", &S::event_id), field("at", &S::at),
        field("stage", &S::stage), field("disposition", &S::disposition),
        field("handler", &S::handler).null_if_absent(), field("handlerRun", &S::handler_run).null_if_absent(),
        field("windowId", &S::window_id).null_if_absent(),
        field("workspaceId", &S::workspace_id).null_if_absent(), field("attempt", &S::attempt),
        field("waitedMs", &S::waited_ms).null_if_absent(), field("note", &S::note).null_if_absent());
  }
};

// An event with its ledger and the counts read from it.
struct Lifecycle {
  InboxEvent event{};
  std::vector<Delivery> history{};  // in seq order
  std::uint64_t deliveries = 0;   // counted deliveries
  std::uint64_t suppressed = 0;   // rows with disposition duplicateSuppressed, any stage
  std::uint64_t replies = 0;      // rows with stage replied, any disposition

  friend bool operator==(const Lifecycle&, const Lifecycle&) = default;
  static auto json_record() {
    using orvex_json::field;
    using S = Lifecycle;
    return orvex_json::record<S>("Lifecycle", field("event", &S::event), field("history", &S::history),
                                 field("deliveries", &S::deliveries), field("suppressed", &S::suppressed),
                                 field("replies", &S::replies));
  }
};

// One message event as the message listing shows it, with the times of its ledger steps.
struct MessageRecord {
  std::string id{};
  std::string sender{};
  std::string recipient{};
  std::string workspace_id{};
  InboxState state{};  // an unknown word reads as pending
  std::optional<std::string> subject{};
  std::string body_excerpt{};      // the body's first characters
  std::uint64_t body_length = 0;  // the whole body's length in characters
  bool wake = false;
  std::optional<std::string> reply_to{};
  std::optional<std::string> reason{};
  std::string created_at{};
  std::string updated_at{};
  std::optional<std::string> wake_requested_at{};  // the first wakeRequested row
  std::optional<std::string> wake_started_at{};    // the last wakeStarted row
  std::optional<std::string> wake_failed_at{};     // the last wakeFailed row
  std::optional<std::string> handed_off_at{};      // the last handoff row
  std::optional<std::string> accepted_at{};        // the last accepted row
  std::optional<std::string> replied_at{};         // the first replied row
  std::uint64_t deliveries = 0;                  // counted deliveries
  std::optional<bool> expect_reply{};

  friend bool operator==(const MessageRecord&, const MessageRecord&) = default;
};

}  // namespace rurodi_inbox::inbox

namespace rurodi_inbox::inbox::detail {
// A WordValue's JSON form: its word, read and written through the word set of its `Value`.
template <class W>
struct WordCodec {
  using Words = orvex_json::Codec<typename W::Value>;
  static std::string_view expecting() { return Words::expecting(); }
  static bool decode(orvex_json::Value&& v, W& out, orvex_json::Failure& f) {
    typename W::Value value{};
    if (!Words::decode(std::move(v), value, f)) return false;
    out = value;
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, W w) {
    Words::encode(s, w.value);
  }
};
}  // namespace rurodi_inbox::inbox::detail

template <>
struct orvex_json::Codec<rurodi_inbox::inbox::DeliveryStage>
    : rurodi_inbox::inbox::detail::WordCodec<rurodi_inbox::inbox::DeliveryStage> {};
template <>
struct orvex_json::Codec<rurodi_inbox::inbox::Disposition>
    : rurodi_inbox::inbox::detail::WordCodec<rurodi_inbox::inbox::Disposition> {};

namespace rurodi_inbox::store::deliveries {

using rurodi_inbox::inbox::Delivery;
using rurodi_inbox::inbox::InboxEvent;
using rurodi_inbox::inbox::Lifecycle;
using rurodi_inbox::inbox::MessageRecord;
using rurodi_inbox::inbox::NewDelivery;

// The ledger table and its index, spliced into the inbox schema's creation text after the event
// indexes.
inline constexpr std::string_view kDeliveriesDdl =
    "-- The delivery ledger: one row per step in an event's handling, appended and never changed.\n"
    "-- The event row says where an event is; these rows say how often it was handed over.\n"
    "-- No foreign key to the event: pruning removes the rows of events that are gone.\n"
    "CREATE TABLE IF NOT EXISTS inbox_deliveries (\n"
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  event_id TEXT NOT NULL,\n"
    "  at TEXT NOT NULL,\n"
    "  stage TEXT NOT NULL,\n"
    "  disposition TEXT NOT NULL,\n"
    "  handler TEXT,\n"
    "  handler_run TEXT,\n"
    "  window_id TEXT,\n"
    "  workspace_id TEXT,\n"
    "  attempt INTEGER NOT NULL DEFAULT 0,\n"
    "  waited_ms INTEGER,\n"
    "  note TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS inbox_deliveries_event ON inbox_deliveries(event_id, seq);\n";

// The columns of every read of whole rows, in `Delivery` order.
inline constexpr std::string_view kDeliveryColumns =
    "seq, event_id, at, stage, disposition, handler, handler_run, window_id, workspace_id, attempt, waited_ms, "
    "note";

// The counting rule as a condition on a ledger aliased `d`:
// "d.stage='handoff' AND d.disposition IN ('firstDelivery', …)".
std::string_view counted_delivery_condition();

// A row of kDeliveryColumns as a Delivery. Lenient about the two words: an unknown stage reads as
// handoff, an unknown disposition as recorded. Other columns must have their declared types.
orvex_sqlite::Result<Delivery> row_to_delivery(const orvex_sqlite::Statement& row);

// Appends the row stamped now; answers its seq.
rurodi_db::Result<std::int64_t> insert_delivery(orvex_sqlite::Connection& conn, const NewDelivery& delivery);

// Appends the row, if any, inside the caller's transaction. Never fails: a failed insertion is
// written to standard error as "[rurodi] delivery ledger: <error>" and the caller goes on to
// commit, since the ledger must not cost an event its move.
void insert_delivery_alongside(orvex_sqlite::Connection& conn, const std::optional<NewDelivery>& delivery) noexcept;

// Deletes the rows of events that no longer exist; answers how many.
rurodi_db::Result<std::int64_t> prune_deliveries(orvex_sqlite::Connection& conn);

// The event's rows in seq order.
rurodi_db::Result<std::vector<Delivery>> delivery_history(orvex_sqlite::Connection& conn, std::string_view event_id);

// Message events (kind "message"), newest first, at most `limit`: of one recipient and one
// workspace when given (absent means any), with the first `excerpt_length` characters of each body.
rurodi_db::Result<std::vector<MessageRecord>> message_records(orvex_sqlite::Connection& conn,
                                                              const std::optional<std::string>& recipient,
                                                              const std::optional<std::string>& workspace_id,
                                                              std::uint32_t limit, std::uint32_t excerpt_length);

// The ledger operations, each on a connection of its own.
class DeliveryStore {
 public:
  explicit DeliveryStore(rurodi_db::Store store) : access_(access_of(std::move(store))) {}
  explicit DeliveryStore(SharedAccess access) : access_(std::move(access)) {}

  // Appends the row on its own (no transaction) and answers it as stored, seq and time filled in.
  rurodi_db::Result<Delivery> record_delivery(const NewDelivery& delivery) const;
  rurodi_db::Result<std::vector<Delivery>> delivery_history(std::string_view event_id) const;
  // The event's counted deliveries.
  rurodi_db::Result<std::uint64_t> delivery_count(std::string_view event_id) const;
  rurodi_db::Result<Lifecycle> lifecycle(const InboxEvent& event) const;
  rurodi_db::Result<std::vector<MessageRecord>> message_records(const std::optional<std::string>& recipient,
                                                                const std::optional<std::string>& workspace_id,
                                                                std::uint32_t limit,
                                                                std::uint32_t excerpt_length) const;

 private:
  SharedAccess access_;
};

}  // namespace rurodi_inbox::store::deliveries
