// The execution journal and tool-call records of a task. Every operation runs on the caller's
// connection and inside the caller's transaction; none begins or ends one.
#pragma once

#include <optional>
#include <string_view>

#include "libs/execution/rurodi-db/error.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/json/value.h"
#include "libs/platform/sqlite/sqlite.h"

namespace rurodi_task_store::store::checkpoint {

// Appends one journal event: the next version with the task's projection, a copy in the flat
// event log, and (for the closing kinds) the running attempt closed. An unknown task fails with
// the database's no-row error.
rurodi_db::Result<void> event(orvex_sqlite::Connection& conn, std::string_view task_id, std::string_view kind,
                              const orvex_json::Value& payload);

// The task's state as the journal stores it: {"status", "outcome", "wait_kind", "wait_call_id",
// "error", "turn_count", "todos": [{"id", "status"}, …]}.
rurodi_db::Result<orvex_json::Value> task_projection(orvex_sqlite::Connection& conn, std::string_view task_id);

// Inserts or updates the tool call's row (keyed by task and call id).
rurodi_db::Result<void> upsert_tool_call(orvex_sqlite::Connection& conn, const orvex_hash::Uuid& task_id,
                                         const rurodi_model::model::ToolCall& call, std::string_view status,
                                         const std::optional<orvex_json::Value>& result,
                                         const std::optional<orvex_hash::Uuid>& child_task_id);

}  // namespace rurodi_task_store::store::checkpoint
