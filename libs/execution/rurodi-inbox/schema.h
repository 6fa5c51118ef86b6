// The "inbox" schema of the task database: the event table and its indexes, the delivery ledger,
// created by one text of IF NOT EXISTS statements, and migration steps that bring files written
// before replies, reply expectations, threads and kept event counts existed up to date.
#pragma once

#include <string_view>

#include "libs/execution/rurodi-db/store.h"

namespace rurodi_inbox::schema {

// The creation text of the inbox schema.
std::string_view inbox_ddl() noexcept;

// Adds `inbox_events.reply_to` when missing.
rurodi_db::Result<void> ensure_inbox_reply_to_column(orvex_sqlite::Connection& conn);
// Adds `inbox_events.expect_reply` when missing.
rurodi_db::Result<void> ensure_inbox_expect_reply_column(orvex_sqlite::Connection& conn);
// Adds `inbox_events.thread_root` when missing, then creates the thread-root index and the
// thread-extension table when missing.
rurodi_db::Result<void> ensure_inbox_thread_columns(orvex_sqlite::Connection& conn);
// When `inbox_event_counts` is missing: in one transaction, creates it (the number of events of
// each recipient, state, kind, workspace, sender and wake flag), fills it from the events there,
// creates the triggers that keep it up in every insert, update and delete of an event, and the
// index of one workspace's listing by state.
rurodi_db::Result<void> ensure_inbox_event_counts(orvex_sqlite::Connection& conn);

// The schema object to open the database with: name "inbox", the creation text and the four
// steps in that order.
const rurodi_db::schema::Schema& inbox();

}  // namespace rurodi_inbox::schema
