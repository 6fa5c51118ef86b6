// The record operations on a real task database: the journal, tool calls, notes, roots and context
// facts, checked through the rows they leave.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-task-store/checkpoint.h"
#include "libs/execution/rurodi-task-store/context.h"
#include "libs/execution/rurodi-task-store/records.h"
#include "libs/execution/rurodi-task-store/schema.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace rurodi_task_store::store {
namespace {

using orvex_hash::Uuid;
using orvex_testing::json;
using rurodi_model::model::ContextAuthority;
using rurodi_model::model::ContextFact;
using rurodi_model::model::TaskNoteInput;
using rurodi_model::model::TaskNoteScope;

// A database with the tasks schema's creation text, foreign keys on as the store runs, and no
// syncing (which matters only when the machine stops).
orvex_sqlite::Connection open_tasks_database(const std::filesystem::path& file) {
  auto conn = orvex_sqlite::Connection::open(file.string());
  if (!conn) throw std::runtime_error(conn.error().to_string());
  const std::string_view pragmas = "PRAGMA foreign_keys=ON; PRAGMA synchronous=OFF;";
  for (std::string_view batch : {pragmas, schema::tasks_ddl()}) {
    if (auto done = conn->execute_batch(batch); !done) throw std::runtime_error(done.error().to_string());
  }
  return std::move(*conn);
}

class TaskRecords : public ::testing::Test {
 protected:
  TaskRecords() : conn_(open_tasks_database(dir_.path() / "tasks.sqlite")) {}

  // A task row with the columns every task needs; the rest keep their defaults.
  Uuid add_task(std::optional<Uuid> parent = std::nullopt, std::string_view status = "running") {
    const Uuid id = Uuid::new_v4();
    std::optional<std::string> parent_text;
    if (parent) parent_text = parent->to_string();
    run("INSERT INTO tasks(id, parent_id, template_id, template_version, system_prompt, context, prompt, tools_json, "
        "status, created_at, updated_at) VALUES(?1, ?2, 'general', 1, 'sys', 'ctx', 'do it', '[]', ?3, ?4, ?4)",
        id.to_string(), parent_text, status, stamp_);
    return id;
  }

  template <class... Args>
  void run(std::string_view sql, const Args&... args) {
    auto stmt = conn_.prepare(sql);
    ASSERT_TRUE(stmt.has_value()) << stmt.error().to_string();
    auto done = stmt->execute(args...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }

  // Every row of a query, each row's columns as text joined by "|" (NULL as "NULL").
  template <class... Args>
  std::vector<std::string> rows(std::string_view sql, const Args&... args) {
    std::vector<std::string> out;
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().to_string();
    if (!stmt) return out;
    auto walked = stmt->for_each(
        [&out](const orvex_sqlite::Statement& row) -> orvex_sqlite::Result<void> {
          std::string line;
          for (int column = 0; column < row.column_count(); ++column) {
            if (column) line += '|';
            if (row.is_null(column)) {
              line += "NULL";
            } else if (auto number = row.get<std::int64_t>(column)) {
              line += std::to_string(*number);
            } else {
              auto text = row.get<std::string>(column);
              if (!text) return std::unexpected(text.error());
              line += *text;
            }
          }
          out.push_back(std::move(line));
          return {};
        },
        args...);
    EXPECT_TRUE(walked.has_value()) << walked.error().to_string();
    return out;
  }

  std::string now() const { return rurodi_db::now(clock_); }

  orvex_testing::TempDir dir_{"rurodi-records"};
  orvex_sqlite::Connection conn_;
  orvex_clock::ManualClock clock_{orvex_clock::WallTime{std::chrono::seconds{1'780'000'000}}};
  rurodi_db::ScopedClock scoped_clock_{clock_};
  const std::string stamp_ = "2026-01-01T00:00:00+00:00";
};

// ---- journal ----

TEST_F(TaskRecords, JournalCountsVersionsPerTaskAndCopiesEachEventToTheFlatLog) {
  const Uuid a = add_task();
  const Uuid b = add_task();
  // The payload is stored compact, its keys in the order given.
  const auto payload = json(R"({ "zeta": 1, "alpha": [true, null, "x"] })");
  ASSERT_TRUE(checkpoint::event(conn_, a.to_string(), "task_created", payload));
  const std::string first_stamp = now();
  clock_.advance(std::chrono::milliseconds(5));
  ASSERT_TRUE(checkpoint::event(conn_, b.to_string(), "task_created", json("{}")));
  ASSERT_TRUE(checkpoint::event(conn_, a.to_string(), "note", json(R"({"n":2})")));

  EXPECT_EQ(rows("SELECT task_id, version, kind, payload_json FROM execution_events ORDER BY id"),
            (std::vector<std::string>{a.to_string() + "|1|task_created|{\"zeta\":1,\"alpha\":[true,null,\"x\"]}",
                                      b.to_string() + "|1|task_created|{}", a.to_string() + "|2|note|{\"n\":2}"}));
  EXPECT_EQ(rows("SELECT task_id, kind, payload_json, created_at FROM events ORDER BY id"),
            (std::vector<std::string>{
                a.to_string() + "|task_created|{\"zeta\":1,\"alpha\":[true,null,\"x\"]}|" + first_stamp,
                b.to_string() + "|task_created|{}|" + now(), a.to_string() + "|note|{\"n\":2}|" + now()}));
}

TEST_F(TaskRecords, JournalProjectionShowsTheTaskAsTheTransactionLeftIt) {
  const Uuid task = add_task(std::nullopt, "queued");
  auto tx = orvex_sqlite::Transaction::begin_immediate(conn_);
  ASSERT_TRUE(tx.has_value());
  run("UPDATE tasks SET status='waiting', wait_kind='input', wait_call_id='call-7', turn_count=3 WHERE id=?1",
      task.to_string());
  ASSERT_TRUE(checkpoint::event(conn_, task.to_string(), "task_waiting", json("{}")));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(rows("SELECT projection_json FROM execution_events"),
            (std::vector<std::string>{R"({"status":"waiting","outcome":null,"wait_kind":"input",)"
                                      R"("wait_call_id":"call-7","error":null,"turn_count":3,"todos":[]})"}));
}

TEST_F(TaskRecords, JournalKindsCloseTheRunningAttemptByteExactly) {
  struct Case {
    const char* kind;
    const char* attempt_status;  // the running attempt's status afterwards
    bool finished;
  };
  const Case cases[] = {
      {"task_completed", "completed", true},    {"task_failed", "failed", true},
      {"task_cancelled", "cancelled", true},    {"task_blocked", "blocked", true},
      {"task_waiting", "checkpointed", true},   {"task_checkpointed", "checkpointed", true},
      {"input_requested", "checkpointed", true}, {"task_running", "running", false},
      {"task_created", "running", false},       {"migration_snapshot", "running", false},
      {"Task_Completed", "running", false},     {"task_completed ", "running", false},
  };
  for (const Case& c : cases) {
    const Uuid task = add_task();
    run("INSERT INTO task_attempts(id, task_id, ordinal, lease_token, status, started_at, finished_at) "
        "VALUES(?1, ?2, 1, ?3, 'interrupted', ?4, ?4)",
        Uuid::new_v4().to_string(), task.to_string(), Uuid::new_v4().to_string(), stamp_);
    run("INSERT INTO task_attempts(id, task_id, ordinal, lease_token, status, started_at) "
        "VALUES(?1, ?2, 2, ?3, 'running', ?4)",
        Uuid::new_v4().to_string(), task.to_string(), Uuid::new_v4().to_string(), stamp_);
    ASSERT_TRUE(checkpoint::event(conn_, task.to_string(), c.kind, json("{}"))) << c.kind;
    const std::string finished = c.finished ? now() : "NULL";
    EXPECT_EQ(rows("SELECT ordinal, status, finished_at FROM task_attempts WHERE task_id=?1 ORDER BY ordinal",
                   task.to_string()),
              (std::vector<std::string>{"1|interrupted|" + stamp_,
                                        std::string("2|") + c.attempt_status + "|" + finished}))
        << c.kind;
  }
}

TEST_F(TaskRecords, JournalOfAnUnknownTaskFailsWithNoRowAndWritesNothing) {
  auto recorded = checkpoint::event(conn_, Uuid::new_v4().to_string(), "task_created", json("{}"));
  ASSERT_FALSE(recorded.has_value());
  EXPECT_TRUE(recorded.error().is_no_row()) << recorded.error().to_string();
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM execution_events) + (SELECT COUNT(*) FROM events)"),
            std::vector<std::string>{"0"});
}

TEST_F(TaskRecords, ProjectionNullsUnsetColumnsAndListsTodosInPlanOrder) {
  const Uuid bare = add_task(std::nullopt, "queued");
  auto projection = checkpoint::task_projection(conn_, bare.to_string());
  ASSERT_TRUE(projection.has_value()) << projection.error().to_string();
  EXPECT_EQ(orvex_json::to_string(*projection),
            R"({"status":"queued","outcome":null,"wait_kind":null,"wait_call_id":null,"error":null,)"
            R"("turn_count":0,"todos":[]})");

  // Ordered by position, then creation time, then id.
  const Uuid task = add_task(std::nullopt, "failed");
  run("UPDATE tasks SET outcome='failed', error='it broke', turn_count=4294967295 WHERE id=?1", task.to_string());
  struct Todo {
    const char* id;
    int position;
    const char* created_at;
    const char* status;
  };
  const Todo todos[] = {
      {"00000000-0000-4000-8000-000000000004", 2, "2026-01-01T00:00:00+00:00", "pending"},
      {"00000000-0000-4000-8000-000000000003", 1, "2026-01-02T00:00:00+00:00", "failed"},
      {"00000000-0000-4000-8000-000000000002", 1, "2026-01-01T00:00:00+00:00", "completed"},
      {"00000000-0000-4000-8000-000000000001", 1, "2026-01-01T00:00:00+00:00", "in_progress"},
  };
  for (const Todo& todo : todos) {
    run("INSERT INTO task_todos(id, task_id, position, title, status, created_at, updated_at) "
        "VALUES(?1, ?2, ?3, 'step', ?4, ?5, ?5)",
        todo.id, task.to_string(), todo.position, todo.status, todo.created_at);
  }
  projection = checkpoint::task_projection(conn_, task.to_string());
  ASSERT_TRUE(projection.has_value()) << projection.error().to_string();
  EXPECT_EQ(orvex_json::to_string(*projection),
            R"({"status":"failed","outcome":"failed","wait_kind":null,"wait_call_id":null,"error":"it broke",)"
            R"("turn_count":4294967295,"todos":[)"
            R"({"id":"00000000-0000-4000-8000-000000000001","status":"in_progress"},)"
            R"({"id":"00000000-0000-4000-8000-000000000002","status":"completed"},)"
            R"({"id":"00000000-0000-4000-8000-000000000003","status":"failed"},)"
            R"({"id":"00000000-0000-4000-8000-000000000004","status":"pending"}]})");
}

// ---- tool calls ----

TEST_F(TaskRecords, ToolCallUpsertKeepsTheCallAndFollowsItsStatus) {
  const Uuid task = add_task();
  const Uuid first_child = add_task(task);
  const Uuid second_child = add_task(task);
  struct Step {
    const char* name;
    const char* arguments;
    const char* status;
    std::optional<const char*> result;
    std::optional<Uuid> child;
    std::string want;  // name|arguments_json|status|result_json|child_task_id|completed_at
  };
  const std::string call_args = R"({"b":1,"a":"x"})";
  const std::vector<Step> steps = {
      {"spawn", R"({ "b": 1, "a": "x" })", "waiting", std::nullopt, first_child,
       "spawn|" + call_args + "|waiting|NULL|" + first_child.to_string() + "|NULL"},
      // A later write keeps the first name and arguments, and the child when it names none.
      {"renamed", R"({"other":true})", "completed", R"({"ok":true})", std::nullopt,
       "spawn|" + call_args + "|completed|{\"ok\":true}|" + first_child.to_string() + "|" + now()},
      // A status that is not final clears the completion time and the result.
      {"spawn", "{}", "waiting", std::nullopt, second_child,
       "spawn|" + call_args + "|waiting|NULL|" + second_child.to_string() + "|NULL"},
      {"spawn", "{}", "failed", R"("no")", std::nullopt,
       "spawn|" + call_args + "|failed|\"no\"|" + second_child.to_string() + "|" + now()},
      {"spawn", "{}", "Completed", std::nullopt, std::nullopt,
       "spawn|" + call_args + "|Completed|NULL|" + second_child.to_string() + "|NULL"},
  };
  for (const Step& step : steps) {
    const rurodi_model::model::ToolCall call{"call-1", step.name, json(step.arguments)};
    std::optional<orvex_json::Value> result;
    if (step.result) result = json(*step.result);
    ASSERT_TRUE(checkpoint::upsert_tool_call(conn_, task, call, step.status, result, step.child)) << step.status;
    EXPECT_EQ(rows("SELECT name, arguments_json, status, result_json, child_task_id, completed_at FROM tool_calls"),
              std::vector<std::string>{step.want})
        << step.status;
  }
}

// ---- notes and roots ----

TEST_F(TaskRecords, RootIsFoundFromAnyTaskOfTheTree) {
  const Uuid root = add_task();
  const Uuid child = add_task(root);
  const Uuid grandchild = add_task(child);
  for (const Uuid& task : {root, child, grandchild}) {
    auto found = records::root_task_id(conn_, task);
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    EXPECT_EQ(*found, root);
  }
  auto unknown = records::root_task_id(conn_, Uuid::new_v4());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().is_no_row());
}

TEST_F(TaskRecords, NotesAreTrimmedAndEmptyOnesRefused) {
  const Uuid root = add_task();
  const Uuid owner = add_task(root);
  struct Case {
    TaskNoteInput note;
    std::optional<const char*> source_call_id;
    std::optional<std::uint32_t> source_index;
    std::string want;  // the stored row, or the refusal
  };
  const Case cases[] = {
      {{"  decision\t", "\u00a0 use the cache \u2003\n", TaskNoteScope::Run}, "call-1", 0,
       "decision|use the cache|run|call-1|0"},
      {{"fact", "kept  inside", TaskNoteScope::Subtree}, std::nullopt, std::nullopt,
       "fact|kept  inside|subtree|NULL|NULL"},
      {{" \t ", "content", TaskNoteScope::Run}, std::nullopt, std::nullopt, "task note kind must not be empty"},
      {{"", "", TaskNoteScope::Run}, std::nullopt, std::nullopt, "task note kind must not be empty"},
      {{"kind", "   ", TaskNoteScope::Run}, std::nullopt, std::nullopt, "task note content must not be empty"},
      {{"kind", "\u3000\u2028", TaskNoteScope::Run}, std::nullopt, std::nullopt, "task note content must not be empty"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> call;
    if (c.source_call_id) call = *c.source_call_id;
    auto id = records::insert_note(conn_, owner, c.note, call, c.source_index);
    if (!id) {
      EXPECT_EQ(id.error().to_string(), c.want);
      continue;
    }
    EXPECT_EQ(rows("SELECT root_task_id, owner_task_id, created_at, updated_at FROM task_notes WHERE id=?1",
                   id->to_string()),
              std::vector<std::string>{root.to_string() + "|" + owner.to_string() + "|" + now() + "|" + now()});
    EXPECT_EQ(rows("SELECT kind, content, scope, source_call_id, source_index FROM task_notes WHERE id=?1",
                   id->to_string()),
              std::vector<std::string>{c.want});
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM task_notes"), std::vector<std::string>{"2"});
}

TEST_F(TaskRecords, NoteSourcesAreUniquePerOwnerAndUnknownOwnersRefused) {
  const Uuid owner = add_task();
  const TaskNoteInput note{"kind", "content", TaskNoteScope::Subtree};
  ASSERT_TRUE(records::insert_note(conn_, owner, note, "call-1", 0));
  ASSERT_TRUE(records::insert_note(conn_, owner, note, "call-1", 1));
  auto again = records::insert_note(conn_, owner, note, "call-1", 0);
  ASSERT_FALSE(again.has_value());
  ASSERT_TRUE(again.error().sqlite.has_value());
  EXPECT_EQ(again.error().sqlite->code, 2067) << again.error().to_string();  // SQLITE_CONSTRAINT_UNIQUE
  // Notes without a source do not collide.
  ASSERT_TRUE(records::insert_note(conn_, owner, note, std::nullopt, std::nullopt));
  ASSERT_TRUE(records::insert_note(conn_, owner, note, std::nullopt, std::nullopt));

  auto unknown = records::insert_note(conn_, Uuid::new_v4(), note, std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().is_no_row());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM task_notes"), std::vector<std::string>{"4"});
}

// ---- context facts ----

class ContextFacts : public TaskRecords {
 protected:
  rurodi_db::Result<Uuid> set(const Uuid& owner, std::string_view key, const char* value, ContextAuthority authority,
                              TaskNoteScope scope) {
    return context::insert_context_fact(conn_, owner, key, json(value), "rurodi.test.v1", authority, scope,
                                        "test");
  }
  // The effective facts of the task as "key=value" texts.
  std::vector<std::string> effective(const Uuid& task) {
    std::vector<std::string> out;
    auto facts = context::load_effective_context_facts(conn_, task);
    EXPECT_TRUE(facts.has_value()) << facts.error().to_string();
    if (facts) {
      for (const ContextFact& fact : *facts) out.push_back(fact.key + "=" + orvex_json::to_string(fact.value));
    }
    return out;
  }
};

TEST_F(ContextFacts, EachNewFactOfASlotSupersedesTheCurrentOne) {
  const Uuid root = add_task();
  auto first = set(root, "run.root_prompt", R"("fix the build")", ContextAuthority::User, TaskNoteScope::Run);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  auto second = set(root, "run.root_prompt", R"("fix the tests")", ContextAuthority::User, TaskNoteScope::Run);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_EQ(rows("SELECT id, version, value_json, superseded_by_id FROM context_facts ORDER BY version"),
            (std::vector<std::string>{first->to_string() + "|1|\"fix the build\"|" + second->to_string(),
                                      second->to_string() + "|2|\"fix the tests\"|NULL"}));

  // Versions count per root and key across both scopes; the subtree slot is a slot of its own.
  const Uuid child = add_task(root);
  auto subtree = set(child, "run.root_prompt", R"("child's")", ContextAuthority::User, TaskNoteScope::Subtree);
  ASSERT_TRUE(subtree.has_value()) << subtree.error().to_string();
  EXPECT_EQ(rows("SELECT version, scope, superseded_by_id IS NULL FROM context_facts WHERE id=?1",
                 subtree->to_string()),
            std::vector<std::string>{"3|subtree|1"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM context_facts WHERE superseded_by_id IS NULL"), std::vector<std::string>{"2"});
}

TEST_F(ContextFacts, AHigherAuthorityHoldsItsKey) {
  struct Case {
    ContextAuthority held;
    ContextAuthority incoming;
    std::string want;  // "" when the new fact replaces the old one
  };
  const Case cases[] = {
      {ContextAuthority::System, ContextAuthority::Agent,
       "context fact 'plan.goal' is owned by higher-authority source 'system'"},
      {ContextAuthority::User, ContextAuthority::System,
       "context fact 'plan.goal' is owned by higher-authority source 'user'"},
      {ContextAuthority::User, ContextAuthority::Agent,
       "context fact 'plan.goal' is owned by higher-authority source 'user'"},
      {ContextAuthority::System, ContextAuthority::User, ""},
      {ContextAuthority::Agent, ContextAuthority::System, ""},
      {ContextAuthority::Agent, ContextAuthority::Agent, ""},
      {ContextAuthority::System, ContextAuthority::System, ""},
      {ContextAuthority::User, ContextAuthority::User, ""},
  };
  for (const TaskNoteScope scope : {TaskNoteScope::Run, TaskNoteScope::Subtree}) {
    for (const Case& c : cases) {
      const Uuid root = add_task();
      ASSERT_TRUE(set(root, "plan.goal", "1", c.held, scope));
      auto replaced = set(root, "plan.goal", "2", c.incoming, scope);
      const std::string label = std::string(to_text(scope)) + " " + std::string(to_text(c.held)) + " <- " +
                                std::string(to_text(c.incoming));
      if (c.want.empty()) {
        EXPECT_TRUE(replaced.has_value()) << label << ": " << replaced.error().to_string();
        EXPECT_EQ(effective(root), std::vector<std::string>{"plan.goal=2"}) << label;
      } else {
        EXPECT_EQ(replaced.error().to_string(), c.want) << label;
        EXPECT_EQ(rows("SELECT COUNT(*), MIN(superseded_by_id IS NULL) FROM context_facts WHERE root_task_id=?1",
                       root.to_string()),
                  std::vector<std::string>{"1|1"})
            << label;
      }
    }
  }
}

TEST_F(ContextFacts, TheFactsInEffectForTheOwnerGuardOtherSlotsToo) {
  // root ─ parent ─ owner: the parent's user fact holds the key for the owner's subtree, so a run
  // fact of lower authority is refused although it would live in another slot.
  const Uuid root = add_task();
  const Uuid parent = add_task(root);
  const Uuid owner = add_task(parent);
  ASSERT_TRUE(set(parent, "k", "1", ContextAuthority::User, TaskNoteScope::Subtree));
  auto refused = set(owner, "k", "2", ContextAuthority::System, TaskNoteScope::Run);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "context fact 'k' is owned by higher-authority source 'user'");
  // The root is outside the parent's subtree: the same run fact set from there is accepted.
  EXPECT_TRUE(set(root, "k", "2", ContextAuthority::System, TaskNoteScope::Run));
  EXPECT_EQ(effective(owner), std::vector<std::string>{"k=1"});
  EXPECT_EQ(effective(root), std::vector<std::string>{"k=2"});
}

TEST_F(ContextFacts, EffectiveFactsPreferAuthorityThenTheNearestOwner) {
  struct Fact {
    const char* owner;  // "root", "parent", "child" or "sibling" (the parent's other child)
    ContextAuthority authority;
    TaskNoteScope scope;
    const char* value;
  };
  struct Case {
    const char* name;
    std::vector<Fact> facts;  // set in this order
    std::vector<std::string> child_sees;
  };
  const auto agent = ContextAuthority::Agent;
  const auto system = ContextAuthority::System;
  const auto run = TaskNoteScope::Run;
  const auto subtree = TaskNoteScope::Subtree;
  const Case cases[] = {
      {"subtree beats run at the same authority",
       {{"root", agent, run, "1"}, {"parent", agent, subtree, "2"}},
       {"k=2"}},
      {"higher authority beats nearer owner", {{"parent", agent, subtree, "2"}, {"root", system, run, "1"}}, {"k=1"}},
      {"own subtree beats the parent's", {{"parent", agent, subtree, "2"}, {"child", agent, subtree, "3"}}, {"k=3"}},
      {"parent's system beats own agent", {{"child", agent, subtree, "3"}, {"parent", system, subtree, "2"}}, {"k=2"}},
      {"root's subtree reaches the child", {{"root", agent, subtree, "4"}}, {"k=4"}},
      {"a run fact of any owner holds", {{"sibling", agent, run, "5"}}, {"k=5"}},
      {"a sibling's subtree fact does not", {{"sibling", system, subtree, "6"}}, {}},
  };
  for (const Case& c : cases) {
    const Uuid root = add_task();
    const Uuid parent = add_task(root);
    const Uuid child = add_task(parent);
    const Uuid sibling = add_task(parent);
    auto owner_of = [&](std::string_view name) {
      return name == "root" ? root : name == "parent" ? parent : name == "child" ? child : sibling;
    };
    for (const Fact& fact : c.facts) {
      auto stored = set(owner_of(fact.owner), "k", fact.value, fact.authority, fact.scope);
      ASSERT_TRUE(stored.has_value()) << c.name << ": " << stored.error().to_string();
    }
    EXPECT_EQ(effective(child), c.child_sees) << c.name;
  }
}

TEST_F(ContextFacts, EffectiveFactsComeWholeInKeyByteOrder) {
  const Uuid root = add_task();
  const Uuid child = add_task(root);
  for (const char* key : {"b", "a", "B", "\u00e9", "a.b"}) {
    ASSERT_TRUE(set(root, key, "true", ContextAuthority::Agent, TaskNoteScope::Run));
  }
  auto fact = context::insert_context_fact(conn_, child, "a", json(R"({"z":1,"y":[2]})"), "rurodi.brief.v2",
                                           ContextAuthority::System, TaskNoteScope::Subtree, "rurodi:test");
  ASSERT_TRUE(fact.has_value()) << fact.error().to_string();
  EXPECT_EQ(effective(child), (std::vector<std::string>{"B=true", R"(a={"z":1,"y":[2]})", "a.b=true", "b=true",
                                                        "\u00e9=true"}));
  auto facts = context::load_effective_context_facts(conn_, child);
  ASSERT_TRUE(facts.has_value());
  const ContextFact want{*fact,
                         root,
                         child,
                         "a",
                         json(R"({"z":1,"y":[2]})"),
                         "rurodi.brief.v2",
                         ContextAuthority::System,
                         TaskNoteScope::Subtree,
                         2,
                         "rurodi:test"};
  EXPECT_EQ((*facts)[1], want);
  EXPECT_EQ(effective(Uuid::new_v4()), std::vector<std::string>{});
}

TEST_F(ContextFacts, AStoredRowThatDoesNotParseFailsTheRead) {
  struct Case {
    std::string change;  // an UPDATE of the one fact
    std::string want;
  };
  const Uuid root = add_task();
  const Case cases[] = {
      {"UPDATE context_facts SET authority='admin'", "unknown context authority 'admin'"},
      {"UPDATE context_facts SET scope='global'", "unknown task note scope: global"},
      {"UPDATE context_facts SET value_json='{nope'", orvex_json::read("{nope").error().to_string()},
      {"UPDATE context_facts SET owner_task_id='" + root.to_string() + "x'",
       orvex_hash::Uuid::parse(root.to_string() + "x").error()},
  };
  for (const Case& c : cases) {
    run("DELETE FROM context_facts");
    ASSERT_TRUE(set(root, "k", "1", ContextAuthority::Agent, TaskNoteScope::Run));
    run("PRAGMA ignore_check_constraints=ON");
    run("PRAGMA foreign_keys=OFF");
    run(c.change);
    run("PRAGMA foreign_keys=ON");
    run("PRAGMA ignore_check_constraints=OFF");
    auto facts = context::load_effective_context_facts(conn_, root);
    ASSERT_FALSE(facts.has_value()) << c.change;
    EXPECT_EQ(facts.error().to_string(), c.want);
    // A new fact for the same owner reads the facts in effect first, and fails the same way.
    EXPECT_FALSE(set(root, "other", "1", ContextAuthority::User, TaskNoteScope::Run).has_value()) << c.change;
  }
}

}  // namespace
}  // namespace rurodi_task_store::store
