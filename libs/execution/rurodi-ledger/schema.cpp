#include "libs/execution/rurodi-ledger/schema.h"

#include <string>

namespace rurodi_ledger::schema {

namespace {

// Every statement is written so that running the text again on an existing database changes
// nothing. Items and steps go with their operation (ON DELETE CASCADE; every pooled connection
// turns foreign keys on).
constexpr std::string_view kLedgerDdl = R"sql(
CREATE TABLE IF NOT EXISTS operations (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    owner TEXT NOT NULL,
    plan_json TEXT NOT NULL DEFAULT 'null',
    status TEXT NOT NULL CHECK (status IN ('running', 'completed', 'abandoned')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS operations_recent ON operations(kind, created_at);

CREATE TABLE IF NOT EXISTS operation_items (
    operation_id TEXT NOT NULL REFERENCES operations(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    key TEXT NOT NULL,
    plan_json TEXT NOT NULL DEFAULT 'null',
    status TEXT NOT NULL CHECK (status IN ('pending', 'running', 'waiting', 'done', 'failed')),
    note TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (operation_id, key)
);

CREATE TABLE IF NOT EXISTS job_results (
    id TEXT PRIMARY KEY,
    run_id TEXT NOT NULL,
    workspace_id TEXT,
    owner TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('running', 'awaiting_permission', 'done', 'failed', 'cancelled', 'timed_out')),
    source_preview TEXT NOT NULL DEFAULT '',
    result_json TEXT,
    error_code TEXT,
    error_message TEXT,
    logs_json TEXT NOT NULL DEFAULT '[]',
    calls_json TEXT NOT NULL DEFAULT '[]',
    waits_json TEXT NOT NULL DEFAULT '[]',
    cancelled INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    expires_at TEXT
);

CREATE INDEX IF NOT EXISTS job_results_run ON job_results(run_id);
CREATE INDEX IF NOT EXISTS job_results_recent ON job_results(started_at);
CREATE INDEX IF NOT EXISTS job_results_expiry ON job_results(expires_at);

CREATE TABLE IF NOT EXISTS operation_steps (
    operation_id TEXT NOT NULL,
    key TEXT NOT NULL,
    step TEXT NOT NULL,
    outcome TEXT NOT NULL,
    detail_json TEXT NOT NULL DEFAULT 'null',
    at TEXT NOT NULL,
    PRIMARY KEY (operation_id, key, step),
    FOREIGN KEY (operation_id, key) REFERENCES operation_items(operation_id, key) ON DELETE CASCADE
);
)sql";

}  // namespace

std::string_view ledger_ddl() noexcept { return kLedgerDdl; }

const rurodi_db::schema::StaticSchema& ledger() {
  static const rurodi_db::schema::StaticSchema schema{"ledger", std::string(kLedgerDdl), {}};
  return schema;
}

}  // namespace rurodi_ledger::schema
