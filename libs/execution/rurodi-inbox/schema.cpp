#include "libs/execution/rurodi-inbox/schema.h"

#include <string>

#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/execution/rurodi-inbox/inbox_threads.h"

namespace rurodi_inbox::schema {

namespace {

// Every statement is written so that running the text again on an existing database changes
// nothing.
constexpr std::string_view kEventsDdl = R"sql(
-- An event is not a task: a task is work the kernel runs, an event is a fact somebody has to deal
-- with. Events share the task database for its durability and claim ordering, and have their own
-- table because they are not the same thing. One row per logical event, overwritten as it moves.
CREATE TABLE IF NOT EXISTS inbox_events (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    sender TEXT NOT NULL,
    recipient TEXT NOT NULL,
    subject TEXT,
    body TEXT NOT NULL,
    payload_json TEXT NOT NULL DEFAULT '{}',
    state TEXT NOT NULL,
    owner TEXT,
    lease_expires_at TEXT,
    attempts INTEGER NOT NULL DEFAULT 0,
    available_at TEXT NOT NULL,
    outcome TEXT,
    reason TEXT,
    dedupe_key TEXT,
    reply_to TEXT,
    hops INTEGER NOT NULL DEFAULT 8,
    wake INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    expect_reply INTEGER,
    thread_root TEXT
);
-- One occurrence enqueues once, however many times a producer retries. The key is scoped to the
-- workspace like every other read of the table, so a key that means something in one project does
-- not swallow the same key raised in another.
CREATE UNIQUE INDEX IF NOT EXISTS inbox_events_dedupe_scoped ON inbox_events(workspace_id, dedupe_key)
    WHERE dedupe_key IS NOT NULL;
-- The older index held keys across every workspace.
DROP INDEX IF EXISTS inbox_events_dedupe;
CREATE INDEX IF NOT EXISTS inbox_events_waiting ON inbox_events(recipient, state, available_at);
CREATE INDEX IF NOT EXISTS inbox_events_sweep ON inbox_events(state, updated_at);
-- Every claim first looks for lapsed leases; without this index that look reads every claimed row.
CREATE INDEX IF NOT EXISTS inbox_events_lease ON inbox_events(state, lease_expires_at);
-- When an agent last said anything is asked of every agent on every inbox read; without this index
-- each such question is a full scan plus a sort of whole rows.
CREATE INDEX IF NOT EXISTS inbox_events_sender ON inbox_events(sender, created_at);
-- Every listing is newest first and is answered in index order rather than with a temporary B-tree.
CREATE INDEX IF NOT EXISTS inbox_events_created ON inbox_events(created_at, id);
-- One recipient's events in one state, newest first: its page of a listing is read in index order.
CREATE INDEX IF NOT EXISTS inbox_events_recipient_listing ON inbox_events(recipient, state, created_at, id);
-- One recipient's open work counted by state and kind, of one workspace or all: the summary and a
-- page's count are answered from the index alone.
CREATE INDEX IF NOT EXISTS inbox_events_recipient_kinds ON inbox_events(recipient, state, kind, wake, workspace_id);
)sql";

// The number of events of each combination of the columns a listing filters on by equality, kept
// by triggers in the transaction of every change, so that a listing's total is a sum over a few
// groups instead of a count over every matching event. Made, filled from the events already
// there, and armed in one transaction. The index beside it reads one workspace's page of a state
// in order.
constexpr std::string_view kEventCountsDdl = R"sql(
CREATE TABLE inbox_event_counts (
    recipient TEXT NOT NULL,
    state TEXT NOT NULL,
    kind TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    sender TEXT NOT NULL,
    wake INTEGER NOT NULL,
    n INTEGER NOT NULL,
    PRIMARY KEY (recipient, state, kind, workspace_id, sender, wake)
) WITHOUT ROWID;
INSERT INTO inbox_event_counts (recipient, state, kind, workspace_id, sender, wake, n)
    SELECT recipient, state, kind, workspace_id, sender, wake, COUNT(*) FROM inbox_events
    GROUP BY recipient, state, kind, workspace_id, sender, wake;
CREATE TRIGGER inbox_event_counts_insert AFTER INSERT ON inbox_events BEGIN
    INSERT INTO inbox_event_counts (recipient, state, kind, workspace_id, sender, wake, n)
        VALUES (NEW.recipient, NEW.state, NEW.kind, NEW.workspace_id, NEW.sender, NEW.wake, 1)
        ON CONFLICT DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER inbox_event_counts_delete AFTER DELETE ON inbox_events BEGIN
    UPDATE inbox_event_counts SET n = n - 1 WHERE recipient = OLD.recipient AND state = OLD.state
        AND kind = OLD.kind AND workspace_id = OLD.workspace_id AND sender = OLD.sender AND wake = OLD.wake;
END;
CREATE TRIGGER inbox_event_counts_update
    AFTER UPDATE OF recipient, state, kind, workspace_id, sender, wake ON inbox_events
    WHEN OLD.recipient IS NOT NEW.recipient OR OLD.state IS NOT NEW.state OR OLD.kind IS NOT NEW.kind
        OR OLD.workspace_id IS NOT NEW.workspace_id OR OLD.sender IS NOT NEW.sender OR OLD.wake IS NOT NEW.wake
BEGIN
    UPDATE inbox_event_counts SET n = n - 1 WHERE recipient = OLD.recipient AND state = OLD.state
        AND kind = OLD.kind AND workspace_id = OLD.workspace_id AND sender = OLD.sender AND wake = OLD.wake;
    INSERT INTO inbox_event_counts (recipient, state, kind, workspace_id, sender, wake, n)
        VALUES (NEW.recipient, NEW.state, NEW.kind, NEW.workspace_id, NEW.sender, NEW.wake, 1)
        ON CONFLICT DO UPDATE SET n = n + 1;
END;
CREATE INDEX inbox_events_workspace_listing ON inbox_events(workspace_id, state, created_at, id);
)sql";

// Runs `statement` when `inbox_events` lacks the column.
rurodi_db::Result<void> ensure_event_column(orvex_sqlite::Connection& conn, std::string_view column,
                                            std::string_view statement) {
  auto exists = rurodi_db::migrations::column_exists(conn, "inbox_events", column);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return {};
  return rurodi_db::lift(conn.execute_batch(statement));
}

}  // namespace

std::string_view inbox_ddl() noexcept {
  static const std::string ddl = std::string(kEventsDdl) + std::string(store::deliveries::kDeliveriesDdl);
  return ddl;
}

rurodi_db::Result<void> ensure_inbox_reply_to_column(orvex_sqlite::Connection& conn) {
  return ensure_event_column(conn, "reply_to", "ALTER TABLE inbox_events ADD COLUMN reply_to TEXT");
}

rurodi_db::Result<void> ensure_inbox_expect_reply_column(orvex_sqlite::Connection& conn) {
  return ensure_event_column(conn, "expect_reply", "ALTER TABLE inbox_events ADD COLUMN expect_reply INTEGER");
}

rurodi_db::Result<void> ensure_inbox_thread_columns(orvex_sqlite::Connection& conn) {
  if (auto added = ensure_event_column(conn, "thread_root", "ALTER TABLE inbox_events ADD COLUMN thread_root TEXT");
      !added) {
    return added;
  }
  return rurodi_db::lift(conn.execute_batch(store::inbox_threads::kThreadExtensionsDdl));
}

namespace {

orvex_sqlite::Result<bool> has_event_counts(orvex_sqlite::Connection& conn) {
  auto lookup = conn.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'inbox_event_counts'");
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  return lookup->step();
}

}  // namespace

rurodi_db::Result<void> ensure_inbox_event_counts(orvex_sqlite::Connection& conn) {
  auto present = rurodi_db::lift(has_event_counts(conn));
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present) return {};
  // Looked at again inside the transaction: another process opening the file may have made it.
  return rurodi_db::lift(
      orvex_sqlite::in_immediate_transaction(conn, [](orvex_sqlite::Connection& c) -> orvex_sqlite::Result<void> {
        auto made = has_event_counts(c);
        if (!made) return std::unexpected(std::move(made.error()));
        if (*made) return {};
        return c.execute_batch(kEventCountsDdl);
      }));
}

const rurodi_db::schema::Schema& inbox() {
  static const rurodi_db::schema::StaticSchema schema(
      "inbox", std::string(inbox_ddl()),
      {ensure_inbox_reply_to_column, ensure_inbox_expect_reply_column, ensure_inbox_thread_columns,
       ensure_inbox_event_counts});
  return schema;
}

}  // namespace rurodi_inbox::schema
