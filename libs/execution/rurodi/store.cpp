#include "libs/execution/rurodi/store.h"

#include <string>
#include <utility>

#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-inbox/schema.h"
#include "libs/execution/rurodi-ledger/schema.h"
#include "libs/execution/rurodi-model/diagnostics.h"
#include "libs/execution/rurodi-task-store/schema.h"
#include "libs/platform/json/utf8.h"

namespace rurodi::store {
namespace {

using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
namespace deliveries = rurodi_inbox::store::deliveries;
namespace threads = rurodi_inbox::store::inbox_threads;

// An absent workspace binds as the empty text, which the statements read as "any workspace".
std::string_view any_when_absent(std::optional<std::string_view> workspace_id) {
  return workspace_id.value_or(std::string_view{});
}

constexpr std::string_view kReaddress =
    "UPDATE inbox_events SET recipient=?2, updated_at=?3 WHERE recipient=?1 AND state IN ('pending','deferred')";

// Read from the counts the inbox schema keeps per group of events, not from the events.
constexpr std::string_view kSummary =
    "SELECT state, kind, SUM(n), MAX(wake) FROM inbox_event_counts WHERE recipient=?1 AND (?2='' OR workspace_id=?2) "
    "AND n > 0 GROUP BY state, kind";

constexpr std::string_view kMailboxAddresses =
    "SELECT e.recipient, COUNT(*), SUM(CASE WHEN e.state IN ('pending','claimed','deferred') THEN 1 ELSE 0 END) "
    "FROM inbox_events e WHERE e.kind='message' AND (?1='' OR e.workspace_id=?1) GROUP BY e.recipient "
    "ORDER BY 3 DESC, 2 DESC, 1 ASC";

constexpr std::string_view kThreadSenders =
    "SELECT sender, COUNT(*) AS sent FROM inbox_events WHERE thread_root=?1 OR id=?1 GROUP BY sender "
    "ORDER BY sent DESC, sender LIMIT ?2";

// Counted hand-overs only, by the ledger's own counting rule.
const std::string& delivered_more_than_once_sql() {
  static const std::string sql =
      "SELECT d.event_id FROM inbox_deliveries d JOIN inbox_events e ON e.id = d.event_id WHERE " +
      std::string(deliveries::counted_delivery_condition()) +
      " AND (?1='' OR e.workspace_id=?1) GROUP BY d.event_id HAVING COUNT(*) > 1 ORDER BY MAX(d.seq) DESC";
  return sql;
}

}  // namespace

Store::Store(rurodi_db::Store db)
    : db_(std::move(db)),
      access_(rurodi_inbox::access_of(db_)),
      inbox_(access_),
      deliveries_(access_),
      threads_(access_),
      jobs_(db_),
      operations_(db_) {}

Result<Store> Store::open(const std::filesystem::path& path) {
  auto db = rurodi_db::Store::open_with(path.string(), {&rurodi_task_store::store::schema::tasks(),
                                                        &rurodi_inbox::schema::inbox(),
                                                        &rurodi_ledger::schema::ledger()});
  if (!db) return std::unexpected(std::move(db.error()));
  rurodi_model::diagnostics::diagnostic_event(
      "info", "store.opened", orvex_json::Object{{"database", orvex_json::lossy_utf8(path.string())}});
  return Store(std::move(*db));
}

Result<std::optional<inbox::InboxEvent>> Store::inbox_event(std::string_view id) const {
  return rurodi_db::on_connection(db_,
                                  [&](Connection& conn) { return rurodi_inbox::store::inbox::event_by_id(conn, id); });
}

Result<std::uint64_t> Store::readdress_inbox_events(std::string_view from, std::string_view to) const {
  return rurodi_db::on_connection(db_, [&](Connection& conn) -> Result<std::uint64_t> {
    auto moved = rurodi_db::lift(conn.exec_cached(kReaddress, from, to, rurodi_db::now()));
    if (!moved) return std::unexpected(std::move(moved.error()));
    return static_cast<std::uint64_t>(*moved);
  });
}

Result<inbox::InboxSummary> Store::inbox_summary(std::string_view recipient,
                                                 std::optional<std::string_view> workspace_id) const {
  struct Group {
    std::string state;
    std::string kind;
    std::uint64_t count = 0;
    bool wake = false;
  };
  auto groups = rurodi_db::on_connection(db_, [&](Connection& conn) {
    return rurodi_db::select_cached(
        conn, kSummary,
        [](const Statement& row) -> orvex_sqlite::Result<Group> {
          Group group;
          std::int64_t wake = 0;
          if (auto read = rurodi_db::read_columns(row, group.state, group.kind, group.count, wake); !read) {
            return std::unexpected(std::move(read.error()));
          }
          group.wake = wake != 0;
          return group;
        },
        recipient, any_when_absent(workspace_id));
  });
  if (!groups) return std::unexpected(std::move(groups.error()));

  inbox::InboxSummary summary;
  summary.recipient = recipient;
  for (Group& group : *groups) {
    const auto state = inbox::InboxState::parse(group.state);
    if (!state) continue;
    switch (state->value) {
      case inbox::InboxState::Pending:
        summary.pending += group.count;
        summary.kinds[std::move(group.kind)] += group.count;
        summary.wants_wake = summary.wants_wake || group.wake;
        break;
      case inbox::InboxState::Claimed:
        summary.claimed += group.count;
        break;
      case inbox::InboxState::Deferred:
        summary.deferred += group.count;
        break;
      default:
        break;
    }
  }
  return summary;
}

Result<std::vector<inbox::Delivery>> Store::delivery_history(std::string_view event_id) const {
  return rurodi_db::on_connection(db_, [&](Connection& conn) { return deliveries::delivery_history(conn, event_id); });
}

Result<std::vector<MailboxAddress>> Store::mailbox_addresses(std::optional<std::string_view> workspace_id) const {
  return rurodi_db::on_connection(db_, [&](Connection& conn) {
    return rurodi_db::select_cached(
        conn, kMailboxAddresses,
        [](const Statement& row) -> orvex_sqlite::Result<MailboxAddress> {
          MailboxAddress address;
          if (auto read = rurodi_db::read_columns(row, address.recipient, address.messages, address.open); !read) {
            return std::unexpected(std::move(read.error()));
          }
          return address;
        },
        any_when_absent(workspace_id));
  });
}

Result<std::vector<std::string>> Store::events_delivered_more_than_once(
    std::optional<std::string_view> workspace_id) const {
  return rurodi_db::on_connection(db_, [&](Connection& conn) {
    return rurodi_db::select_cached(
        conn, delivered_more_than_once_sql(), [](const Statement& row) { return row.get<std::string>(0); },
        any_when_absent(workspace_id));
  });
}

Result<std::optional<inbox::ThreadBudget>> Store::inbox_thread_budget(std::string_view event_id) const {
  return rurodi_db::on_connection(db_, [&](Connection& conn) -> Result<std::optional<inbox::ThreadBudget>> {
    auto root = threads::thread_root_of(conn, event_id);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!*root) return std::nullopt;
    auto budget = threads::budget_of(conn, **root);
    if (!budget) return std::unexpected(std::move(budget.error()));
    return std::move(*budget);
  });
}

Result<std::vector<ThreadSender>> Store::inbox_thread_senders(std::string_view root, std::uint32_t limit) const {
  return rurodi_db::on_connection(db_, [&](Connection& conn) {
    return rurodi_db::select_cached(
        conn, kThreadSenders,
        [](const Statement& row) -> orvex_sqlite::Result<ThreadSender> {
          ThreadSender sender;
          if (auto read = rurodi_db::read_columns(row, sender.sender, sender.sent); !read) {
            return std::unexpected(std::move(read.error()));
          }
          return sender;
        },
        root, limit);
  });
}

}  // namespace rurodi::store
