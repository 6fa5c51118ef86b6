// The inbox load the list benchmarks read: `events` messages from `agents` agents
// ("claude/agent-<n>") to the system, written in one transaction straight into the task database.
// Mostly open: every eleventh is settled, every ninth lies in the workspace "w2", the rest in "w1".
#pragma once

#include <stdexcept>
#include <string>

#include "libs/execution/rurodi/store.h"

namespace orvex_bench {

inline void fill_inbox_events(rurodi::store::Store& store, int events, int agents) {
  auto conn = store.db().connection();
  if (!conn) throw std::runtime_error(conn.error().to_string());
  const std::string stamp = "printf('2026-01-01T00:%02d:%02d.%06d+00:00', i / 60000, (i / 1000) % 60, i % 1000 * 1000)";
  const std::string sql =
      "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(events) +
      ") INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, subject, body, payload_json, state, "
      "attempts, available_at, hops, wake, created_at, updated_at, thread_root) "
      "SELECT printf('%08d-0000-4000-8000-000000000000', i), 'message', "
      "CASE WHEN i % 9 = 0 THEN 'w2' ELSE 'w1' END, 'claude/agent-' || (i % " +
      std::to_string(agents) +
      "), 'system', 'Subject', 'Finished step ' || i || ' of the refactoring; the tests pass.', '{}', "
      "CASE WHEN i % 11 = 0 THEN 'done' ELSE 'pending' END, 0, " +
      stamp + ", 8, 0, " + stamp + ", " + stamp + ", printf('%08d-0000-4000-8000-000000000000', i) FROM n; COMMIT;";
  if (auto written = conn->conn().execute_batch(sql); !written) throw std::runtime_error(written.error().to_string());
}

}  // namespace orvex_bench
