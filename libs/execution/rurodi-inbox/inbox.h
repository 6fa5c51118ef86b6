// The inbox event store: every message, notice and card one party leaves for another is one row of
// `inbox_events`, overwritten as the event moves — posted as pending, claimed under a time-limited
// lease, renewed, deferred, released when a lease lapses, and settled as done, failed or dropped.
// Posts of one occurrence are deduplicated per workspace, replies are threaded under a common
// root and held to the thread's budget, and the delivery-ledger row that describes a move is
// appended in the move's own transaction (operations whose names end in `_recorded` take that row
// from their caller).
//
// All times stored are the text of `rurodi_db::now` and are compared as text, except the end of a
// lease: a lease this store wrote ends by the monotonic clock (`rurodi_db::steady_now`), so that a
// step of the wall clock neither prolongs nor cuts it; one written before (by an earlier run or
// another program) ends at its stored stamp.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-inbox/access.h"
#include "libs/execution/rurodi-inbox/inbox_threads.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_inbox::inbox {

// Where an event is in its handling, stored and written as its word. Done, failed and dropped are
// the terminal states.
struct InboxState {
  enum Value : std::uint8_t { Pending, Claimed, Done, Failed, Deferred, Dropped };

  constexpr InboxState() noexcept = default;
  constexpr InboxState(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // Exactly one of "pending", "claimed", "done", "failed", "deferred", "dropped" (case-sensitive);
  // none for any other text.
  static std::optional<InboxState> parse(std::string_view word) noexcept;
  std::string_view word() const noexcept;
  bool is_terminal() const noexcept { return value == Done || value == Failed || value == Dropped; }

  Value value = Pending;
};

// One stored event: a field per column of `inbox_events`, the payload parsed.
struct InboxEvent {
  std::string id;
  std::string kind;
  std::string workspace_id;
  std::string sender;
  std::string recipient;
  std::optional<std::string> subject;
  std::string body;
  orvex_json::Value payload;
  InboxState state;
  std::optional<std::string> owner;
  std::optional<std::string> lease_expires_at;
  std::int64_t attempts = 0;
  std::string available_at;
  std::optional<std::string> outcome;
  std::optional<std::string> reason;
  std::optional<std::string> dedupe_key;
  std::optional<std::string> reply_to;
  std::int64_t hops = 8;
  bool wake = false;
  std::string created_at;
  std::string updated_at;
  std::optional<bool> expect_reply;
  std::optional<std::string> thread_root;

  friend bool operator==(const InboxEvent&, const InboxEvent&) = default;

  // The JSON form: keys in column order; absent texts as null, except "expectReply" and
  // "threadRoot", which are left out when absent.
  static auto json_record() {
    using orvex_json::field;
    using S = InboxEvent;
    return orvex_json::record<S>(
        "InboxEvent", field("id", &S::id), field("kind", &S::kind), field("workspaceId", &S::workspace_id),
        field("sender", &S::sender), field("recipient", &S::recipient), field("subject", &S::subject).null_if_absent(),
        field("body", &S::body), field("payload", &S::payload), field("state", &S::state),
        field("owner", &S::owner).null_if_absent(), field("leaseExpiresAt", &S::lease_expires_at).null_if_absent(),
        field("attempts", &S::attempts), field("availableAt", &S::available_at),
        field("outcome", &S::outcome).null_if_absent(), field("reason", &S::reason).null_if_absent(),
        field("dedupeKey", &S::dedupe_key).null_if_absent(), field("replyTo", &S::reply_to).null_if_absent(),
        field("hops", &S::hops), field("wake", &S::wake), field("createdAt", &S::created_at),
        field("updatedAt", &S::updated_at), field("expectReply", &S::expect_reply),
        field("threadRoot", &S::thread_root));
  }
};

// What a poster supplies.
struct NewInboxEvent {
  std::string kind;
  std::string workspace_id;
  std::string sender;
  std::string recipient;
  std::optional<std::string> subject;
  std::string body;
  orvex_json::Value payload = orvex_json::Object{};
  std::optional<std::string> dedupe_key;
  std::optional<std::string> reply_to;
  // An event whose thread the new one joins when `reply_to` is absent; not stored.
  std::optional<std::string> thread_hint;
  std::optional<std::int64_t> hops;  // absent: 8
  bool wake = false;
  std::optional<bool> expect_reply;
};

// The holder of a claim and when it lapses.
struct InboxLease {
  std::string id;
  std::string owner;
  std::string expires_at;
  std::int64_t attempts = 0;

  friend bool operator==(const InboxLease&, const InboxLease&) = default;
  static auto json_record() {
    using orvex_json::field;
    using S = InboxLease;
    return orvex_json::record<S>("InboxLease", field("id", &S::id), field("owner", &S::owner),
                                 field("expiresAt", &S::expires_at), field("attempts", &S::attempts));
  }
};

// The filter of the listings; every present field must match exactly.
struct InboxQuery {
  std::optional<std::string> kind;
  std::optional<std::string> recipient;
  std::optional<std::string> sender;
  std::optional<std::string> workspace_id;
  std::optional<std::string> since;  // created at or after this time stamp
  std::optional<std::uint32_t> limit;
  std::optional<InboxState> state;
};

// One page of a listing and the count of every event the filter matches.
struct InboxPage {
  std::vector<InboxEvent> events;
  std::uint64_t total = 0;
};

// A delivery-ledger row to append, and a row as stored (deliveries.h).
struct NewDelivery;
struct Delivery;

}  // namespace rurodi_inbox::inbox

// The state's JSON form is its word.
template <>
struct orvex_json::Codec<rurodi_inbox::inbox::InboxState> {
  static std::string_view expecting() { return "an inbox state"; }
  static bool decode(Value&& v, rurodi_inbox::inbox::InboxState& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, rurodi_inbox::inbox::InboxState state) {
    s.string(state.word());
  }
};

namespace rurodi_inbox::store::inbox {

using rurodi_inbox::inbox::InboxEvent;
using rurodi_inbox::inbox::InboxLease;
using rurodi_inbox::inbox::InboxPage;
using rurodi_inbox::inbox::InboxQuery;
using rurodi_inbox::inbox::InboxState;
using rurodi_inbox::inbox::NewDelivery;
using rurodi_inbox::inbox::NewInboxEvent;
using rurodi_inbox::inbox::ThreadBudgetExhausted;

// The standard column list of every read of whole events, in `InboxEvent` order.
inline constexpr std::string_view kEventColumns =
    "id, kind, workspace_id, sender, recipient, subject, body, payload_json, state, owner, lease_expires_at, "
    "attempts, available_at, outcome, reason, dedupe_key, reply_to, hops, wake, created_at, updated_at, "
    "expect_reply, thread_root";

// The reason a lease that lapsed too often fails its event with.
inline constexpr std::string_view kTooManyAttempts = "lease expired after too many attempts";

// A row of the standard columns as an event. Lenient where stored data may be odd: a payload
// that is not JSON reads as null, an unknown state word as failed, `wake` and `expect_reply` as
// true for any non-zero integer (`expect_reply` absent when NULL). Any other column of the wrong
// type fails with the binding's type error.
rurodi_db::Result<InboxEvent> row_to_event(const orvex_sqlite::Statement& row);

// The event with that id; none when no row has it.
rurodi_db::Result<std::optional<InboxEvent>> event_by_id(orvex_sqlite::Connection& conn, std::string_view id);

// The UTC instant of an RFC 3339 text; none when it does not parse.
std::optional<orvex_clock::Rfc3339> parse_time(std::string_view text);

// A listing's condition, to append after "WHERE 1=1", and its values in placeholder order.
struct Filter {
  std::string condition;
  std::vector<std::string> values;
  bool since = false;  // the condition bounds the creation time
};
// The query's fields as equality tests, in the order state (only when `states` is empty), kind,
// recipient, sender, workspace_id; then "state IN (…)" for a non-empty `states`; then
// "created_at >= since".
Filter filter_sql(const InboxQuery& query, const std::vector<InboxState>& states);
// A listing's statement: the standard columns of the events the filter matches, newest first,
// then `tail` (a LIMIT clause, or nothing).
std::string listing_sql(const Filter& filter, std::string_view tail);
// The statement counting the events the filter matches: a sum over the kept counts of the
// groups it matches (`inbox_event_counts`, whose columns the equality tests name), or, when it
// bounds the creation time, which those counts do not hold, a count over the events.
std::string count_sql(const Filter& filter);

// The ledger-entry callback of a post: given the stored event and whether this post created it,
// the row to append in the post's transaction, or none for no row.
using LedgerEntry = std::function<std::optional<NewDelivery>(const InboxEvent& event, bool created)>;

// The ledger-entry callback of a settlement: given the settled event and its ledger history, the
// rows to append in the settlement's transaction.
using SettlementEntries =
    std::function<std::vector<NewDelivery>(const InboxEvent& settled, const std::vector<rurodi_inbox::inbox::Delivery>& history)>;

// A post's answer: the stored event, and false when a post with the same dedupe key in the same
// workspace stored it earlier.
struct Posted {
  InboxEvent event;
  bool created = false;
};

// Why a post failed: a thread that has used up its budget (its budget readable), or any other
// failure of the store.
class PostError {
 public:
  PostError(rurodi_db::Error error) : error_(std::move(error)) {}
  PostError(ThreadBudgetExhausted exhausted) : error_(std::move(exhausted)) {}

  // The refusal when the thread's budget is spent, else nullptr.
  const ThreadBudgetExhausted* exhausted() const noexcept { return std::get_if<ThreadBudgetExhausted>(&error_); }
  // The store's error when it is one, else nullptr.
  const rurodi_db::Error* store_error() const noexcept { return std::get_if<rurodi_db::Error>(&error_); }
  // The display text of either.
  std::string to_string() const;

 private:
  std::variant<rurodi_db::Error, ThreadBudgetExhausted> error_;
};

// The operations of the inbox event store. Each takes its own connection for its own work and
// gives it back before it returns; writes that follow a read run in one BEGIN IMMEDIATE
// transaction. Absent events are not errors: the operations answer none (or false).
class InboxStore {
 public:
  explicit InboxStore(rurodi_db::Store store);
  explicit InboxStore(SharedAccess access);

  // Stores a new pending event, or answers the event an earlier post with the same dedupe key in
  // the same workspace stored (created false). Fails with "an inbox event needs a recipient" for a
  // blank recipient, "hop budget exhausted: refusing to relay <kind>" for hops below 1, and
  // ThreadBudgetExhausted for a post into a thread that has carried its allowance; nothing is
  // written then. The ledger row `entry` gives is appended in the same transaction.
  std::expected<Posted, PostError> post_inbox_event_recorded(const NewInboxEvent& event,
                                                             const LedgerEntry& entry) const;

  // Releases expired leases first, then claims a pending or deferred event (attempts + 1) or
  // renews the claim of the same owner (attempts kept) with a lease `lease_seconds` from now, and
  // appends `delivery` alongside. None when the event is missing or not claimable by `owner`.
  rurodi_db::Result<std::optional<InboxLease>> claim_inbox_event_recorded(
      std::string_view id, std::string_view owner, std::int64_t lease_seconds, std::int64_t attempt_limit,
      const std::optional<NewDelivery>& delivery) const;

  // Extends the claim of `owner`, or claims a pending event for it, without counting an attempt.
  rurodi_db::Result<std::optional<InboxLease>> renew_inbox_lease(std::string_view id, std::string_view owner,
                                                                 std::int64_t lease_seconds) const;

  // Settles the event in a terminal state: `text` becomes the outcome (done) or the reason
  // (failed, dropped). With `expected_owner`, fails with "inbox event <id> is not held by <owner>"
  // unless that owner holds it; the check and the update are one transaction.
  rurodi_db::Result<std::optional<InboxEvent>> settle_inbox_event(
      std::string_view id, InboxState state, std::optional<std::string_view> text,
      std::optional<std::string_view> expected_owner) const;
  // The same, appending the rows `entries` gives for the settled event in the same transaction
  // (nothing is appended when the event is missing or the owner check fails).
  rurodi_db::Result<std::optional<InboxEvent>> settle_inbox_event_recorded(
      std::string_view id, InboxState state, std::optional<std::string_view> text,
      std::optional<std::string_view> expected_owner, const SettlementEntries& entries) const;

  // Defers the event until the RFC 3339 time `until` (stored in `rurodi_db::now`'s form, so that it
  // compares with stored stamps), clearing owner and lease, and appends `delivery` alongside. A
  // settled event is left as it is, without the row, and answered unchanged: its terminal state
  // tells the caller that it was not deferred (deferring it would deliver it a second time). With
  // `expected_owner`, an open event that owner does not hold fails with "inbox event <id> is not
  // held by <owner>"; the check and the update are one transaction.
  rurodi_db::Result<std::optional<InboxEvent>> defer_inbox_event_recorded(
      std::string_view id, std::string_view until, const std::optional<NewDelivery>& delivery,
      std::optional<std::string_view> expected_owner = std::nullopt) const;

  // Claims whose lease ended before now: failed with kTooManyAttempts at `attempt_limit` attempts
  // or more, else pending again. Answers how many moved.
  // A lease written through this store (or a copy) ends by the monotonic clock; any other at its
  // stored stamp.
  rurodi_db::Result<std::uint64_t> release_expired_leases(std::int64_t attempt_limit) const;

  // Deferred events whose time has come become pending; answers how many.
  rurodi_db::Result<std::uint64_t> promote_due_deferrals() const;

  // Sets one top-level payload field (a plain identifier: ASCII letters, digits and "_") to
  // `value`; a payload that is not an object becomes one. Answers whether a row changed.
  rurodi_db::Result<bool> set_inbox_payload_field(std::string_view id, std::string_view field,
                                                  const orvex_json::Value& value) const;

  // Events matching the query, newest first; at most 1000 when the query has a limit, every match
  // when it has none.
  rurodi_db::Result<std::vector<InboxEvent>> list_inbox_events(const InboxQuery& query) const;

  // One page of the matches (at most 1000, from `offset`) and the count of all of them.
  rurodi_db::Result<InboxPage> list_inbox_page(const InboxQuery& query, const std::vector<InboxState>& states,
                                               std::uint32_t offset) const;

  // The time of each sender's latest event; senders without events are absent.
  rurodi_db::Result<std::map<std::string, std::string>> last_activity(const std::vector<std::string>& senders) const;

  // Deletes settled events last updated more than `days` ago and, per workspace, the settled ones
  // beyond the `keep` most recently updated, then the thread extensions and ledger rows left
  // without events. Pending, claimed and deferred events are never pruned. Answers how many events
  // were deleted.
  rurodi_db::Result<std::uint64_t> prune_inbox(std::int64_t days, std::uint64_t keep) const;

  // Whether the event is claimed under a lease that has not ended yet (judged as
  // `release_expired_leases` judges it); false for an event claimed without a lease end.
  bool lease_runs(const InboxEvent& event) const;

  const StoreAccess& access() const noexcept { return *access_; }

  class Leases;

 private:
  SharedAccess access_;
  std::shared_ptr<Leases> leases_;  // the leases written through this store and its copies
};

}  // namespace rurodi_inbox::store::inbox
