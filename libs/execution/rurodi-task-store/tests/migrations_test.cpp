// The tasks-schema migrations on a database an older build left behind (built by the sqlite3 shell
// from tests/data/old_tasks.sql): the columns they add, the rows they backfill and repair, the
// unreadable rows they pass over, and that a second open changes nothing.
#include "libs/execution/rurodi-task-store/migrations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-task-store/schema.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_task_store::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixture = fs::path(ORVEX_SOURCE_DIR) / "libs/execution/rurodi-task-store/tests/data/old_tasks.sql";

// Every time the migrations take reads this clock.
const orvex_clock::WallTime kStart{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}};
constexpr std::string_view kNow = "2025-01-01T00:00:00+00:00";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces every "NOW" of `text` with the clock's stamp.
std::string at_now(std::string text) {
  for (std::size_t at = text.find("NOW"); at != std::string::npos; at = text.find("NOW", at)) {
    text.replace(at, 3, kNow);
  }
  return text;
}

class OldDatabase : public ::testing::Test {
 protected:
  void SetUp() override { orvex_testing::sqlite3_run(db_, read_text(kFixture)); }

  // Opens the file as the process does and lets it go; answers what the open wrote on standard
  // error, or the open's error. Lock waits and holds are timed on the test's clock, so a slow
  // machine adds no lines of its own.
  std::expected<std::string, std::string> open() {
    ::testing::internal::CaptureStderr();
    auto store = rurodi_db::Store::open_with(
        db_.string(), {&schema::tasks()},
        rurodi_db::pool::Settings{.clock = std::shared_ptr<const orvex_clock::Clock>(std::shared_ptr<void>(), &clock_)});
    std::string written = ::testing::internal::GetCapturedStderr();
    if (!store) return std::unexpected(store.error().to_string());
    return written;
  }
  std::string opened() {
    auto written = open();
    EXPECT_TRUE(written.has_value()) << written.error();
    return written.value_or("");
  }

  std::string query(std::string_view sql) { return orvex_testing::sqlite3_run(db_, std::string(sql) + "\n"); }

  orvex_clock::ManualClock clock_{kStart};
  rurodi_db::ScopedClock scoped_clock_{clock_};
  orvex_testing::TempDir dir_{"rurodi-migrations"};
  fs::path db_ = dir_.path() / "tasks.sqlite";
};

TEST_F(OldDatabase, GainsEveryColumnTableAndIndexOfAFreshDatabase) {
  opened();
  const fs::path fresh = dir_.path() / "fresh.sqlite";
  ASSERT_TRUE(rurodi_db::Store::open_with(fresh.string(), {&schema::tasks()}).has_value());

  const std::string objects = "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name;";
  ASSERT_EQ(query(objects), orvex_testing::sqlite3_run(fresh, std::string(objects) + "\n"));
  // Columns the migrations add come at the end of an old table, so the sets are compared.
  std::istringstream tables(orvex_testing::sqlite3_run(
      fresh, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%';\n"));
  for (std::string table; std::getline(tables, table);) {
    const std::string columns =
        "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('" + table + "') ORDER BY name;";
    EXPECT_EQ(query(columns), orvex_testing::sqlite3_run(fresh, columns + "\n")) << table;
  }
  // The tasks already there are the engine's.
  EXPECT_EQ(query("SELECT COUNT(*) FROM tasks WHERE host IS NULL AND host_ref IS NULL;"), "9\n");
}

TEST_F(OldDatabase, BackfillsBringEveryRowIntoShape) {
  opened();
  struct Case {
    std::string_view what;
    std::string_view sql;
    std::string_view rows;  // "NOW" stands for the clock's stamp
  };
  const Case cases[] = {
      {"outcomes follow the ended statuses",
       "SELECT substr(id, -2), outcome FROM tasks WHERE outcome IS NOT NULL ORDER BY id;",
       "01|succeeded\n03|failed\n04|failed\n07|succeeded\n"},
      {"workflow parts of ended owners fail, the others stay",
       "SELECT substr(id, -2), status, error, updated_at FROM workflow_node_instances ORDER BY id;",
       "01|failed|workflow owner reached a terminal state|NOW\n02|failed|kept error|NOW\n"
       "03|completed||2024-01-01T00:00:01+00:00\n04|running||2024-01-01T00:00:02+00:00\n"
       "05|running||2024-01-01T00:00:03+00:00\n"},
      {"workflow runs of ended owners fail", "SELECT substr(id, -2), status, error FROM workflow_runs ORDER BY id;",
       "01|failed|workflow owner reached a terminal state\n02|running|\n03|completed|\n"},
      {"every engine task has a todo",
       "SELECT substr(task_id, -2), COUNT(*) FROM task_todos GROUP BY task_id ORDER BY task_id;",
       "01|1\n02|1\n03|1\n04|1\n05|4\n06|1\n07|1\nb2|1\nid|1\n"},
      {"a todo made from the prompt as it stands, completed with its task",
       "SELECT substr(task_id, -2), position, title, status, result_json, created_at, updated_at FROM task_todos "
       "WHERE task_id IN ('a0000000-0000-4000-8000-000000000001', 'a0000000-0000-4000-8000-000000000002') ORDER BY "
       "task_id;",
       "01|1|  Write the report  |completed|{\"migrated\":true}|NOW|NOW\n02|1|Plan the trip|pending||NOW|NOW\n"},
      {"the first todo titled as a required child is linked to it",
       "SELECT substr(id, -2), source_call_id FROM task_todos WHERE task_id='a0000000-0000-4000-8000-000000000005' "
       "ORDER BY position;",
       "5a|rurodi:required-child:review\n5b|\n5c|\n5d|\n"},
      {"each readable engine root notes its prompt, trimmed",
       "SELECT substr(owner_task_id, -2), substr(root_task_id, -2), content, scope, source_call_id, source_index "
       "FROM task_notes WHERE kind='root_prompt' ORDER BY owner_task_id;",
       "01|01|Write the report|run|rurodi:root-prompt|0\n02|02|Plan the trip|run|rurodi:root-prompt|0\n"
       "03|03|Old plan|run|rurodi:root-prompt|0\n05|05|Review the code|run|rurodi:root-prompt|0\n"},
      {"each readable engine root has its prompt as the user's run fact",
       "SELECT substr(owner_task_id, -2), key, value_json, schema_id, authority, scope, version, source, "
       "superseded_by_id FROM context_facts ORDER BY owner_task_id;",
       "01|run.root_prompt|\"Write the report\"|rurodi.task-brief.v1|user|run|1|rurodi:migration:root-prompt|\n"
       "02|run.root_prompt|\"Plan the trip\"|rurodi.task-brief.v1|user|run|1|rurodi:migration:root-prompt|\n"
       "03|run.root_prompt|\"Old plan\"|rurodi.task-brief.v1|user|run|1|rurodi:migration:root-prompt|\n"
       "05|run.root_prompt|\"Review the code\"|rurodi.task-brief.v1|user|run|1|rurodi:migration:root-prompt|\n"
       "b2|run.root_prompt|\"\"|rurodi.task-brief.v1|user|run|1|rurodi:migration:root-prompt|\n"},
      {"an answered question becomes a note on two lines",
       "SELECT substr(owner_task_id, -2), content, scope, source_call_id, source_index FROM task_notes "
       "WHERE kind='user_input';",
       "05|Question: Which city?\nAnswer: Lisbon|subtree|rurodi:input:call_1|0\n"},
      {"question calls become requests, answered with the call's completion time",
       "SELECT substr(task_id, -2), substr(todo_id, -2), tool_call_id, question, scope, status, response, created_at, "
       "answered_at FROM input_requests ORDER BY tool_call_id;",
       "05|5a|call_1|Which city?|subtree|answered|Lisbon|NOW|2024-01-02T03:04:05+00:00\n"
       "03|03|call_2|Which color?|subtree|pending||NOW|\n"},
      {"running tasks get a running attempt",
       "SELECT substr(task_id, -2), ordinal, status, started_at, finished_at FROM task_attempts ORDER BY task_id;",
       "02|1|running|NOW|\n06|1|running|NOW|\n"},
      {"todos follow their ended task; a completed todo waits for its delegated child",
       "SELECT substr(id, -2), status, result_json, updated_at FROM task_todos WHERE id IN "
       "('b0000000-0000-4000-8000-000000000003', 'b0000000-0000-4000-8000-000000000004', "
       "'b0000000-0000-4000-8000-00000000005c', 'b0000000-0000-4000-8000-00000000005d') ORDER BY id;",
       "03|cancelled||NOW\n04|failed||NOW\n5c|blocked|{\"reason\":\"a delegated child is not completed\"}|NOW\n"
       "5d|completed|{\"done\":true}|2024-01-01T00:00:05+00:00\n"},
      {"every task's journal starts with a snapshot, oldest task first",
       "SELECT substr(task_id, -2), version, kind, payload_json FROM execution_events ORDER BY id;",
       "01|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"
       "02|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"
       "03|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"
       "04|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"
       "05|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"
       "06|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"
       "07|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"
       "id|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"
       "b2|1|migration_snapshot|{\"source\":\"pre_journal_projection\"}\n"},
      {"the snapshot holds the repaired state",
       "SELECT projection_json FROM execution_events WHERE task_id='a0000000-0000-4000-8000-000000000003';",
       "{\"status\":\"cancelled\",\"outcome\":\"failed\",\"wait_kind\":null,\"wait_call_id\":null,\"error\":null,"
       "\"turn_count\":0,\"todos\":[{\"id\":\"b0000000-0000-4000-8000-000000000003\",\"status\":\"cancelled\"}]}\n"},
      {"each journal row has its copy in the flat log",
       "SELECT COUNT(*) FROM execution_events JOIN events ON events.task_id=execution_events.task_id "
       "AND events.kind=execution_events.kind AND events.payload_json=execution_events.payload_json;",
       "9\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(c.sql), at_now(std::string(c.rows))) << c.what;
  }
}

TEST_F(OldDatabase, UnreadableRowsAreKeptAndNamedOnStandardError) {
  const std::string written = opened();
  struct Case {
    std::string_view migration;
    std::string_view table;
    std::string_view key;  // the row, as a condition on its table
    std::string_view reason;
  };
  const Case cases[] = {
      {"backfill_required_child_todo_links", "tasks", "id='a0000000-0000-4000-8000-0000000000b2'",
       "required_children_json does not parse: "},
      {"backfill_root_notes", "tasks", "id='not-a-uuid'", "invalid UUID \"not-a-uuid\""},
      {"backfill_root_notes", "tasks", "id='a0000000-0000-4000-8000-0000000000b2'",
       "task note content must not be empty"},
      {"backfill_root_context_facts", "tasks", "id='not-a-uuid'", "invalid UUID \"not-a-uuid\""},
      {"backfill_completed_input_notes", "tool_calls", "call_id='call_3'", "arguments_json is not JSON: "},
      {"backfill_completed_input_notes", "tool_calls", "call_id='call_6'", "unknown task note scope: galaxy"},
      {"backfill_completed_input_notes", "tool_calls", "call_id='call_8'", "result_json is not JSON: "},
      {"backfill_input_requests", "tool_calls", "call_id='call_3'", "arguments_json is not JSON: "},
      {"backfill_input_requests", "tool_calls", "call_id='call_4'", "todo_id must be a UUID"},
      {"backfill_input_requests", "tool_calls", "call_id='call_5'", "question must be a string"},
      {"backfill_input_requests", "tool_calls", "call_id='call_6'", "unknown task note scope: galaxy"},
      {"backfill_input_requests", "tool_calls", "call_id='call_7'",
       "todo_id b0000000-0000-4000-8000-0000000000ff names no todo"},
      {"backfill_input_requests", "tool_calls", "call_id='call_8'", "result_json is not JSON: "},
  };
  for (const Case& c : cases) {
    std::string rowid = query("SELECT rowid FROM " + std::string(c.table) + " WHERE " + std::string(c.key) + ";");
    rowid.pop_back();
    const std::string line = "[rurodi] migration " + std::string(c.migration) + ": skipped " + std::string(c.table) +
                             " row " + rowid + ": " + std::string(c.reason);
    EXPECT_NE(written.find(line), std::string::npos) << line << "\nnot in:\n" << written;
  }
  std::size_t lines = 0;
  for (std::size_t at = written.find("[rurodi] migration "); at != std::string::npos;
       at = written.find("[rurodi] migration ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, std::size(cases)) << written;
  // The rows stay as they were.
  EXPECT_EQ(query("SELECT required_children_json FROM tasks WHERE id='a0000000-0000-4000-8000-0000000000b2';"),
            "not json\n");
  EXPECT_EQ(query("SELECT arguments_json, status FROM tool_calls WHERE call_id='call_3';"), "not json|completed\n");
}

TEST_F(OldDatabase, ASecondOpenChangesNothing) {
  const std::string first_lines = opened();
  const std::string first = query(".dump");
  clock_.advance(1h);
  EXPECT_EQ(opened(), first_lines);
  EXPECT_EQ(query(".dump"), first);
}

TEST_F(OldDatabase, OutcomesFollowStatusesThatChangeBetweenOpens) {
  opened();
  query(
      "UPDATE tasks SET status='completed', outcome=NULL WHERE id='a0000000-0000-4000-8000-000000000003';"
      "UPDATE tasks SET status='cancelled', outcome='succeeded' WHERE id='a0000000-0000-4000-8000-000000000007';");
  opened();
  EXPECT_EQ(query("SELECT substr(id, -2), outcome FROM tasks WHERE id IN ('a0000000-0000-4000-8000-000000000003', "
                  "'a0000000-0000-4000-8000-000000000007') ORDER BY id;"),
            "03|succeeded\n07|succeeded\n");
}

TEST_F(OldDatabase, AFailingMigrationLeavesNothingHalfDoneAndTheNextOpenFinishes) {
  // A database that refuses the root note of task 05, after the notes of 01 to 03 could go in.
  query(
      "CREATE TRIGGER refuse_note BEFORE INSERT ON task_notes "
      "WHEN NEW.owner_task_id='a0000000-0000-4000-8000-000000000005' "
      "BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END;");
  auto failed = open();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("migrating the tasks schema: backfill_root_notes: "), std::string::npos)
      << failed.error();
  EXPECT_NE(failed.error().find("refused by a trigger"), std::string::npos) << failed.error();
  // The migrations before it stay; none of its notes and nothing after it is there.
  EXPECT_EQ(query("SELECT COUNT(*) FROM task_todos;"), "12\n");
  EXPECT_EQ(query("SELECT COUNT(*) FROM task_notes;"), "0\n");
  EXPECT_EQ(query("SELECT COUNT(*) FROM context_facts;"), "0\n");

  query("DROP TRIGGER refuse_note;");
  opened();
  EXPECT_EQ(query("SELECT COUNT(*) FROM task_notes WHERE kind='root_prompt';"), "4\n");
  EXPECT_EQ(query("SELECT COUNT(*) FROM context_facts;"), "5\n");
}

TEST(TaskMigrationColumns, ExactNamesAndAdditionOnlyWhenMissing) {
  orvex_testing::TempDir dir("rurodi-migrations");
  auto store = rurodi_db::Store::open_with((dir.path() / "tasks.sqlite").string(), {&schema::tasks()});
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  auto conn = store->connection();
  ASSERT_TRUE(conn.has_value()) << conn.error().to_string();

  struct Case {
    std::string_view table, column;
    bool present;
  };
  for (const Case& c : {Case{"tasks", "host_ref", true}, Case{"tasks", "Host_ref", false},
                        Case{"tasks", "host_re", false}, Case{"tool_calls", "completed_at", true}}) {
    auto present = migrations::column_exists(conn->conn(), c.table, c.column);
    ASSERT_TRUE(present.has_value()) << present.error().to_string();
    EXPECT_EQ(*present, c.present) << c.table << "." << c.column;
  }
  // Run on a present column, the statement would fail (a duplicate column): it is not run.
  auto kept = migrations::ensure_column(conn->conn(), "tasks", "host", "ALTER TABLE tasks ADD COLUMN host TEXT");
  EXPECT_TRUE(kept.has_value()) << kept.error().to_string();
  auto added = migrations::ensure_column(conn->conn(), "tasks", "note", "ALTER TABLE tasks ADD COLUMN note TEXT");
  ASSERT_TRUE(added.has_value()) << added.error().to_string();
  EXPECT_EQ(migrations::column_exists(conn->conn(), "tasks", "note").value_or(false), true);
}

}  // namespace
}  // namespace rurodi_task_store::store
