#include "libs/execution/rurodi-task-store/migrations.h"

#include <cstdio>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-model/diagnostics.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/execution/rurodi-task-store/checkpoint.h"
#include "libs/execution/rurodi-task-store/context.h"
#include "libs/execution/rurodi-task-store/hosted.h"
#include "libs/execution/rurodi-task-store/records.h"
#include "libs/execution/rurodi-task-store/rules/rules.h"
#include "libs/execution/rurodi-task-store/schema.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace rurodi_task_store::store::migrations {

namespace {

using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
using rurodi_db::execute_once;
using rurodi_db::lift;
using rurodi_db::Result;
using rurodi_db::select_once;
namespace model = rurodi_model::model;

// ---------------------------------------------------------------------------------------------
// Rows a backfill cannot read.

// The migration a backfill runs in, for naming the rows it passes over. A row whose stored data
// the backfill cannot read is kept as it is and named on standard error; it must not make every
// open of the database fail.
struct Backfill {
  std::string_view migration;

  void skip(std::string_view table, std::int64_t rowid, std::string_view reason) const {
    rurodi_model::diagnostics::print_stderr_line(fmt::format("migration {}: skipped {} row {}: {}", migration, table,
                                                             rowid, reason));
  }

  // The outcome of writing what a row asks for: a refusal of the row's own data (an error with no
  // database error at its root, or a reference that finds no row) skips the row; any other
  // database error stops the migration.
  template <class T>
  Result<void> settle(Result<T> written, std::string_view table, std::int64_t rowid) const {
    if (written) return {};
    if (written.error().sqlite && !written.error().is_no_row()) return std::unexpected(std::move(written.error()));
    skip(table, rowid, written.error().message);
    return {};
  }
};

// A stored task id as a UUID, only in the lower-case hyphenated form every table stores (any other
// spelling would find no rows when written back).
std::expected<orvex_hash::Uuid, std::string> stored_id(std::string_view text) {
  auto id = orvex_hash::Uuid::parse(text);
  if (!id) return std::unexpected(std::move(id.error()));
  if (id->to_string() != text) {
    return std::unexpected("task id " + orvex_json::quoted(text) + " is not in lower-case hyphenated form");
  }
  return *id;
}

// The JSON of a stored column, or why it is not JSON.
std::expected<orvex_json::Value, std::string> stored_json(std::string_view column, std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) return std::unexpected(std::string(column) + " is not JSON: " + value.error().to_string());
  return std::move(*value);
}

// The answer of a SELECT EXISTS(…) statement, taken from the connection's cache: backfills ask it
// once per row.
template <class... Args>
Result<bool> exists(Connection& conn, std::string_view sql, const Args&... args) {
  return lift(conn.row_cached(
      sql, [](const Statement& row) { return row.get<bool>(0); }, args...));
}

// ---------------------------------------------------------------------------------------------
// Migrations 1 to 14: columns, a table and indexes that older databases lack.

struct Column {
  std::string_view table;
  std::string_view column;
  std::string_view statement;
};

struct ColumnStep {
  std::string_view name;
  std::string_view before;  // a batch run first (IF NOT EXISTS statements), or empty
  std::vector<Column> columns;
  std::string_view after;  // a batch run after the columns, or empty
};

// The verification-revision table and its index, exactly as the schema text creates them: the
// statements of that text that name the table.
const std::string& verification_revisions_ddl() {
  static const std::string ddl = [] {
    std::string out;
    std::string_view text = schema::tasks_ddl();
    while (!text.empty()) {
      const std::size_t end = text.find(';');
      const std::string_view statement = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
      if (statement.find("verification_command_revisions") != std::string_view::npos) {
        out += orvex_text::trim(statement);
        out += '\n';
      }
      text.remove_prefix(statement.size());
    }
    return out;
  }();
  return ddl;
}

const std::vector<ColumnStep>& column_steps() {
  static const std::vector<ColumnStep> steps{
      {"ensure_completion_retries_column",
       {},
       {{"tasks", "completion_retries", "ALTER TABLE tasks ADD COLUMN completion_retries INTEGER NOT NULL DEFAULT 0"}},
       {}},
      {"ensure_task_outcome_columns",
       {},
       {{"tasks", "outcome", "ALTER TABLE tasks ADD COLUMN outcome TEXT"},
        {"tasks", "blockers_json", "ALTER TABLE tasks ADD COLUMN blockers_json TEXT NOT NULL DEFAULT '[]'"}},
       "UPDATE tasks SET outcome='succeeded' WHERE status='completed' AND outcome IS NULL;"
       "UPDATE tasks SET outcome='failed' WHERE status IN ('failed', 'cancelled') AND outcome IS NULL;"},
      {"ensure_model_invocations_model_column",
       {},
       {{"model_invocations", "model", "ALTER TABLE model_invocations ADD COLUMN model TEXT"}},
       {}},
      {"ensure_model_invocation_accounting_columns",
       {},
       {{"model_invocations", "price_currency", "ALTER TABLE model_invocations ADD COLUMN price_currency TEXT"},
        {"model_invocations", "cached_input_tokens",
         "ALTER TABLE model_invocations ADD COLUMN cached_input_tokens INTEGER NOT NULL DEFAULT 0"},
        {"model_invocations", "input_price_per_million",
         "ALTER TABLE model_invocations ADD COLUMN input_price_per_million REAL"},
        {"model_invocations", "cached_input_price_per_million",
         "ALTER TABLE model_invocations ADD COLUMN cached_input_price_per_million REAL"},
        {"model_invocations", "output_price_per_million",
         "ALTER TABLE model_invocations ADD COLUMN output_price_per_million REAL"}},
       {}},
      {"ensure_required_children_columns",
       {},
       {{"templates", "required_children_json",
         "ALTER TABLE templates ADD COLUMN required_children_json TEXT NOT NULL DEFAULT '[]'"},
        {"tasks", "required_children_json",
         "ALTER TABLE tasks ADD COLUMN required_children_json TEXT NOT NULL DEFAULT '[]'"}},
       {}},
      {"ensure_verification_columns",
       verification_revisions_ddl(),
       {{"templates", "verification_policy_json",
         "ALTER TABLE templates ADD COLUMN verification_policy_json TEXT NOT NULL DEFAULT '{}'"},
        {"tasks", "verification_policy_json",
         "ALTER TABLE tasks ADD COLUMN verification_policy_json TEXT NOT NULL DEFAULT '{}'"},
        {"task_verification_commands", "stdin_text",
         "ALTER TABLE task_verification_commands ADD COLUMN stdin_text TEXT"},
        {"task_verification_commands", "expect_stdout_json",
         "ALTER TABLE task_verification_commands ADD COLUMN expect_stdout_json TEXT NOT NULL DEFAULT '[]'"},
        {"task_verification_commands", "expect_stderr_json",
         "ALTER TABLE task_verification_commands ADD COLUMN expect_stderr_json TEXT NOT NULL DEFAULT '[]'"}},
       {}},
      {"ensure_plan_revision_depth_column",
       {},
       {{"task_plan_items", "revision_depth",
         "ALTER TABLE task_plan_items ADD COLUMN revision_depth INTEGER NOT NULL DEFAULT 0"}},
       {}},
      {"ensure_workflow_columns",
       {},
       {{"templates", "workflow_json", "ALTER TABLE templates ADD COLUMN workflow_json TEXT"},
        {"tasks", "workflow_json", "ALTER TABLE tasks ADD COLUMN workflow_json TEXT"}},
       {}},
      {"ensure_paused_column", {}, {{"tasks", "paused_at", "ALTER TABLE tasks ADD COLUMN paused_at TEXT"}}, {}},
      {"ensure_priority_column",
       {},
       {{"tasks", "priority_override", "ALTER TABLE tasks ADD COLUMN priority_override INTEGER"}},
       {}},
      {"ensure_stale_reason_column",
       {},
       {{"tasks", "stale_reason", "ALTER TABLE tasks ADD COLUMN stale_reason TEXT"}},
       {}},
      {"ensure_interactive_column",
       {},
       {{"tasks", "interactive", "ALTER TABLE tasks ADD COLUMN interactive INTEGER NOT NULL DEFAULT 0"}},
       {}},
      {"ensure_tool_call_accounting_columns",
       {},
       {{"tool_calls", "completed_at", "ALTER TABLE tool_calls ADD COLUMN completed_at TEXT"}},
       {}},
      {"ensure_hosted_columns",
       {},
       {{"tasks", "host", "ALTER TABLE tasks ADD COLUMN host TEXT"},
        {"tasks", "host_ref", "ALTER TABLE tasks ADD COLUMN host_ref TEXT"}},
       "CREATE INDEX IF NOT EXISTS tasks_host_ref ON tasks(host, host_ref);"},
  };
  return steps;
}

Result<void> run_column_step(Connection& conn, const ColumnStep& step) {
  if (!step.before.empty()) {
    if (auto ran = lift(conn.execute_batch(step.before)); !ran) return ran;
  }
  for (const Column& column : step.columns) {
    if (auto added = ensure_column(conn, column.table, column.column, column.statement); !added) return added;
  }
  if (!step.after.empty()) return lift(conn.execute_batch(step.after));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Migrations 15 to 24: row backfills and repairs.

constexpr std::string_view kOwnerEnded = "workflow owner reached a terminal state";

// Fails the unfinished parts of workflows whose owner task has ended: the node instances first,
// while their runs still read as unfinished, then the runs.
Result<void> reconcile_terminal_owner_workflows(Connection& conn, const Backfill&) {
  const std::string t = rurodi_db::now();
  auto instances = execute_once(
      conn,
      "UPDATE workflow_node_instances SET status='failed', error=COALESCE(error, ?2), updated_at=?1 "
      "WHERE status IN ('pending', 'running') AND workflow_run_id IN ("
      "SELECT workflow_runs.id FROM workflow_runs JOIN tasks ON tasks.id=workflow_runs.owner_task_id "
      "WHERE workflow_runs.status IN ('pending', 'running') AND tasks.status IN ('completed', 'failed', 'cancelled'))",
      t, kOwnerEnded);
  if (!instances) return std::unexpected(std::move(instances.error()));
  auto runs = execute_once(conn,
                           "UPDATE workflow_runs SET status='failed', error=COALESCE(error, ?2), updated_at=?1 "
                           "WHERE status IN ('pending', 'running') AND owner_task_id IN ("
                           "SELECT id FROM tasks WHERE status IN ('completed', 'failed', 'cancelled'))",
                           t, kOwnerEnded);
  if (!runs) return std::unexpected(std::move(runs.error()));
  return {};
}

// Gives every engine task without todos one todo titled with its prompt.
Result<void> backfill_task_todos(Connection& conn, const Backfill&) {
  auto tasks = select_once<std::string, std::string, std::string>(
      conn,
      "SELECT tasks.id, tasks.prompt, tasks.status FROM tasks WHERE tasks.host IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM task_todos WHERE task_todos.task_id=tasks.id)");
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  const std::string migrated = orvex_json::to_string(orvex_json::Object{{"migrated", true}});
  for (const auto& [id, prompt, status] : *tasks) {
    const bool completed = status == "completed";
    const std::string at = rurodi_db::now();
    auto inserted = lift(conn.exec_cached(
        "INSERT INTO task_todos(id, task_id, position, title, status, result_json, created_at, updated_at) "
        "VALUES(?1, ?2, 1, ?3, ?4, ?5, ?6, ?6)",
        orvex_hash::Uuid::new_v4().to_string(), id, prompt, completed ? "completed" : "pending",
        completed ? std::optional<std::string>(migrated) : std::nullopt, at));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
  }
  return {};
}

// Marks the todo of each required child with the child's source, matching by title.
Result<void> backfill_required_child_todo_links(Connection& conn, const Backfill& backfill) {
  auto tasks = select_once<std::int64_t, std::string, std::string>(
      conn, "SELECT rowid, id, required_children_json FROM tasks WHERE required_children_json!='[]'");
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  for (const auto& [rowid, id, stored] : *tasks) {
    auto children = model::parse_required_children(stored);
    if (!children) {
      backfill.skip("tasks", rowid, "required_children_json does not parse: " + children.error().to_string());
      continue;
    }
    for (const model::RequiredChild& child : *children) {
      const std::string source = rurodi_task_rules::policy::required_child_source(child.slot);
      auto linked =
          exists(conn, "SELECT EXISTS(SELECT 1 FROM task_todos WHERE task_id=?1 AND source_call_id=?2)", id, source);
      if (!linked) return std::unexpected(std::move(linked.error()));
      if (*linked) continue;
      auto todo = select_once<std::string>(conn,
                                           "SELECT id FROM task_todos WHERE task_id=?1 AND title=?2 "
                                           "AND source_call_id IS NULL ORDER BY position, created_at, id LIMIT 1",
                                           id, child.todo_title);
      if (!todo) return std::unexpected(std::move(todo.error()));
      if (todo->empty()) continue;
      auto marked = lift(
          conn.exec_cached("UPDATE task_todos SET source_call_id=?2 WHERE id=?1", std::get<0>(todo->front()), source));
      if (!marked) return std::unexpected(std::move(marked.error()));
    }
  }
  return {};
}

// Hands each engine root task (no host, no parent) that `lacking` — a condition on `tasks` — still
// selects to `write` (id, prompt → the record's result). A root whose id cannot be read is
// skipped, and so is one whose data `write` refuses.
template <class Write>
Result<void> for_each_engine_root(Connection& conn, const Backfill& backfill, std::string_view lacking, Write&& write) {
  auto roots = select_once<std::int64_t, std::string, std::string>(
      conn, "SELECT rowid, id, prompt FROM tasks WHERE host IS NULL AND parent_id IS NULL AND " + std::string(lacking));
  if (!roots) return std::unexpected(std::move(roots.error()));
  for (const auto& [rowid, id_text, prompt] : *roots) {
    auto id = stored_id(id_text);
    if (!id) {
      backfill.skip("tasks", rowid, id.error());
      continue;
    }
    if (auto settled = backfill.settle(write(*id, prompt), "tasks", rowid); !settled) return settled;
  }
  return {};
}

// Records each engine root task's prompt as a note of the run.
Result<void> backfill_root_notes(Connection& conn, const Backfill& backfill) {
  return for_each_engine_root(conn, backfill,
                              "NOT EXISTS (SELECT 1 FROM task_notes WHERE task_notes.owner_task_id=tasks.id "
                              "AND task_notes.source_call_id='rurodi:root-prompt')",
                              [&](const orvex_hash::Uuid& id, const std::string& prompt) {
                                return records::insert_note(conn, id,
                                                            {"root_prompt", prompt, model::TaskNoteScope::Run},
                                                            "rurodi:root-prompt", 0);
                              });
}

// Records each engine root task's prompt, trimmed, as the user's run fact "run.root_prompt".
Result<void> backfill_root_context_facts(Connection& conn, const Backfill& backfill) {
  return for_each_engine_root(conn, backfill,
                              "NOT EXISTS (SELECT 1 FROM context_facts WHERE context_facts.root_task_id=tasks.id "
                              "AND context_facts.key='run.root_prompt')",
                              [&](const orvex_hash::Uuid& id, const std::string& prompt) {
                                return context::insert_context_fact(
                                    conn, id, "run.root_prompt", orvex_json::Value(orvex_text::trim(prompt)),
                                    "rurodi.task-brief.v1", model::ContextAuthority::User, model::TaskNoteScope::Run,
                                    "rurodi:migration:root-prompt");
                              });
}

// The scope a question call names: its "scope" text when it has one, else subtree.
std::expected<model::TaskNoteScope, std::string> question_scope(const orvex_json::Value& arguments) {
  const orvex_json::Value* scope = arguments.find("scope");
  if (!scope || !scope->is_string()) return model::TaskNoteScope::Subtree;
  return model::parse_task_note_scope(scope->as_string());
}

// Records each answered question as a note of the asking task.
Result<void> backfill_completed_input_notes(Connection& conn, const Backfill& backfill) {
  auto calls = select_once<std::int64_t, std::string, std::string, std::string, std::string>(
      conn,
      "SELECT rowid, task_id, call_id, arguments_json, result_json FROM tool_calls "
      "WHERE name='request_user_input' AND status='completed' AND result_json IS NOT NULL");
  if (!calls) return std::unexpected(std::move(calls.error()));
  for (const auto& [rowid, task_id, call_id, arguments_json, result_json] : *calls) {
    const std::string source = "rurodi:input:" + call_id;
    auto noted = exists(conn, "SELECT EXISTS(SELECT 1 FROM task_notes WHERE owner_task_id=?1 AND source_call_id=?2)",
                        task_id, source);
    if (!noted) return std::unexpected(std::move(noted.error()));
    if (*noted) continue;
    auto arguments = stored_json("arguments_json", arguments_json);
    if (!arguments) {
      backfill.skip("tool_calls", rowid, arguments.error());
      continue;
    }
    auto result = stored_json("result_json", result_json);
    if (!result) {
      backfill.skip("tool_calls", rowid, result.error());
      continue;
    }
    const orvex_json::Value* question = arguments->find("question");
    const orvex_json::Value* response = result->find("response");
    // A call without both texts has nothing to note.
    if (!question || !question->is_string() || !response || !response->is_string()) continue;
    auto id = stored_id(task_id);
    if (!id) {
      backfill.skip("tool_calls", rowid, id.error());
      continue;
    }
    auto scope = question_scope(*arguments);
    if (!scope) {
      backfill.skip("tool_calls", rowid, scope.error());
      continue;
    }
    const std::string content = "Question: " + question->as_string() + "\nAnswer: " + response->as_string();
    auto note = records::insert_note(conn, *id, {"user_input", content, *scope}, source, 0);
    if (auto settled = backfill.settle(std::move(note), "tool_calls", rowid); !settled) return settled;
  }
  return {};
}

// Creates the input requests of the question calls: pending for waiting calls, answered (with the
// response and the call's completion time) for completed ones.
Result<void> backfill_input_requests(Connection& conn, const Backfill& backfill) {
  auto calls = select_once<std::int64_t, std::string, std::string, std::string, std::string, std::optional<std::string>,
                           std::optional<std::string>>(
      conn,
      "SELECT rowid, task_id, call_id, arguments_json, status, result_json, completed_at FROM tool_calls "
      "WHERE name='request_user_input' AND status IN ('waiting', 'completed') ORDER BY task_id, rowid");
  if (!calls) return std::unexpected(std::move(calls.error()));
  for (const auto& [rowid, task_id, call_id, arguments_json, status, result_json, completed_at] : *calls) {
    auto arguments = stored_json("arguments_json", arguments_json);
    if (!arguments) {
      backfill.skip("tool_calls", rowid, arguments.error());
      continue;
    }
    auto todo_id = rurodi_task_rules::policy::todo_id(*arguments);
    if (!todo_id) {
      backfill.skip("tool_calls", rowid, todo_id.error());
      continue;
    }
    auto question = rurodi_task_rules::inputs::required_string(*arguments, "question");
    if (!question) {
      backfill.skip("tool_calls", rowid, question.error());
      continue;
    }
    auto scope = question_scope(*arguments);
    if (!scope) {
      backfill.skip("tool_calls", rowid, scope.error());
      continue;
    }
    std::optional<std::string> response;
    if (result_json) {
      auto result = stored_json("result_json", *result_json);
      if (!result) {
        backfill.skip("tool_calls", rowid, result.error());
        continue;
      }
      if (const orvex_json::Value* text = result->find("response"); text && text->is_string()) {
        response = text->as_string();
      }
    }
    const std::string todo = todo_id->to_string();
    auto todo_known = exists(conn, "SELECT EXISTS(SELECT 1 FROM task_todos WHERE id=?1)", todo);
    if (!todo_known) return std::unexpected(std::move(todo_known.error()));
    if (!*todo_known) {
      backfill.skip("tool_calls", rowid, "todo_id " + todo + " names no todo");
      continue;
    }
    // OR IGNORE: a request already there for the call, or a second pending one of the task, stays
    // as it is.
    auto inserted = lift(conn.exec_cached(
        "INSERT OR IGNORE INTO input_requests(id, task_id, todo_id, tool_call_id, question, scope, status, response, "
        "created_at, answered_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        orvex_hash::Uuid::new_v4().to_string(), task_id, todo, call_id, *question, model::to_text(*scope),
        status == "completed" ? "answered" : "pending", response, rurodi_db::now(), completed_at));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
  }
  return {};
}

// Gives every running task without a running attempt one, without a journal event.
Result<void> backfill_running_attempts(Connection& conn, const Backfill&) {
  auto tasks = select_once<std::string>(
      conn,
      "SELECT id FROM tasks WHERE status='running' AND NOT EXISTS (SELECT 1 FROM task_attempts "
      "WHERE task_attempts.task_id=tasks.id AND task_attempts.status='running')");
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  for (const auto& [id] : *tasks) {
    if (auto attempt = hosted::insert_running_attempt(conn, id); !attempt) {
      return std::unexpected(std::move(attempt.error()));
    }
  }
  return {};
}

// Aligns the todos with their task's end, and blocks the completed todos of unfinished tasks
// whose delegated children have not completed.
Result<void> reconcile_persisted_task_state(Connection& conn, const Backfill&) {
  static constexpr std::string_view kUpdates[] = {
      "UPDATE task_todos SET status='failed', updated_at=?1 WHERE status IN ('pending', 'in_progress', 'blocked') "
      "AND task_id IN (SELECT id FROM tasks WHERE status='failed')",
      "UPDATE task_todos SET status='blocked', updated_at=?1 WHERE status IN ('pending', 'in_progress') "
      "AND task_id IN (SELECT id FROM tasks WHERE status='blocked')",
      "UPDATE task_todos SET status='cancelled', updated_at=?1 WHERE status IN ('pending', 'in_progress', 'blocked') "
      "AND task_id IN (SELECT id FROM tasks WHERE status='cancelled')",
      "UPDATE task_todos SET status='blocked', result_json='{\"reason\":\"a delegated child is not completed\"}', "
      "updated_at=?1 WHERE status='completed' "
      "AND task_id IN (SELECT id FROM tasks WHERE status IN ('queued', 'running', 'waiting')) "
      "AND EXISTS (SELECT 1 FROM todo_delegations WHERE todo_delegations.todo_id=task_todos.id) "
      "AND NOT EXISTS (SELECT 1 FROM todo_delegations JOIN tasks AS child ON child.id=todo_delegations.child_task_id "
      "WHERE todo_delegations.todo_id=task_todos.id AND child.status='completed')",
  };
  const std::string t = rurodi_db::now();
  for (std::string_view update : kUpdates) {
    if (auto ran = execute_once(conn, update, t); !ran) return std::unexpected(std::move(ran.error()));
  }
  return {};
}

// Starts the journal of every task that has none with a snapshot of its current state.
Result<void> backfill_execution_journal(Connection& conn, const Backfill&) {
  auto tasks = select_once<std::string>(conn,
                                        "SELECT tasks.id FROM tasks WHERE NOT EXISTS (SELECT 1 FROM execution_events "
                                        "WHERE execution_events.task_id=tasks.id) ORDER BY tasks.created_at, tasks.id");
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  const orvex_json::Value payload = orvex_json::Object{{"source", "pre_journal_projection"}};
  for (const auto& [id] : *tasks) {
    if (auto recorded = checkpoint::event(conn, id, "migration_snapshot", payload); !recorded) return recorded;
  }
  return {};
}

struct RowStep {
  std::string_view name;
  Result<void> (*run)(Connection&, const Backfill&);
};

constexpr RowStep kRowSteps[] = {
    {"reconcile_terminal_owner_workflows", reconcile_terminal_owner_workflows},
    {"backfill_task_todos", backfill_task_todos},
    {"backfill_required_child_todo_links", backfill_required_child_todo_links},
    {"backfill_root_notes", backfill_root_notes},
    {"backfill_root_context_facts", backfill_root_context_facts},
    {"backfill_completed_input_notes", backfill_completed_input_notes},
    {"backfill_input_requests", backfill_input_requests},
    {"backfill_running_attempts", backfill_running_attempts},
    {"reconcile_persisted_task_state", reconcile_persisted_task_state},
    {"backfill_execution_journal", backfill_execution_journal},
};

// One migration in its own immediate transaction, so a crash part-way leaves nothing half done
// (no fact superseded by itself, no journal row without its copy) and the next open does it
// again; its error names it.
template <class Body>
rurodi_db::schema::Migration transactional(std::string_view name, Body body) {
  return [name, body](Connection& conn) -> Result<void> {
    auto done = rurodi_db::in_immediate_transaction(conn, [&](Connection& c) { return body(c); });
    if (!done) return std::unexpected(std::move(done.error()).context(name));
    return {};
  };
}

}  // namespace

Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  return rurodi_db::migrations::column_exists(conn, table, column);
}

Result<void> ensure_column(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view statement) {
  auto present = column_exists(conn, table, column);
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present) return {};
  auto added = execute_once(conn, statement);
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

std::vector<rurodi_db::schema::Migration> all() {
  std::vector<rurodi_db::schema::Migration> steps;
  for (const ColumnStep& step : column_steps()) {
    steps.push_back(transactional(step.name, [&step](Connection& conn) { return run_column_step(conn, step); }));
  }
  for (const RowStep& step : kRowSteps) {
    steps.push_back(
        transactional(step.name, [&step](Connection& conn) { return step.run(conn, Backfill{step.name}); }));
  }
  return steps;
}

}  // namespace rurodi_task_store::store::migrations
