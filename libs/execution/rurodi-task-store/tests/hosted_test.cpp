// The hosted task store on a real task database: the rows, journal and attempts each operation
// leaves, the readers' order and filtering, and the refusals.
#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-task-store/hosted.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-task-store/schema.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_task_store::store::hosted {
namespace {

namespace fs = std::filesystem;
namespace model = rurodi_model::model;
using namespace std::chrono_literals;
using model::TaskStatus;
using orvex_hash::Uuid;
using orvex_testing::json;

const orvex_clock::WallTime kStart{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}};
constexpr std::string_view kNow = "2025-01-01T00:00:00+00:00";
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

class Hosted : public ::testing::Test {
 protected:
  Hosted() {
    auto opened = rurodi_db::Store::open_with(db_.string(), {&schema::tasks()});
    if (!opened) throw std::runtime_error(opened.error().to_string());
    store_.emplace(std::move(*opened));
    hosted_.emplace(*store_);
  }

  Uuid create(std::string_view host_ref, std::string_view host = "orvex-desktop") {
    auto id = hosted_->create_hosted_task({std::string(host), std::string(host_ref), "Do it", "Sys", "Ctx"});
    if (!id) throw std::runtime_error(id.error().to_string());
    return *id;
  }

  // A task row written directly, as the engine (no host) or a host would have left it.
  void insert_task(std::string_view id, std::optional<std::string_view> host, std::optional<std::string_view> host_ref,
                   std::string_view status = "running", std::string_view created_at = kNow) {
    auto conn = store_->connection();
    ASSERT_TRUE(conn.has_value());
    auto inserted = rurodi_db::execute_once(
        conn->conn(),
        "INSERT INTO tasks(id, template_id, template_version, system_prompt, context, prompt, tools_json, status, "
        "host, host_ref, created_at, updated_at) VALUES(?1, 'general', 1, 's', 'c', 'p', '[]', ?2, ?3, ?4, ?5, ?5)",
        id, status, host, host_ref, created_at);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
  }

  // The rows of a query as the sqlite3 shell lists them ("a|b" per line, NULL as nothing).
  std::string query(const std::string& sql) { return orvex_testing::sqlite3_run(db_, sql + "\n"); }
  std::string query_of(const Uuid& id, const std::string& sql_with_id) {
    std::string sql = sql_with_id;
    const std::string text = "'" + id.to_string() + "'";
    for (std::size_t at = sql.find("ID"); at != std::string::npos; at = sql.find("ID", at + text.size())) {
      sql.replace(at, 2, text);
    }
    return query(sql);
  }

  orvex_clock::ManualClock clock_{kStart};
  rurodi_db::ScopedClock scoped_clock_{clock_};
  orvex_testing::TempDir dir_{"rurodi-hosted"};
  fs::path db_ = dir_.path() / "tasks.sqlite";
  std::optional<rurodi_db::Store> store_;
  std::optional<HostedTaskStore> hosted_;
};

TEST_F(Hosted, CreationWritesTheRowTheJournalAndTheFirstAttempt) {
  const Uuid id = create("t1");
  EXPECT_EQ(query_of(id,
                     "SELECT template_id, template_version, system_prompt, context, prompt, tools_json, status, host, "
                     "host_ref, created_at, updated_at, parent_id IS NULL, required_children_json, artifacts_json, "
                     "blockers_json, turn_count, completion_retries, interactive FROM tasks WHERE id=ID;"),
            "hosted|1|Sys|Ctx|Do it|[]|running|orvex-desktop|t1|" + std::string(kNow) + "|" + std::string(kNow) +
                "|1|[]|[]|[]|0|0|0\n");
  EXPECT_EQ(query_of(id, "SELECT ordinal, status, started_at, finished_at FROM task_attempts WHERE task_id=ID;"),
            "1|running|" + std::string(kNow) + "|\n");
  const std::string attempt = query_of(id, "SELECT id || '|' || lease_token FROM task_attempts WHERE task_id=ID;");
  const std::string attempt_id = attempt.substr(0, 36), lease = attempt.substr(37, 36);
  EXPECT_EQ(query_of(id, "SELECT version, kind, payload_json FROM execution_events WHERE task_id=ID ORDER BY version;"),
            "1|task_created|{\"host\":\"orvex-desktop\",\"host_ref\":\"t1\"}\n"
            "2|task_running|{\"attempt_id\":\"" +
                attempt_id + "\",\"attempt\":1,\"lease_token\":\"" + lease + "\"}\n");
  EXPECT_EQ(query_of(id, "SELECT kind FROM events WHERE task_id=ID ORDER BY id;"), "task_created\ntask_running\n");

  auto listed = hosted_->hosted_tasks("orvex-desktop", {});
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  EXPECT_EQ(*listed,
            (std::vector<HostedTask>{{id, "t1", TaskStatus::Running, "Do it", "Sys", "Ctx", std::string(kNow)}}));
}

TEST_F(Hosted, ABlankHostOrReferenceIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string_view host, host_ref;
  };
  for (const Case& c :
       {Case{"", "t1"}, Case{"orvex-desktop", "   "}, Case{"\u00a0\u2003", "t1"}, Case{"orvex-desktop", "\t\n"}}) {
    auto id = hosted_->create_hosted_task({std::string(c.host), std::string(c.host_ref), "p", "s", "c"});
    ASSERT_FALSE(id.has_value()) << c.host << "/" << c.host_ref;
    EXPECT_EQ(id.error().to_string(), "a hosted task needs a host and the host's id for it");
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM tasks;"), "0\n");
  // Stored as given, white space and all.
  const Uuid id = create(" t2 ", " orvex-desktop ");
  EXPECT_EQ(query_of(id, "SELECT '[' || host || '][' || host_ref || ']' FROM tasks WHERE id=ID;"),
            "[ orvex-desktop ][ t2 ]\n");
}

TEST_F(Hosted, NextHostedNumberIsOnePastTheLargestNumberedReference) {
  struct Case {
    std::string_view what;
    std::vector<std::optional<std::string_view>> refs;
    std::string_view prefix;
    std::uint64_t next;
  };
  const Case cases[] = {
      {"numbers, a non-number, the bare prefix, a sign and NULL",
       {"t1", "t9", "t10", "tx", "t", "t-3", std::nullopt},
       "t",
       11},
      {"no references", {}, "t", 1},
      {"a leading plus", {"t+5"}, "t", 6},
      {"letter case, trailing text and spaces do not count", {"T7", "t7x", "t 3", "t3 "}, "t", 1},
      {"a lone or doubled plus does not count", {"t+", "t++1"}, "t", 1},
      {"the largest number saturates", {"t18446744073709551615"}, "t", kMax},
      {"an overflowing number does not count", {"t18446744073709551616", "t4"}, "t", 5},
      {"a longer prefix", {"task-2", "t9"}, "task-", 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string host = "host-" + std::to_string(++n);
    for (const auto& ref : c.refs) insert_task(Uuid::new_v4().to_string(), host, ref);
    // Another host's references never count.
    insert_task(Uuid::new_v4().to_string(), "other-" + host, "t50");
    auto next = hosted_->next_hosted_number(host, c.prefix);
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    EXPECT_EQ(*next, c.next) << c.what;
  }
}

TEST_F(Hosted, HostedTasksListOldestFirstAndFilterByStatus) {
  const Uuid earlier = Uuid::new_v4();
  insert_task(earlier.to_string(), "orvex-desktop", "t0", "running", "2024-12-31T23:59:59+00:00");
  const Uuid first = create("t1");
  const Uuid second = create("t2");  // the same time as t1: insertion order breaks the tie
  ASSERT_TRUE(hosted_->finish_hosted(second, HostedEnd::Blocked, nullptr).has_value());
  create("t9", "another-host");
  insert_task(Uuid::new_v4().to_string(), std::nullopt, std::nullopt);  // the engine's

  struct Case {
    std::vector<TaskStatus> statuses;
    std::vector<Uuid> ids;
  };
  for (const Case& c : {Case{{}, {earlier, first, second}}, Case{{TaskStatus::Blocked}, {second}},
                        Case{{TaskStatus::Running, TaskStatus::Blocked}, {earlier, first, second}},
                        Case{{TaskStatus::Completed}, {}}}) {
    auto listed = hosted_->hosted_tasks("orvex-desktop", c.statuses);
    ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
    std::vector<Uuid> ids;
    for (const HostedTask& task : *listed) ids.push_back(task.id);
    EXPECT_EQ(ids, c.ids) << c.statuses.size() << " statuses";
  }

  // One unreadable row fails the whole list: a status word always, an id once its row is kept.
  insert_task(Uuid::new_v4().to_string(), "odd", "t1", "paused");
  EXPECT_EQ(hosted_->hosted_tasks("odd", {TaskStatus::Running}).error().to_string(), "unknown task status: paused");
  insert_task("not-a-uuid", "broken", "t1", "running");
  EXPECT_EQ(hosted_->hosted_tasks("broken", {}).error().to_string(), "invalid UUID \"not-a-uuid\"");
  auto filtered = hosted_->hosted_tasks("broken", {TaskStatus::Blocked});
  ASSERT_TRUE(filtered.has_value()) << filtered.error().to_string();
  EXPECT_TRUE(filtered->empty());
}

TEST_F(Hosted, SavingMessagesReplacesTheConversationFromTheFirstSequence) {
  const Uuid id = create("t1");
  const std::vector<model::Message> three{
      model::UserMessage{"Find the file"},
      model::AssistantMessage{std::nullopt, {{"call_1", "read_file", json(R"({"path":"a.txt"})")}}},
      model::ToolMessage{"call_1", "read_file", json(R"({"text":"hello"})")},
  };
  ASSERT_TRUE(hosted_->save_hosted_messages(id, 0, three).has_value());
  const model::Message answer = model::AssistantMessage{"Done", {}};
  ASSERT_TRUE(hosted_->save_hosted_messages(id, 1, {answer}).has_value());
  EXPECT_EQ(hosted_->hosted_messages(id).value(), (std::vector<model::Message>{three[0], answer}));
  EXPECT_EQ(query_of(id, "SELECT sequence, payload_json FROM messages WHERE task_id=ID ORDER BY sequence;"),
            "0|{\"role\":\"user\",\"content\":\"Find the file\"}\n"
            "1|{\"role\":\"assistant\",\"content\":\"Done\",\"tool_calls\":[]}\n");

  // Nothing from 1 truncates to one message; a first sequence past the signed range is refused.
  ASSERT_TRUE(hosted_->save_hosted_messages(id, 1, {}).has_value());
  EXPECT_EQ(hosted_->hosted_messages(id).value(), (std::vector<model::Message>{three[0]}));
  auto huge = hosted_->save_hosted_messages(id, std::uint64_t{1} << 63, {answer});
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(hosted_->hosted_messages(id).value().size(), 1u);

  // Another task's conversation is empty; one unreadable payload fails the reader.
  EXPECT_TRUE(hosted_->hosted_messages(Uuid::new_v4()).value().empty());
  query_of(id, "INSERT INTO messages(task_id, sequence, payload_json) VALUES(ID, 5, '{\"role\":\"robot\"}');");
  EXPECT_FALSE(hosted_->hosted_messages(id).has_value());
}

TEST_F(Hosted, ResultsComeBackInCallOrderAndAReRecordKeepsTheFirstCall) {
  const Uuid id = create("t1");
  for (const HostedResult& result : {HostedResult{"c10", "write_file", json(R"({"n":10})"), json(R"("ten")"), true},
                                     HostedResult{"read", "read_file", json(R"({"path":"a"})"), nullptr, false},
                                     HostedResult{"c2", "search", json(R"({"n":2})"), json(R"({"hits":[]})"), true}}) {
    ASSERT_TRUE(hosted_->record_hosted_result(id, result).has_value());
  }
  auto results = hosted_->hosted_results(id);
  ASSERT_TRUE(results.has_value()) << results.error().to_string();
  EXPECT_EQ(*results, (std::vector<HostedResult>{
                          {"c2", "search", json(R"({"n":2})"), json(R"({"hits":[]})"), true},
                          {"c10", "write_file", json(R"({"n":10})"), json(R"("ten")"), true},
                          {"read", "read_file", json(R"({"path":"a"})"), nullptr, false},
                      }));
  // Both end states stamp the completion; a null result is stored as JSON null.
  EXPECT_EQ(query_of(id,
                     "SELECT call_id, status, result_json, completed_at FROM tool_calls WHERE task_id=ID "
                     "ORDER BY call_id;"),
            "c10|completed|\"ten\"|" + std::string(kNow) + "\nc2|completed|{\"hits\":[]}|" + std::string(kNow) +
                "\nread|failed|null|" + std::string(kNow) + "\n");

  clock_.advance(5s);
  ASSERT_TRUE(hosted_->record_hosted_result(id, {"read", "other_name", json("{}"), json(R"("again")"), true}));
  EXPECT_EQ(query_of(id,
                     "SELECT name, arguments_json, status, result_json, completed_at FROM tool_calls "
                     "WHERE task_id=ID AND call_id='read';"),
            "read_file|{\"path\":\"a\"}|completed|\"again\"|2025-01-01T00:00:05+00:00\n");

  // A row without a result reads as null.
  query_of(id,
           "INSERT INTO tool_calls(task_id, call_id, name, arguments_json, status) "
           "VALUES(ID, 'c1', 'x', '[]', 'waiting');");
  auto again = hosted_->hosted_results(id);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(again->front(), (HostedResult{"c1", "x", json("[]"), nullptr, false}));
}

TEST(HostedRunOrdinal, TheNumberFromTheFirstDigitToTheEnd) {
  struct Case {
    std::string_view call_id;
    std::uint64_t ordinal;
  };
  for (const Case& c :
       {Case{"call_7", 7}, Case{"r12", 12}, Case{"c007", 7}, Case{"7b", kMax}, Case{"read", kMax}, Case{"", kMax},
        Case{"a1b2", kMax}, Case{"c18446744073709551615", kMax}, Case{"c18446744073709551616", kMax}, Case{"c-1", 1}}) {
    EXPECT_EQ(run_ordinal(c.call_id), c.ordinal) << c.call_id;
  }
}

TEST_F(Hosted, EventsAreReadBackByKindAndAWaitingKindClosesTheAttempt) {
  const Uuid id = create("t1");
  for (const char* payload : {R"({"step":1})", R"({"step":2})"}) {
    ASSERT_TRUE(hosted_->record_hosted_event(id, "progress", json(payload)).has_value());
  }
  EXPECT_EQ(query_of(id, "SELECT status FROM task_attempts WHERE task_id=ID;"), "running\n");
  ASSERT_TRUE(hosted_->record_hosted_event(id, "task_waiting", json(R"({"for":"input"})")).has_value());
  EXPECT_EQ(hosted_->hosted_events(id, "progress").value(),
            (std::vector{json(R"({"step":1})"), json(R"({"step":2})")}));
  EXPECT_TRUE(hosted_->hosted_events(id, "nothing").value().empty());
  // The attempt is checkpointed; the task keeps its status.
  EXPECT_EQ(query_of(id,
                     "SELECT t.status, a.status, a.finished_at FROM tasks t JOIN task_attempts a ON a.task_id=t.id "
                     "WHERE t.id=ID;"),
            "running|checkpointed|" + std::string(kNow) + "\n");
}

TEST_F(Hosted, EachEndStoresItsStatusJournalKindAndAttemptStatus) {
  struct Case {
    HostedEnd end;
    std::string_view words;  // task status, last journal kind, attempt status
  };
  for (const Case& c :
       {Case{HostedEnd::Completed, "completed|task_completed|completed"},
        Case{HostedEnd::Failed, "failed|task_failed|failed"}, Case{HostedEnd::Blocked, "blocked|task_blocked|blocked"},
        Case{HostedEnd::Cancelled, "cancelled|task_cancelled|cancelled"}}) {
    const Uuid id = create("t1");
    ASSERT_TRUE(hosted_->finish_hosted(id, c.end, json(R"({"summary":"ok"})")).has_value());
    EXPECT_EQ(query_of(id,
                       "SELECT t.status, e.kind, a.status, e.payload_json, t.result_json FROM tasks t "
                       "JOIN task_attempts a ON a.task_id=t.id JOIN execution_events e ON e.task_id=t.id "
                       "WHERE t.id=ID AND e.version=3;"),
              std::string(c.words) + "|{\"host\":true}|{\"summary\":\"ok\"}\n");
  }
}

TEST_F(Hosted, OnlyABlockedTaskResumesWithItsNextAttempt) {
  const Uuid id = create("t1");
  auto refused = hosted_->resume_hosted(id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "hosted task " + id.to_string() + " is not blocked, so it cannot resume");
  EXPECT_EQ(query_of(id,
                     "SELECT status FROM tasks WHERE id=ID; SELECT ordinal, status FROM task_attempts "
                     "WHERE task_id=ID;"),
            "running\n1|running\n");

  ASSERT_TRUE(hosted_->finish_hosted(id, HostedEnd::Blocked, nullptr).has_value());
  ASSERT_TRUE(hosted_->resume_hosted(id).has_value());
  EXPECT_EQ(query_of(id,
                     "SELECT status FROM tasks WHERE id=ID; SELECT ordinal, status FROM task_attempts "
                     "WHERE task_id=ID ORDER BY ordinal; SELECT kind, json_extract(payload_json, '$.attempt') "
                     "FROM execution_events WHERE task_id=ID ORDER BY version;"),
            "running\n1|blocked\n2|running\ntask_created|\ntask_running|1\ntask_blocked|\ntask_running|2\n");

  // Finishing twice overwrites the status and records both ends.
  ASSERT_TRUE(hosted_->finish_hosted(id, HostedEnd::Completed, nullptr).has_value());
  ASSERT_TRUE(hosted_->finish_hosted(id, HostedEnd::Failed, nullptr).has_value());
  EXPECT_EQ(query_of(id,
                     "SELECT status FROM tasks WHERE id=ID; SELECT kind FROM execution_events WHERE task_id=ID "
                     "AND version>4 ORDER BY version;"),
            "failed\ntask_completed\ntask_failed\n");
}

TEST_F(Hosted, AFailureInsideAnOperationRollsBackItsWrites) {
  const Uuid id = create("t1");
  ASSERT_TRUE(hosted_->finish_hosted(id, HostedEnd::Blocked, nullptr).has_value());
  // A running attempt another writer left: the resume's own attempt breaks the one-running rule
  // after its status update, which must not stay.
  query_of(id,
           "INSERT INTO task_attempts(id, task_id, ordinal, lease_token, status, started_at) "
           "VALUES('e0000000-0000-4000-8000-000000000001', ID, 7, 'lease-7', 'running', 'x');");
  const std::string before = query(".dump");
  EXPECT_FALSE(hosted_->resume_hosted(id).has_value());
  EXPECT_EQ(query(".dump"), before);
}

TEST_F(Hosted, MutatingAnEngineTaskOrAnUnknownOneIsRefused) {
  const Uuid engine = Uuid::new_v4();
  insert_task(engine.to_string(), std::nullopt, std::nullopt, "blocked");
  const Uuid unknown = Uuid::new_v4();
  struct Case {
    std::string_view operation;
    std::function<rurodi_db::Result<void>(const Uuid&)> run;
  };
  const Case cases[] = {
      {"save_hosted_messages",
       [&](const Uuid& id) { return hosted_->save_hosted_messages(id, 0, {model::UserMessage{"hi"}}); }},
      {"record_hosted_result",
       [&](const Uuid& id) {
         return hosted_->record_hosted_result(id, {"c1", "x", nullptr, nullptr, true});
       }},
      {"record_hosted_event", [&](const Uuid& id) { return hosted_->record_hosted_event(id, "progress", nullptr); }},
      {"finish_hosted", [&](const Uuid& id) { return hosted_->finish_hosted(id, HostedEnd::Completed, nullptr); }},
      {"resume_hosted", [&](const Uuid& id) { return hosted_->resume_hosted(id); }},
  };
  const std::string before = query(".dump");
  for (const Case& c : cases) {
    auto refused = c.run(engine);
    ASSERT_FALSE(refused.has_value()) << c.operation;
    EXPECT_EQ(refused.error().to_string(), "task " + engine.to_string() + " is the engine's, not a hosted task")
        << c.operation;
    auto missing = c.run(unknown);
    ASSERT_FALSE(missing.has_value()) << c.operation;
    EXPECT_EQ(missing.error().to_string(), "no task " + unknown.to_string()) << c.operation;
  }
  EXPECT_EQ(query(".dump"), before);
}

}  // namespace
}  // namespace rurodi_task_store::store::hosted
