#include "libs/execution/rurodi-task-store/checkpoint.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/json/write.h"

namespace rurodi_task_store::store::checkpoint {

namespace {

using orvex_sqlite::Statement;
using rurodi_db::Result;
using rurodi_db::lift;

// The journal kinds that end the task's running attempt, with the status the attempt ends in.
// Every other kind leaves attempts alone.
struct Closing {
  std::string_view kind;
  std::string_view attempt_status;
};
constexpr std::array kClosingKinds{
    Closing{"task_completed", "completed"},
    Closing{"task_failed", "failed"},
    Closing{"task_cancelled", "cancelled"},
    Closing{"task_blocked", "blocked"},
    Closing{"task_waiting", "checkpointed"},
    Closing{"task_checkpointed", "checkpointed"},
    Closing{"input_requested", "checkpointed"},
};

std::optional<std::string_view> closing_status(std::string_view kind) {
  for (const Closing& closing : kClosingKinds) {
    if (closing.kind == kind) return closing.attempt_status;
  }
  return std::nullopt;
}

// The task's own part of its projection, in the projection's key order; NULL columns become null.
orvex_sqlite::Result<orvex_json::Object> read_task_row(const Statement& row) {
  constexpr std::array<std::string_view, 5> kTextKeys{"status", "outcome", "wait_kind", "wait_call_id", "error"};
  orvex_json::Object projection;
  projection.reserve(kTextKeys.size() + 2);
  for (int column = 0; column < static_cast<int>(kTextKeys.size()); ++column) {
    auto text = row.get<std::optional<std::string>>(column);
    if (!text) return std::unexpected(std::move(text.error()));
    orvex_json::Value value;
    if (*text) value = std::move(**text);
    projection.push_back(std::string(kTextKeys[column]), std::move(value));
  }
  auto turns = row.get<std::uint32_t>(5);
  if (!turns) return std::unexpected(std::move(turns.error()));
  projection.push_back("turn_count", *turns);
  return projection;
}

}  // namespace

Result<orvex_json::Value> task_projection(orvex_sqlite::Connection& conn, std::string_view task_id) {
  auto projection = lift(conn.row_cached(
      "SELECT status, outcome, wait_kind, wait_call_id, error, turn_count FROM tasks WHERE id=?1", read_task_row,
      task_id));
  if (!projection) return std::unexpected(std::move(projection.error()));

  orvex_json::Array todos;
  auto todo_rows =
      conn.prepare_cached("SELECT id, status FROM task_todos WHERE task_id=?1 ORDER BY position, created_at, id");
  if (!todo_rows) return std::unexpected(rurodi_db::Error::from(std::move(todo_rows.error())));
  auto walked = (*todo_rows)->for_each(
      [&todos](const Statement& row) -> orvex_sqlite::Result<void> {
        auto id = row.get<std::string>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto status = row.get<std::string>(1);
        if (!status) return std::unexpected(std::move(status.error()));
        todos.emplace_back(orvex_json::Object{{"id", std::move(*id)}, {"status", std::move(*status)}});
        return {};
      },
      task_id);
  if (!walked) return std::unexpected(rurodi_db::Error::from(std::move(walked.error())));

  projection->push_back("todos", std::move(todos));
  return orvex_json::Value(std::move(*projection));
}

Result<void> event(orvex_sqlite::Connection& conn, std::string_view task_id, std::string_view kind,
                   const orvex_json::Value& payload) {
  // Taken before the insert: the projection shows the task as the caller's earlier statements of
  // the same transaction left it.
  auto projection = task_projection(conn, task_id);
  if (!projection) return std::unexpected(std::move(projection.error()));
  auto version = lift(conn.row_cached("SELECT COALESCE(MAX(version), 0) + 1 FROM execution_events WHERE task_id=?1",
                                      [](const Statement& row) { return row.get<std::int64_t>(0); }, task_id));
  if (!version) return std::unexpected(std::move(version.error()));

  const std::string payload_json = orvex_json::to_string(payload);
  auto journaled = lift(conn.exec_cached(
      "INSERT INTO execution_events(task_id, version, kind, payload_json, projection_json, created_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
      task_id, *version, kind, payload_json, orvex_json::to_string(*projection), rurodi_db::now()));
  if (!journaled) return std::unexpected(std::move(journaled.error()));
  auto logged =
      lift(conn.exec_cached("INSERT INTO events(task_id, kind, payload_json, created_at) VALUES(?1, ?2, ?3, ?4)",
                            task_id, kind, payload_json, rurodi_db::now()));
  if (!logged) return std::unexpected(std::move(logged.error()));

  if (auto attempt_status = closing_status(kind)) {
    auto closed = lift(conn.exec_cached(
        "UPDATE task_attempts SET status=?2, finished_at=?3 WHERE task_id=?1 AND status='running'", task_id,
        *attempt_status, rurodi_db::now()));
    if (!closed) return std::unexpected(std::move(closed.error()));
  }
  return {};
}

Result<void> upsert_tool_call(orvex_sqlite::Connection& conn, const orvex_hash::Uuid& task_id,
                              const rurodi_model::model::ToolCall& call, std::string_view status,
                              const std::optional<orvex_json::Value>& result,
                              const std::optional<orvex_hash::Uuid>& child_task_id) {
  std::optional<std::string> completed_at;
  if (status == "completed" || status == "failed") completed_at = rurodi_db::now();
  std::optional<std::string> result_json;
  if (result) result_json = orvex_json::to_string(*result);
  std::optional<std::string> child;
  if (child_task_id) child = child_task_id->to_string();
  // A second write of the same call keeps its name and arguments and a child recorded earlier;
  // a status that is not final clears the completion time.
  auto written = lift(conn.exec_cached(
      "INSERT INTO tool_calls(task_id, call_id, name, arguments_json, status, result_json, child_task_id, "
      "completed_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(task_id, call_id) DO UPDATE SET "
      "status=excluded.status, result_json=excluded.result_json, "
      "child_task_id=COALESCE(excluded.child_task_id, tool_calls.child_task_id), "
      "completed_at=excluded.completed_at",
      task_id.to_string(), call.id, call.name, orvex_json::to_string(call.arguments), status, result_json, child,
      completed_at));
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace rurodi_task_store::store::checkpoint
