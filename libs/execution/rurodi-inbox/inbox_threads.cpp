#include "libs/execution/rurodi-inbox/inbox_threads.h"

#include <string>
#include <utility>

#include "libs/execution/rurodi-db/store.h"

namespace rurodi_inbox::inbox {

std::string ThreadBudgetExhausted::to_string() const {
  return "thread budget exhausted: the thread rooted at " + budget.root + " has carried " +
         std::to_string(budget.sent) + " of its " + std::to_string(budget.allowance) + " messages";
}

std::string ThreadBudgetExhausted::debug_string() const {
  return "ThreadBudgetExhausted(" + orvex_json::to_json(budget) + ")";
}

}  // namespace rurodi_inbox::inbox

namespace rurodi_inbox::store::inbox_threads {

namespace {

using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
using rurodi_db::Error;
using rurodi_inbox::inbox::ThreadBudget;

// A single-row read whose absence is an answer, not a failure.
template <class T>
rurodi_db::Result<std::optional<T>> optional_row(orvex_sqlite::Result<T> row) {
  if (row) return std::optional<T>(std::move(*row));
  if (row.error().is_no_row()) return std::optional<T>();
  return std::unexpected(Error::from(std::move(row.error())));
}

}  // namespace

rurodi_db::Result<std::optional<std::string>> thread_root_of(Connection& conn, std::string_view event_id) {
  return optional_row(conn.row_cached(
      "SELECT COALESCE(thread_root, id) FROM inbox_events WHERE id=?1",
      [](const Statement& row) { return row.get<std::string>(0); }, event_id));
}

rurodi_db::Result<std::optional<std::string>> joined_thread(Connection& conn, const std::optional<std::string>& reply_to,
                                                            const std::optional<std::string>& hint) {
  if (reply_to) return thread_root_of(conn, *reply_to);
  if (hint) return thread_root_of(conn, *hint);
  return std::optional<std::string>();
}

rurodi_db::Result<ThreadBudget> budget_of(Connection& conn, std::string_view root) {
  ThreadBudget budget{.root = std::string(root)};
  auto sent = conn.row_cached(
      "SELECT COUNT(*) FROM inbox_events WHERE thread_root=?1 OR id=?1",
      [](const Statement& row) { return row.get<std::int64_t>(0); }, root);
  if (!sent) return std::unexpected(Error::from(std::move(sent.error())));
  budget.sent = *sent;

  auto extension = optional_row(conn.row_cached(
      "SELECT extended, grants FROM inbox_thread_extensions WHERE thread_root=?1",
      [](const Statement& row) -> orvex_sqlite::Result<std::pair<std::int64_t, std::int64_t>> {
        auto extended = row.get<std::int64_t>(0);
        if (!extended) return std::unexpected(std::move(extended.error()));
        auto grants = row.get<std::int64_t>(1);
        if (!grants) return std::unexpected(std::move(grants.error()));
        return std::pair{*extended, *grants};
      },
      root));
  if (!extension) return std::unexpected(std::move(extension.error()));
  if (*extension) std::tie(budget.extended, budget.grants) = **extension;
  budget.allowance = budget.cap + budget.extended;
  return budget;
}

rurodi_db::Result<std::int64_t> prune_thread_extensions(Connection& conn) {
  return rurodi_db::lift(conn.exec_cached(
      "DELETE FROM inbox_thread_extensions WHERE NOT EXISTS (SELECT 1 FROM inbox_events WHERE "
      "inbox_events.thread_root=inbox_thread_extensions.thread_root OR "
      "inbox_events.id=inbox_thread_extensions.thread_root)"));
}

rurodi_db::Result<ThreadBudget> InboxThreadStore::extend_inbox_thread_budget(std::string_view root,
                                                                                    std::int64_t events) const {
  if (events < 1) {
    return std::unexpected(Error::text("a thread budget extension must be positive, got " + std::to_string(events)));
  }
  return in_transaction(*access_, [&](Connection& conn) -> rurodi_db::Result<ThreadBudget> {
    auto extended = conn.exec_cached(
        "INSERT INTO inbox_thread_extensions (thread_root, extended, grants, updated_at) VALUES (?1, ?2, 1, ?3) "
        "ON CONFLICT(thread_root) DO UPDATE SET extended=extended+?2, grants=grants+1, updated_at=?3",
        root, events, rurodi_db::now());
    if (!extended) return std::unexpected(Error::from(std::move(extended.error())));
    return budget_of(conn, root);
  });
}

}  // namespace rurodi_inbox::store::inbox_threads
