#include "libs/execution/rurodi-inbox/inbox.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <compare>
#include <limits>
#include <mutex>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace rurodi_inbox::inbox {

namespace {

constexpr std::array<std::string_view, 6> kStateWords{"pending", "claimed", "done", "failed", "deferred", "dropped"};

}  // namespace

std::optional<InboxState> InboxState::parse(std::string_view word) noexcept {
  for (std::size_t i = 0; i < kStateWords.size(); ++i) {
    if (kStateWords[i] == word) return InboxState(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::string_view InboxState::word() const noexcept { return kStateWords[value]; }

}  // namespace rurodi_inbox::inbox

bool orvex_json::Codec<rurodi_inbox::inbox::InboxState>::decode(Value&& v, rurodi_inbox::inbox::InboxState& out,
                                                                 Failure& f) {
  if (!v.is_string()) return fail_type(f, v, expecting());
  if (auto state = rurodi_inbox::inbox::InboxState::parse(v.as_string())) {
    out = *state;
    return true;
  }
  static const std::vector<std::string_view> all(rurodi_inbox::inbox::kStateWords.begin(),
                                                 rurodi_inbox::inbox::kStateWords.end());
  return f.at(v, Anchor::End, detail::unknown_variant_message(v.as_string(), all));
}

namespace rurodi_inbox::store::inbox {

namespace {

using orvex_sqlite::CachedStatement;
using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
using rurodi_db::Error;
using rurodi_db::lift;
using rurodi_db::Result;
using rurodi_inbox::store::deliveries::insert_delivery_alongside;

const std::string kSelectEvents = "SELECT " + std::string(kEventColumns) + " FROM inbox_events";
const std::string kSelectById = kSelectEvents + " WHERE id=?1";
const std::string kSelectByDedupe = kSelectEvents + " WHERE dedupe_key=?1 AND workspace_id=?2";
const std::string kInsertEvent = "INSERT INTO inbox_events (" + std::string(kEventColumns) +
                                 ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,'pending',NULL,NULL,0,?9,NULL,NULL,?10,?11,?12,"
                                 "?13,?14,?14,?15,?16)";

constexpr std::string_view kClaim =
    "UPDATE inbox_events SET state='claimed', owner=?2, lease_expires_at=?3, attempts=?4, updated_at=?5 WHERE id=?1";
constexpr std::string_view kRenew =
    "UPDATE inbox_events SET state='claimed', owner=?2, lease_expires_at=?3, updated_at=?4 WHERE id=?1";
constexpr std::string_view kSettle =
    "UPDATE inbox_events SET state=?2, outcome=?3, reason=?4, owner=NULL, lease_expires_at=NULL, updated_at=?5 "
    "WHERE id=?1";
constexpr std::string_view kDefer =
    "UPDATE inbox_events SET state='deferred', available_at=?2, owner=NULL, lease_expires_at=NULL, updated_at=?3 "
    "WHERE id=?1 AND state NOT IN ('done', 'failed', 'dropped')";
constexpr std::string_view kClaimedLeases =
    "SELECT id, lease_expires_at FROM inbox_events WHERE state='claimed' AND lease_expires_at IS NOT NULL";
// One lapsed claim, only while it still holds the lease that was judged ended.
const std::string kReleaseLapsed =
    "UPDATE inbox_events SET state=CASE WHEN attempts >= ?3 THEN 'failed' ELSE 'pending' END, "
    "reason=CASE WHEN attempts >= ?3 THEN '" +
    std::string(kTooManyAttempts) +
    "' ELSE reason END, owner=NULL, lease_expires_at=NULL, updated_at=?4 "
    "WHERE id=?1 AND state='claimed' AND lease_expires_at=?2";
constexpr std::string_view kAnyDue =
    "SELECT EXISTS(SELECT 1 FROM inbox_events WHERE state='deferred' AND available_at <= ?1)";
constexpr std::string_view kPromote =
    "UPDATE inbox_events SET state='pending', updated_at=?1 WHERE state='deferred' AND available_at <= ?1";
constexpr std::string_view kSetPayloadField =
    "UPDATE inbox_events SET payload_json=json_set(CASE WHEN json_valid(payload_json) AND "
    "json_type(payload_json)='object' THEN payload_json ELSE '{}' END, ?2, json(?3)) WHERE id=?1";
constexpr std::string_view kOrderNewestFirst = " ORDER BY created_at DESC, id DESC";

// The most events a listing with a limit answers.
constexpr std::uint32_t kListCap = 1000;
// Senders bound per statement of `last_activity`, well below SQLite's parameter limit.
constexpr std::size_t kSendersPerStatement = 500;

// The instants a stored time stamp can name: RFC 3339 writes four-digit years.
constexpr std::int64_t kFirstSecond = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z

orvex_sqlite::Result<InboxEvent> read_event(const Statement& row) {
  InboxEvent event;
  orvex_sqlite::Result<void> all;
  int column = 0;
  auto read = [&](auto& out) {
    if (all) all = rurodi_db::detail::read_column(row, column, out);
    ++column;
  };
  std::string payload;
  std::string state;
  std::int64_t wake = 0;
  std::optional<std::int64_t> expect_reply;
  read(event.id);
  read(event.kind);
  read(event.workspace_id);
  read(event.sender);
  read(event.recipient);
  read(event.subject);
  read(event.body);
  read(payload);
  read(state);
  read(event.owner);
  read(event.lease_expires_at);
  read(event.attempts);
  read(event.available_at);
  read(event.outcome);
  read(event.reason);
  read(event.dedupe_key);
  read(event.reply_to);
  read(event.hops);
  read(wake);
  read(event.created_at);
  read(event.updated_at);
  read(expect_reply);
  read(event.thread_root);
  if (!all) return std::unexpected(std::move(all.error()));
  auto parsed = orvex_json::read(payload);
  event.payload = parsed ? std::move(*parsed) : orvex_json::Value();
  event.state = InboxState::parse(state).value_or(InboxState::Failed);
  event.wake = wake != 0;
  if (expect_reply) event.expect_reply = *expect_reply != 0;
  return event;
}

// Binds the texts to ?1, ?2, … of a statement that is then stepped by hand.
orvex_sqlite::Result<void> bind_texts(Statement& stmt, std::span<const std::string> values) {
  stmt.reset();
  stmt.clear_bindings();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = stmt.bind(static_cast<int>(i + 1), values[i]); !bound) return bound;
  }
  return {};
}

// Runs a cached statement with text parameters and hands each row to `each`
// (const Statement& → orvex_sqlite::Result<void>).
template <class Each>
Result<void> for_each_row(Connection& conn, std::string_view sql, std::span<const std::string> values, Each&& each) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(Error::from(std::move(stmt.error())));
  if (auto bound = bind_texts(**stmt, values); !bound) return std::unexpected(Error::from(std::move(bound.error())));
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(Error::from(std::move(row.error())));
    if (!*row) return {};
    if (auto done = each(static_cast<const Statement&>(**stmt)); !done) {
      return std::unexpected(Error::from(std::move(done.error())));
    }
  }
}

Result<std::vector<InboxEvent>> select_events(Connection& conn, std::string_view sql,
                                              std::span<const std::string> values) {
  std::vector<InboxEvent> events;
  auto walked = for_each_row(conn, sql, values, [&](const Statement& row) -> orvex_sqlite::Result<void> {
    auto event = read_event(row);
    if (!event) return std::unexpected(std::move(event.error()));
    events.push_back(std::move(*event));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return events;
}

// The answer of a cached SELECT EXISTS(…).
template <class... Args>
Result<bool> exists(Connection& conn, std::string_view sql, const Args&... args) {
  return lift(conn.row_cached(sql, [](const Statement& row) { return row.get<bool>(0); }, args...));
}

// The time stamp `seconds` away from `now` (a `rurodi_db::now` text), in the same form; none when
// that instant lies outside the years a stamp can name.
std::optional<std::string> shifted(const std::string& now, std::int64_t seconds) {
  auto base = orvex_clock::parse_rfc3339(now);
  if (!base) return std::nullopt;
  const std::int64_t at = base->utc.time_since_epoch().count();
  if (seconds > 0 ? seconds > kLastSecond - at : seconds < kFirstSecond - at) return std::nullopt;
  return orvex_clock::utc_fraction_text(std::chrono::sys_seconds(std::chrono::seconds(at + seconds)), base->nanos,
                                        "+00:00");
}

Error lease_out_of_range(std::int64_t seconds) {
  return Error::text(fmt::format("lease length of {} seconds is out of range", seconds));
}

}  // namespace

// The leases written through one store and its copies, by event: the stamp stored and the
// monotonic instant the lease ends. A stored lease whose stamp is the one written here ends by
// that instant; any other (written by an earlier run, another program or by hand) at its stamp.
class InboxStore::Leases {
 public:
  void wrote(std::string_view id, const std::string& expires_at, std::optional<orvex_clock::SteadyTime> ends) {
    const std::lock_guard lock(mu_);
    if (ends) {
      written_.insert_or_assign(std::string(id), Written{expires_at, *ends});
    } else {
      written_.erase(std::string(id));
    }
  }

  // How now stands against the end of the stored lease: less while it runs, equivalent at its
  // end, greater once it has ended; unordered for a stamp that does not read.
  std::partial_ordering now_against_end(std::string_view id, std::string_view expires_at, const std::string& now,
                                        orvex_clock::SteadyTime steady) const {
    {
      const std::lock_guard lock(mu_);
      auto found = written_.find(std::string(id));
      if (found != written_.end() && found->second.expires_at == expires_at) return steady <=> found->second.ends;
    }
    const auto end = orvex_clock::parse_rfc3339(expires_at);
    const auto at = orvex_clock::parse_rfc3339(now);
    if (!end || !at) return std::partial_ordering::unordered;
    return std::pair(at->utc, at->nanos) <=> std::pair(end->utc, end->nanos);
  }

  // Forgets every lease but those of `held` (the events claimed now), so that the table holds no
  // more than the claims that are open.
  void keep_only(const std::vector<std::string>& held) {
    const std::lock_guard lock(mu_);
    std::erase_if(written_, [&](const auto& entry) { return std::ranges::find(held, entry.first) == held.end(); });
  }

 private:
  struct Written {
    std::string expires_at;
    orvex_clock::SteadyTime ends;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Written> written_;
};

InboxStore::InboxStore(rurodi_db::Store store)
    : access_(access_of(std::move(store))), leases_(std::make_shared<Leases>()) {}
InboxStore::InboxStore(SharedAccess access) : access_(std::move(access)), leases_(std::make_shared<Leases>()) {}

namespace {

// The monotonic instant `seconds` from `steady`, or none when the clock cannot name it (such a
// lease is left to its stamp).
std::optional<orvex_clock::SteadyTime> steady_end(orvex_clock::SteadyTime steady, std::int64_t seconds) {
  const auto room = orvex_clock::SteadyTime::max() - steady;
  if (seconds > room / std::chrono::seconds(1)) return std::nullopt;
  return steady + std::chrono::seconds(seconds);
}

// Stores a lease of `seconds` from now on the event, with the new attempt count for a claim and
// the count left as it is for a renewal, and notes when it ends by the monotonic clock. A lease
// whose end a stamp cannot name is refused.
Result<std::optional<InboxLease>> write_lease(Connection& conn, InboxStore::Leases& leases, bool claim,
                                              std::string_view id, std::string_view owner, std::int64_t seconds,
                                              std::int64_t attempts) {
  const orvex_clock::SteadyTime steady = rurodi_db::steady_now();
  const std::string now = rurodi_db::now();
  std::optional<std::string> end = seconds < 0 ? std::nullopt : shifted(now, seconds);
  if (!end) return std::unexpected(lease_out_of_range(seconds));
  auto written = claim ? conn.exec_cached(kClaim, id, owner, *end, attempts, now)
                       : conn.exec_cached(kRenew, id, owner, *end, now);
  if (!written) return std::unexpected(Error::from(std::move(written.error())));
  // Noted before the commit: should the transaction not commit, the stored stamp stays the
  // earlier one, which this note does not match.
  leases.wrote(id, *end, steady_end(steady, seconds));
  return InboxLease{std::string(id), std::string(owner), std::move(*end), attempts};
}

bool is_plain_identifier(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::uint64_t changed(std::int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

}  // namespace

Result<InboxEvent> row_to_event(const Statement& row) { return lift(read_event(row)); }

Result<std::optional<InboxEvent>> event_by_id(Connection& conn, std::string_view id) {
  auto event = conn.row_cached(kSelectById, read_event, id);
  if (!event) {
    if (event.error().is_no_row()) return std::nullopt;
    return std::unexpected(Error::from(std::move(event.error())));
  }
  return std::move(*event);
}

std::optional<orvex_clock::Rfc3339> parse_time(std::string_view text) { return orvex_clock::parse_rfc3339(text); }

Filter filter_sql(const InboxQuery& query, const std::vector<InboxState>& states) {
  Filter filter;
  auto equal = [&filter](std::string_view column, std::string_view value) {
    filter.values.emplace_back(value);
    filter.condition += fmt::format(" AND {}=?{}", column, filter.values.size());
  };
  if (query.state && states.empty()) equal("state", query.state->word());
  if (query.kind) equal("kind", *query.kind);
  if (query.recipient) equal("recipient", *query.recipient);
  if (query.sender) equal("sender", *query.sender);
  if (query.workspace_id) equal("workspace_id", *query.workspace_id);
  if (!states.empty()) {
    std::string placeholders;
    for (const InboxState state : states) {
      filter.values.emplace_back(state.word());
      if (!placeholders.empty()) placeholders += ',';
      placeholders += fmt::format("?{}", filter.values.size());
    }
    filter.condition += " AND state IN (" + placeholders + ")";
  }
  if (query.since) {
    filter.values.push_back(*query.since);
    filter.condition += fmt::format(" AND created_at >= ?{}", filter.values.size());
    filter.since = true;
  }
  return filter;
}

std::string PostError::to_string() const {
  if (const auto* refusal = exhausted()) return refusal->to_string();
  return std::get<rurodi_db::Error>(error_).message;
}

std::expected<Posted, PostError> InboxStore::post_inbox_event_recorded(const NewInboxEvent& event,
                                                                       const LedgerEntry& entry) const {
  using Answer = std::expected<Posted, PostError>;
  if (orvex_text::trim(event.recipient).empty()) return std::unexpected(Error::text("an inbox event needs a recipient"));
  if (event.hops && *event.hops < 1) {
    return std::unexpected(Error::text("hop budget exhausted: refusing to relay " + event.kind));
  }
  auto ledger_row = [&entry](const InboxEvent& stored, bool created) -> std::optional<NewDelivery> {
    if (!entry) return std::nullopt;
    return entry(stored, created);
  };
  return in_transaction(*access_, [&](Connection& conn) -> Answer {
    if (event.dedupe_key) {
      auto found = conn.row_cached(kSelectByDedupe, read_event, *event.dedupe_key, event.workspace_id);
      if (found) {
        // Nothing else is written for a repeat, so committing with no ledger row writes nothing.
        insert_delivery_alongside(conn, ledger_row(*found, false));
        return Posted{std::move(*found), false};
      }
      if (!found.error().is_no_row()) return std::unexpected(Error::from(std::move(found.error())));
    }
    auto joined = rurodi_inbox::store::inbox_threads::joined_thread(conn, event.reply_to, event.thread_hint);
    if (!joined) return std::unexpected(std::move(joined.error()));
    if (*joined) {
      auto budget = rurodi_inbox::store::inbox_threads::budget_of(conn, **joined);
      if (!budget) return std::unexpected(std::move(budget.error()));
      if (budget->exhausted()) return std::unexpected(ThreadBudgetExhausted{std::move(*budget)});
    }
    const std::string id = orvex_hash::Uuid::new_v4().to_string();
    const std::string root = joined->value_or(id);
    const std::string now = rurodi_db::now();
    const std::string payload = orvex_json::to_string(event.payload);
    std::optional<std::int64_t> expect_reply;
    if (event.expect_reply) expect_reply = *event.expect_reply ? 1 : 0;
    auto inserted = conn.exec_cached(kInsertEvent, id, event.kind, event.workspace_id, event.sender, event.recipient,
                                     event.subject, event.body, payload, now, event.dedupe_key, event.reply_to,
                                     event.hops.value_or(8), std::int64_t{event.wake ? 1 : 0}, now, expect_reply, root);
    if (!inserted) return std::unexpected(Error::from(std::move(inserted.error())));
    auto stored = event_by_id(conn, id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(Error::text("inbox event " + id + " vanished after its insert"));
    insert_delivery_alongside(conn, ledger_row(**stored, true));
    return Posted{std::move(**stored), true};
  });
}

Result<std::optional<InboxLease>> InboxStore::claim_inbox_event_recorded(
    std::string_view id, std::string_view owner, std::int64_t lease_seconds, std::int64_t attempt_limit,
    const std::optional<NewDelivery>& delivery) const {
  if (lease_seconds < 0) return std::unexpected(lease_out_of_range(lease_seconds));
  if (auto released = release_expired_leases(attempt_limit); !released) {
    return std::unexpected(std::move(released.error()));
  }
  return in_transaction(*access_, [&](Connection& conn) -> Result<std::optional<InboxLease>> {
    auto event = event_by_id(conn, id);
    if (!event) return std::unexpected(std::move(event.error()));
    if (!*event) return std::nullopt;
    const InboxEvent& current = **event;
    std::int64_t attempts = current.attempts;
    if (current.state == InboxState::Pending || current.state == InboxState::Deferred) {
      attempts += 1;
    } else if (current.state != InboxState::Claimed || current.owner != owner) {
      return std::nullopt;
    }
    auto lease = write_lease(conn, *leases_, true, id, owner, lease_seconds, attempts);
    if (lease) insert_delivery_alongside(conn, delivery);
    return lease;
  });
}

Result<std::optional<InboxLease>> InboxStore::renew_inbox_lease(std::string_view id, std::string_view owner,
                                                                std::int64_t lease_seconds) const {
  if (lease_seconds < 0) return std::unexpected(lease_out_of_range(lease_seconds));
  return in_transaction(*access_, [&](Connection& conn) -> Result<std::optional<InboxLease>> {
    auto event = event_by_id(conn, id);
    if (!event) return std::unexpected(std::move(event.error()));
    if (!*event) return std::nullopt;
    const InboxEvent& current = **event;
    const bool held = current.state == InboxState::Claimed && current.owner == owner;
    if (current.state != InboxState::Pending && !held) return std::nullopt;
    return write_lease(conn, *leases_, false, id, owner, lease_seconds, current.attempts);
  });
}

Result<std::optional<InboxEvent>> InboxStore::settle_inbox_event(std::string_view id, InboxState state,
                                                                 std::optional<std::string_view> text,
                                                                 std::optional<std::string_view> expected_owner) const {
  return settle_inbox_event_recorded(id, state, text, expected_owner, {});
}

Result<std::optional<InboxEvent>> InboxStore::settle_inbox_event_recorded(
    std::string_view id, InboxState state, std::optional<std::string_view> text,
    std::optional<std::string_view> expected_owner, const SettlementEntries& entries) const {
  if (!state.is_terminal()) return std::unexpected(Error::text(std::string(state.word()) + " is not a terminal state"));
  std::optional<std::string_view> outcome;
  std::optional<std::string_view> reason;
  (state == InboxState::Done ? outcome : reason) = text;
  // The owner test and the update share one write transaction, so no claim can slip in between.
  return in_transaction(*access_, [&](Connection& conn) -> Result<std::optional<InboxEvent>> {
    if (expected_owner) {
      auto owner = conn.row_cached(
          "SELECT owner FROM inbox_events WHERE id=?1",
          [](const Statement& row) { return row.get<std::optional<std::string>>(0); }, id);
      if (!owner) {
        if (owner.error().is_no_row()) return std::nullopt;
        return std::unexpected(Error::from(std::move(owner.error())));
      }
      if (*owner != *expected_owner) {
        return std::unexpected(
            Error::text(fmt::format("inbox event {} is not held by {}", id, *expected_owner)));
      }
    }
    auto updated = conn.exec_cached(kSettle, id, state.word(), outcome, reason, rurodi_db::now());
    if (!updated) return std::unexpected(Error::from(std::move(updated.error())));
    auto settled = event_by_id(conn, id);
    if (!settled || !*settled || !entries) return settled;
    auto history = rurodi_inbox::store::deliveries::delivery_history(conn, id);
    if (!history) return std::unexpected(std::move(history.error()));
    for (const NewDelivery& row : entries(**settled, *history)) insert_delivery_alongside(conn, row);
    return settled;
  });
}

Result<std::optional<InboxEvent>> InboxStore::defer_inbox_event_recorded(
    std::string_view id, std::string_view until, const std::optional<NewDelivery>& delivery,
    std::optional<std::string_view> expected_owner) const {
  auto time = parse_time(until);
  if (!time) return std::unexpected(Error::text("defer needs an RFC3339 timestamp, got " + orvex_json::quoted(until)));
  const std::int64_t second = time->utc.time_since_epoch().count();
  if (second < kFirstSecond || second > kLastSecond) {
    return std::unexpected(
        Error::text("defer time " + orvex_json::quoted(until) + " lies outside the years 0000 to 9999 in UTC"));
  }
  // Stored in the form of every other stamp, so that the text comparisons of promotion hold
  // whatever offset or fraction the caller wrote.
  const std::string available_at = orvex_clock::utc_fraction_text(time->utc, time->nanos, "+00:00");
  return in_transaction(*access_, [&](Connection& conn) -> Result<std::optional<InboxEvent>> {
    if (expected_owner) {
      auto current = event_by_id(conn, id);
      if (!current) return std::unexpected(std::move(current.error()));
      if (*current && !(*current)->state.is_terminal() && (*current)->owner != *expected_owner) {
        return std::unexpected(Error::text(fmt::format("inbox event {} is not held by {}", id, *expected_owner)));
      }
    }
    auto updated = conn.exec_cached(kDefer, id, available_at, rurodi_db::now());
    if (!updated) return std::unexpected(Error::from(std::move(updated.error())));
    if (*updated > 0) insert_delivery_alongside(conn, delivery);
    return event_by_id(conn, id);
  });
}

Result<std::uint64_t> InboxStore::release_expired_leases(std::int64_t attempt_limit) const {
  const orvex_clock::SteadyTime steady = rurodi_db::steady_now();
  const std::string now = rurodi_db::now();
  struct Held {
    std::string id;
    std::string expires_at;
  };
  // A read first: the sweep runs on every claim, and most find nothing to do.
  auto held = on_connection(*access_, [&](Connection& conn) -> Result<std::vector<Held>> {
    std::vector<Held> leases;
    auto walked = for_each_row(conn, kClaimedLeases, {}, [&](const Statement& row) -> orvex_sqlite::Result<void> {
      auto id = row.get<std::string>(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto expires_at = row.get<std::string>(1);
      if (!expires_at) return std::unexpected(std::move(expires_at.error()));
      leases.push_back(Held{std::move(*id), std::move(*expires_at)});
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return leases;
  });
  if (!held) return std::unexpected(std::move(held.error()));
  std::vector<std::string> open;
  std::vector<Held> lapsed;
  for (Held& lease : *held) {
    open.push_back(lease.id);
    // A stamp that does not read keeps the text comparison stored stamps always had.
    const std::partial_ordering against = leases_->now_against_end(lease.id, lease.expires_at, now, steady);
    const bool ended = against == std::partial_ordering::unordered ? lease.expires_at < now
                                                                   : against == std::partial_ordering::greater;
    if (ended) lapsed.push_back(std::move(lease));
  }
  leases_->keep_only(open);
  if (lapsed.empty()) return 0;
  return in_transaction(*access_, [&](Connection& conn) -> Result<std::uint64_t> {
    std::uint64_t moved = 0;
    for (const Held& lease : lapsed) {
      auto released = conn.exec_cached(kReleaseLapsed, lease.id, lease.expires_at, attempt_limit, now);
      if (!released) return std::unexpected(Error::from(std::move(released.error())));
      moved += changed(*released);
    }
    return moved;
  });
}

bool InboxStore::lease_runs(const InboxEvent& event) const {
  if (event.state != InboxState::Claimed || !event.lease_expires_at) return false;
  const std::partial_ordering against =
      leases_->now_against_end(event.id, *event.lease_expires_at, rurodi_db::now(), rurodi_db::steady_now());
  // A stamp that does not read names no end: the lease is taken as running.
  return against == std::partial_ordering::unordered || against == std::partial_ordering::less;
}

Result<std::uint64_t> InboxStore::promote_due_deferrals() const {
  const std::string now = rurodi_db::now();
  return on_connection(*access_, [&](Connection& conn) -> Result<std::uint64_t> {
    auto any = exists(conn, kAnyDue, now);
    if (!any) return std::unexpected(std::move(any.error()));
    if (!*any) return 0;
    auto promoted = conn.exec_cached(kPromote, now);
    if (!promoted) return std::unexpected(Error::from(std::move(promoted.error())));
    return changed(*promoted);
  });
}

Result<bool> InboxStore::set_inbox_payload_field(std::string_view id, std::string_view field,
                                                 const orvex_json::Value& value) const {
  if (!is_plain_identifier(field)) {
    return std::unexpected(Error::text("payload field " + orvex_json::quoted(field) + " is not a plain identifier"));
  }
  const std::string path = "$." + std::string(field);
  const std::string text = orvex_json::to_string(value);
  return on_connection(*access_, [&](Connection& conn) -> Result<bool> {
    auto updated = conn.exec_cached(kSetPayloadField, id, path, text);
    if (!updated) return std::unexpected(Error::from(std::move(updated.error())));
    return *updated > 0;
  });
}

std::string listing_sql(const Filter& filter, std::string_view tail) {
  return kSelectEvents + " WHERE 1=1" + filter.condition + std::string(kOrderNewestFirst) + std::string(tail);
}

std::string count_sql(const Filter& filter) {
  if (filter.since) return "SELECT COUNT(*) FROM inbox_events WHERE 1=1" + filter.condition;
  return "SELECT COALESCE(SUM(n), 0) FROM inbox_event_counts WHERE 1=1" + filter.condition;
}

Result<std::vector<InboxEvent>> InboxStore::list_inbox_events(const InboxQuery& query) const {
  const Filter filter = filter_sql(query, {});
  const std::string sql =
      listing_sql(filter, query.limit ? fmt::format(" LIMIT {}", std::min(*query.limit, kListCap)) : std::string());
  return on_connection(*access_, [&](Connection& conn) { return select_events(conn, sql, filter.values); });
}

Result<InboxPage> InboxStore::list_inbox_page(const InboxQuery& query, const std::vector<InboxState>& states,
                                              std::uint32_t offset) const {
  const Filter filter = filter_sql(query, states);
  const std::string counting = count_sql(filter);
  const std::int64_t limit = query.limit ? std::int64_t{std::min(*query.limit, kListCap)} : -1;
  const std::string list_sql = listing_sql(filter, fmt::format(" LIMIT {} OFFSET {}", limit, offset));
  return on_connection(*access_, [&](Connection& conn) -> Result<InboxPage> {
    InboxPage page;
    auto counted = for_each_row(conn, counting, filter.values, [&](const Statement& row) -> orvex_sqlite::Result<void> {
      auto total = row.get<std::int64_t>(0);
      if (!total) return std::unexpected(std::move(total.error()));
      page.total = changed(*total);
      return {};
    });
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto events = select_events(conn, list_sql, filter.values);
    if (!events) return std::unexpected(std::move(events.error()));
    page.events = std::move(*events);
    return page;
  });
}

Result<std::map<std::string, std::string>> InboxStore::last_activity(const std::vector<std::string>& senders) const {
  std::map<std::string, std::string> latest;
  if (senders.empty()) return latest;
  auto walked = on_connection(*access_, [&](Connection& conn) -> Result<void> {
    for (std::size_t start = 0; start < senders.size(); start += kSendersPerStatement) {
      const std::span<const std::string> chunk =
          std::span(senders).subspan(start, std::min(kSendersPerStatement, senders.size() - start));
      // One look per sender at the end of its part of the sender index: a grouped MAX over
      // "sender IN (…)" would read every event of every sender asked about.
      std::string sql = "WITH asked(sender) AS (VALUES ";
      for (std::size_t i = 0; i < chunk.size(); ++i) sql += i == 0 ? "(?)" : ",(?)";
      sql += ") SELECT sender, (SELECT MAX(created_at) FROM inbox_events e WHERE e.sender = asked.sender) FROM asked";
      auto read = for_each_row(conn, sql, chunk, [&](const Statement& row) -> orvex_sqlite::Result<void> {
        if (row.is_null(1)) return {};  // a sender with no event
        auto sender = row.get<std::string>(0);
        if (!sender) return std::unexpected(std::move(sender.error()));
        auto at = row.get<std::string>(1);
        if (!at) return std::unexpected(std::move(at.error()));
        latest.insert_or_assign(std::move(*sender), std::move(*at));
        return {};
      });
      if (!read) return read;
    }
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return latest;
}

Result<std::uint64_t> InboxStore::prune_inbox(std::int64_t days, std::uint64_t keep) const {
  constexpr std::int64_t kDay = 86400;
  std::optional<std::string> cutoff;
  if (days >= 0 && days <= (kLastSecond - kFirstSecond) / kDay) cutoff = shifted(rurodi_db::now(), -days * kDay);
  if (!cutoff) return std::unexpected(Error::text(fmt::format("prune age of {} days is out of range", days)));
  const std::int64_t kept =
      static_cast<std::int64_t>(std::min<std::uint64_t>(keep, std::numeric_limits<std::int64_t>::max()));
  auto deleted = on_connection(*access_, [&](Connection& conn) -> Result<std::uint64_t> {
    auto aged = conn.exec_cached(
        "DELETE FROM inbox_events WHERE state IN ('done','failed','dropped') AND updated_at < ?1", *cutoff);
    if (!aged) return std::unexpected(Error::from(std::move(aged.error())));
    std::uint64_t total = changed(*aged);
    auto workspaces = rurodi_db::select_once<std::string>(conn, "SELECT DISTINCT workspace_id FROM inbox_events");
    if (!workspaces) return std::unexpected(std::move(workspaces.error()));
    for (const auto& [workspace] : *workspaces) {
      auto beyond = conn.exec_cached(
          "DELETE FROM inbox_events WHERE id IN (SELECT id FROM inbox_events WHERE workspace_id=?1 AND state IN "
          "('done','failed','dropped') ORDER BY updated_at DESC LIMIT -1 OFFSET ?2)",
          workspace, kept);
      if (!beyond) return std::unexpected(Error::from(std::move(beyond.error())));
      total += changed(*beyond);
    }
    auto extensions = rurodi_inbox::store::inbox_threads::prune_thread_extensions(conn);
    if (!extensions) return std::unexpected(std::move(extensions.error()));
    return total;
  });
  if (!deleted) return deleted;
  auto ledger = on_connection(*access_, [](Connection& conn) {
    return rurodi_inbox::store::deliveries::prune_deliveries(conn);
  });
  if (!ledger) return std::unexpected(std::move(ledger.error()));
  return deleted;
}

}  // namespace rurodi_inbox::store::inbox
