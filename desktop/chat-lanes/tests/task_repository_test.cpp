#include "desktop/chat-lanes/task_repository.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat/summary.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/reporting_child.h"
#include "libs/testing/sqlite_cli.h"

namespace {

namespace repo = orvex_chat_lanes::lanes::task_repository;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
namespace checkpoint = orvex_chat_lanes::lanes::checkpoint;
namespace provenance = orvex_desktop_permissions::provenance;
namespace hosted = rurodi_task_store::store::hosted;
namespace model = rurodi_model::model;
namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::json;

constexpr std::uint64_t kStartMs = 1'760'000'000'000;
constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::task_repository";

orvex_clock::WallTime at_ms(std::uint64_t ms) { return orvex_clock::WallTime{std::chrono::milliseconds(ms)}; }

// What this module logged since the last call, as "level text" lines.
std::vector<std::string> logged() {
  std::vector<std::string> out;
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    if (line.target != kTarget) continue;
    const std::string_view level = line.level == orvex_log::Level::warn   ? "WARN"
                                   : line.level == orvex_log::Level::info ? "INFO"
                                                                          : "OTHER";
    out.push_back(std::string(level) + " " + line.text);
  }
  return out;
}

// A task database at <home>/tasks.sqlite through the chat environment, tasks in a registry of
// their own, and the sqlite3 shell to prepare and inspect the file.
struct RepositoryTest : ::testing::Test {
  orvex_testing::TempDir home{"task-repository"};
  orvex_clock::ManualClock chat_clock{at_ms(kStartMs)};
  std::shared_ptr<orvex_testing::FakeChatCore> core = orvex_testing::FakeChatCore::make(chat_clock, home.path());
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>(at_ms(kStartMs));
  registry::Registry reg{clock};

  void SetUp() override {
    ASSERT_TRUE(core->tasks().has_value());
    orvex_testing::captured_log().take();
  }

  std::string sql(std::string_view text) { return orvex_testing::sqlite3_run(core->tasks_path(), text); }
  rurodi::store::Store& db() { return **core->tasks(); }

  std::shared_ptr<registry::Task> make_task(std::string id, std::string_view text = "Collect the page titles.") {
    auto task = reg.create(id, text, 3, false, provenance::Origin::host(provenance::Surface::Chat));
    task->system.set("System of " + id);
    return task;
  }

  // One step that ran run n (the next one) and answered `record`: the result message, the reply
  // with its run, the run record and the step.
  static void run_step(registry::Task& task, Value record, std::optional<std::string> job = "job") {
    const std::string label = "r" + std::to_string(task.results.get().size() + 1);
    const std::string reply = "<run>return '" + label + "'</run>";
    task.messages.with([&](std::vector<model::Message>& messages) {
      messages.emplace_back(model::UserMessage{"go on from " + label});
      messages.emplace_back(model::AssistantMessage{reply, {}});
    });
    task.results.with([&](std::vector<Value>& results) { results.push_back(record); });
    registry::Step step;
    step.reply = reply;
    if (job) job = "task-" + task.id() + "-" + label + "-" + *job;
    step.run = registry::StepRun{label, "return '" + label + "'", job};
    step.result = std::move(record);
    task.push_step(std::move(step));
  }

  static std::string uid(const registry::Task& task) { return task.durable.get().uid.value_or(""); }
  std::string row_status(const registry::Task& task) {
    return sql("SELECT status FROM tasks WHERE id='" + uid(task) + "';");
  }
  std::string row_result(const registry::Task& task) {
    return sql("SELECT result_json FROM tasks WHERE id='" + uid(task) + "';");
  }

  // Logs the sequence of every message row and the call id of every result row written from now.
  void log_writes() {
    sql("CREATE TABLE IF NOT EXISTS written(what TEXT);"
        "CREATE TRIGGER IF NOT EXISTS written_message AFTER INSERT ON messages "
        "BEGIN INSERT INTO written VALUES('m' || NEW.sequence); END;"
        "CREATE TRIGGER IF NOT EXISTS written_result AFTER INSERT ON tool_calls "
        "BEGIN INSERT INTO written VALUES(NEW.call_id); END;"
        "DELETE FROM written;");
  }
  std::string writes() { return sql("SELECT group_concat(what, ' ') FROM (SELECT what FROM written ORDER BY rowid);"); }
};

Value ok_record(Value result) { return orvex_json::Object{{"ok", true}, {"result", std::move(result)}}; }

TEST_F(RepositoryTest, SavesTheConversationFromTheLastSavedMessageOn) {
  auto task = make_task("t1");
  run_step(*task, ok_record(json(R"({"title":"A"})")));
  run_step(*task, ok_record(json(R"({"title":"B"})")));
  task->messages.with([](std::vector<model::Message>& m) { m.emplace_back(model::UserMessage{"fifth"}); });
  log_writes();

  repo::save(*core, *task);
  EXPECT_EQ(writes(), "m0 m1 m2 m3 m4 r1 r2\n");
  EXPECT_EQ(task->durable.get(), (registry::Durable{5, 2, uid(*task)}));
  EXPECT_EQ(sql("SELECT host, host_ref, prompt, system_prompt, context FROM tasks;"),
            "orvex-desktop|t1|Collect the page titles.|System of t1|\n");

  log_writes();
  run_step(*task, ok_record(json(R"({"title":"C"})")));
  repo::save(*core, *task);
  EXPECT_EQ(writes(), "m4 m5 m6 r3\n");
  EXPECT_EQ(task->durable.get(), (registry::Durable{7, 3, uid(*task)}));

  // The rows hold the conversation in order, and every save appended a checkpoint.
  std::string expected;
  for (const model::Message& m : task->messages.get()) expected += model::message_json(m) + "\n";
  EXPECT_EQ(sql("SELECT payload_json FROM messages ORDER BY sequence;"), expected);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM execution_events WHERE kind='hosted_checkpoint';"), "2\n");
  const std::optional<checkpoint::Checkpoint> last = repo::last_checkpoint(db(), uid(*task));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, checkpoint::capture(*task));
  EXPECT_EQ(last->step, 3u);
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(RepositoryTest, StoresEachRunWithItsStepOrWithoutOne) {
  auto task = make_task("t2");
  const std::string big(70'000, 'x');
  run_step(*task, ok_record(json(R"({"url":"https://example.org"})")));
  task->results.with([](std::vector<Value>& r) { r.push_back(json(R"({"ok":false,"error":"boom"})")); });
  run_step(*task, ok_record(1), std::nullopt);
  run_step(*task, ok_record(orvex_json::Object{{"text", big}, {"id", "doc-17"}}));
  run_step(*task, orvex_json::Object{{"result", orvex_json::Array{big}}});
  run_step(*task, json(R"({"ok":"yes","result":2})"));
  repo::save(*core, *task);

  EXPECT_EQ(sql("SELECT call_id, name, arguments_json, status FROM tool_calls ORDER BY rowid;"),
            "r1|task-t2-r1-job|{\"source\":\"return 'r1'\"}|completed\n"
            "r2|t2-r2|{\"source\":null}|failed\n"
            "r3|t2-r3|{\"source\":\"return 'r3'\"}|completed\n"
            "r4|task-t2-r4-job|{\"source\":\"return 'r4'\"}|completed\n"
            "r5|task-t2-r5-job|{\"source\":\"return 'r5'\"}|failed\n"
            "r6|task-t2-r6-job|{\"source\":\"return 'r6'\"}|failed\n");
  const std::string results = sql("SELECT result_json FROM tool_calls ORDER BY rowid;");
  std::vector<Value> stored;
  std::istringstream lines(results);
  for (std::string line; std::getline(lines, line);) stored.push_back(json(line));
  ASSERT_EQ(stored.size(), 6u);
  const std::vector<Value> records = task->results.get();
  for (std::size_t i : {0u, 1u, 2u, 5u}) EXPECT_EQ(stored[i], records[i]) << "r" << i + 1;
  // The large ones: exactly "ok" and "result", a summary pointing to the whole value.
  const struct {
    std::size_t at;
    Value ok;
  } large[] = {{3, true}, {4, false}};
  for (const auto& c : large) {
    const orvex_json::Object* object = stored[c.at].if_object();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->size(), 2u);
    EXPECT_EQ(object->members()[0].first, "ok");
    EXPECT_EQ(object->members()[0].second, c.ok);
    EXPECT_EQ(object->members()[1].first, "result");
    const Value* inner = records[c.at].find("result");
    EXPECT_EQ(object->members()[1].second, orvex_chat::jobs::summary::summary(*inner, "wm.jobs.result(runId)"));
    EXPECT_EQ(*object->members()[1].second.find("retrieve"), Value("wm.jobs.result(runId)"));
  }
}

TEST_F(RepositoryTest, AResultTheDatabaseRefusesIsWrittenAgainAtTheNextSave) {
  auto task = make_task("t3");
  for (int i = 1; i <= 5; ++i) run_step(*task, ok_record(i));
  sql("CREATE TRIGGER refuse_r3 BEFORE INSERT ON tool_calls WHEN NEW.call_id = 'r3' "
      "BEGIN SELECT RAISE(ABORT, 'no room for r3'); END;");
  repo::save(*core, *task);
  EXPECT_EQ(task->durable.get().results, 2u);
  EXPECT_EQ(task->durable.get().messages, 10u);
  EXPECT_EQ(sql("SELECT group_concat(call_id) FROM tool_calls;"), "r1,r2\n");
  const std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN lanes: could not save a result for task t3: ")) << lines[0];
  EXPECT_NE(lines[0].find("no room for r3"), std::string::npos) << lines[0];
  // The checkpoint is written all the same.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM execution_events WHERE kind='hosted_checkpoint';"), "1\n");

  sql("DROP TRIGGER refuse_r3;");
  log_writes();
  repo::save(*core, *task);
  EXPECT_EQ(writes(), "m9 r3 r4 r5\n");
  EXPECT_EQ(task->durable.get().results, 5u);
}

// A part of a save that the database refuses is undone alone and retried at the next save, while
// the other parts are kept; a refusal that ends the whole transaction leaves nothing of the step,
// and the next save writes all of it.
TEST_F(RepositoryTest, ARefusedPartOfASaveIsUndoneAloneOrTheWholeStepWaits) {
  const struct {
    std::string_view name;
    std::string_view trigger;  // on the table it names, what it raises
    std::string_view warned;   // the start of the one warning
    std::string kept;          // messages, results and checkpoints left by the refused save
    registry::Durable saved;   // the counts after it (the row id aside)
  } cases[] = {
      {"the conversation refused", "BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "WARN lanes: could not save the conversation for task t1: ", "0|2|1\n", {0, 2, {}}},
      {"the checkpoint refused", "BEFORE INSERT ON execution_events WHEN NEW.kind='hosted_checkpoint' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "WARN lanes: could not checkpoint for task t1: ", "4|2|0\n", {4, 2, {}}},
      {"the transaction ended", "BEFORE INSERT ON execution_events WHEN NEW.kind='hosted_checkpoint' "
       "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END",
       "WARN lanes: could not save the conversation for task t1: ", "0|0|0\n", {0, 0, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM messages; DELETE FROM tool_calls; DELETE FROM execution_events WHERE kind='hosted_checkpoint';");
    auto task = make_task("t1");
    repo::open(*core, *task);
    run_step(*task, ok_record(1));
    run_step(*task, ok_record(2));
    const std::string id = uid(*task);
    const std::string counts = "SELECT (SELECT COUNT(*) FROM messages WHERE task_id='" + id +
                               "'), (SELECT COUNT(*) FROM tool_calls WHERE task_id='" + id +
                               "'), (SELECT COUNT(*) FROM execution_events WHERE kind='hosted_checkpoint' AND "
                               "task_id='" + id + "');";
    sql("CREATE TRIGGER refuse " + std::string(c.trigger) + ";");
    logged();
    repo::save(*core, *task);
    EXPECT_EQ(sql(counts), c.kept);
    registry::Durable saved = c.saved;
    saved.uid = id;
    EXPECT_EQ(task->durable.get(), saved);
    const std::vector<std::string> lines = logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with(c.warned)) << lines.front();
    EXPECT_NE(lines.front().find("refused"), std::string::npos) << lines.front();

    sql("DROP TRIGGER refuse;");
    repo::save(*core, *task);
    EXPECT_EQ(task->durable.get(), (registry::Durable{4, 2, id}));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM messages WHERE task_id='" + id + "'; SELECT COUNT(*) FROM tool_calls "
                  "WHERE task_id='" + id + "';"),
              "4\n2\n");
    const std::optional<checkpoint::Checkpoint> last = repo::last_checkpoint(db(), id);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, checkpoint::capture(*task));
    EXPECT_EQ(logged(), std::vector<std::string>{});
  }
}

TEST_F(RepositoryTest, FinishStoresTheEndByTheReportStatus) {
  const struct {
    report::Status status;
    std::string_view row;
    std::string_view event;
  } cases[] = {
      {report::Status::done, "completed", "task_completed"},   {report::Status::partial, "completed", "task_completed"},
      {report::Status::failed, "failed", "task_failed"},       {report::Status::blocked, "blocked", "task_blocked"},
      {report::Status::cancelled, "cancelled", "task_cancelled"},
  };
  int n = 10;
  for (const auto& c : cases) {
    auto task = make_task("t" + std::to_string(++n));
    run_step(*task, ok_record(json(R"({"title":"Inbox"})")));
    const report::Report filed{.status = c.status,
                               .claims = {{"The title is Inbox.", "r1.title"}, {"A guess.", std::nullopt}},
                               .not_done = {},
                               .question = std::nullopt};
    task->set_report(report::check(filed, task->results.get()));
    repo::finish(*core, *task);
    EXPECT_EQ(row_status(*task), std::string(c.row) + "\n") << report::status_name(c.status);
    EXPECT_EQ(sql("SELECT kind FROM execution_events WHERE task_id='" + uid(*task) + "' ORDER BY version DESC LIMIT 1;"),
              std::string(c.event) + "\n");
    EXPECT_EQ(row_result(*task), orvex_json::to_string(repo::report_json(*task->report())) + "\n");
  }

  const report::Report filed{.status = report::Status::done,
                             .claims = {{"The title is Inbox.", "r1.title"}, {"A guess.", std::nullopt}},
                             .not_done = {"mail it"},
                             .question = "Which folder?"};
  const std::vector<Value> runs{ok_record(json(R"({"title":"Inbox"})"))};
  EXPECT_EQ(orvex_json::to_string(repo::report_json(report::check(filed, runs))),
            R"({"status":"partial","claims":[{"text":"The title is Inbox.","evidence":"r1.title","verified":true},)"
            R"({"text":"A guess.","evidence":null,"verified":false}],"notDone":["mail it"],"question":"Which folder?",)"
            R"("downgraded":true})");

  // Without a report the row is saved but not ended.
  auto open_ended = make_task("t20");
  run_step(*open_ended, ok_record(1));
  repo::finish(*core, *open_ended);
  EXPECT_EQ(row_status(*open_ended), "running\n");
  EXPECT_EQ(open_ended->durable.get().results, 1u);
}

TEST_F(RepositoryTest, OpenSetsABlockedRowRunningAndLeavesOthers) {
  auto task = make_task("t4");
  repo::open(*core, *task);
  const std::string first = uid(*task);
  ASSERT_FALSE(first.empty());
  repo::open(*core, *task);
  EXPECT_EQ(uid(*task), first);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM tasks;"), "1\n");

  task->set_report(report::check({.status = report::Status::blocked, .claims = {}, .not_done = {}, .question = "Which?"}, {}));
  repo::finish(*core, *task);
  ASSERT_EQ(row_status(*task), "blocked\n");
  repo::open(*core, *task);
  EXPECT_EQ(row_status(*task), "running\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM task_attempts WHERE task_id='" + first + "';"), "2\n");

  task->set_report(report::check({.status = report::Status::failed, .claims = {}, .not_done = {}, .question = {}}, {}));
  repo::finish(*core, *task);
  repo::open(*core, *task);
  EXPECT_EQ(row_status(*task), "failed\n");
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(RepositoryTest, RecordsPromotionsOnTheRowItOpens) {
  auto task = make_task("t5");
  const checkpoint::Promotion promotion{.from = "t4",
                                        .from_uid = "0b5c",
                                        .finding = {.id = "f1", .text = "It is Inbox.", .evidence = {"r1.title"},
                                                    .runs = {"job-1"}, .verified = true},
                                        .to = "t5",
                                        .by = "assistant",
                                        .at_ms = kStartMs};
  repo::record_promotion(*core, *task, repo::kReceivedEvent, promotion);
  ASSERT_FALSE(uid(*task).empty());
  EXPECT_EQ(sql("SELECT kind, payload_json FROM execution_events WHERE kind LIKE 'finding_%';"),
            "finding_received|" + orvex_json::to_json(promotion) + "\n");
}

TEST(TaskRepositoryWithoutStore, EveryOperationReturnsAndSaysWhy) {
  orvex_testing::TempDir home("task-repository");
  fs::create_directories(home.path() / "tasks.sqlite");  // a folder where the database should be
  orvex_clock::ManualClock clock(at_ms(kStartMs));
  auto core = orvex_testing::FakeChatCore::make(clock, home.path());
  registry::Registry reg(std::make_shared<orvex_clock::ManualClock>(at_ms(kStartMs)));
  auto task = reg.create("t1", "Look", 0, false, provenance::Origin::host(provenance::Surface::Chat));
  orvex_testing::captured_log().take();

  repo::save(*core, *task);
  repo::finish(*core, *task);
  repo::record_promotion(*core, *task, repo::kPromotedEvent, {});
  EXPECT_EQ(repo::load_finished(*core, "t1"), nullptr);
  repo::Restorer(reg, clock.now()).ensure(*core);
  EXPECT_EQ(task->durable.get(), registry::Durable{});
  EXPECT_EQ(reg.all().size(), 1u);
  const std::vector<std::string> lines = logged();
  EXPECT_GE(lines.size(), 5u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("WARN lanes: no task store for task records: task store: ")) << line;
  }
}

// Rows as a program that stopped would leave them: t1 running with two steps saved, t2 blocked on
// its question, t3 running without a checkpoint from long before, t4 the same from now, t12
// finished.
struct RestoreTest : RepositoryTest {
  const orvex_clock::WallTime started = at_ms(kStartMs);  // rows stamped before it predate the program
  orvex_clock::ManualClock store_clock{at_ms(kStartMs + 3'600'000)};
  rurodi_db::ScopedClock stamped{store_clock};

  void SetUp() override {
    RepositoryTest::SetUp();
    {
      orvex_clock::ManualClock long_ago(at_ms(kStartMs - 86'400'000));
      rurodi_db::ScopedClock stamped(long_ago);
      repo::open(*core, *make_task("t3", "Never got going."));
    }
    auto t1 = make_task("t1", "Read the two pages.");
    run_step(*t1, ok_record(json(R"({"title":"One"})")));
    run_step(*t1, ok_record(json(R"({"title":"Two"})")));
    repo::save(*core, *t1);

    auto t2 = make_task("t2", "Sign in to the bank.");
    run_step(*t2, ok_record(json(R"({"url":"https://bank.example/login"})")));
    t2->set_report(report::check({.status = report::Status::blocked,
                                  .claims = {{"Found the login page.", "r1.url"}},
                                  .not_done = {"sign in"},
                                  .question = "Which account?"},
                                 t2->results.get()));
    repo::finish(*core, *t2);

    repo::open(*core, *make_task("t4", "Just started."));

    auto t12 = make_task("t12", "Done long ago.");
    run_step(*t12, ok_record(1));
    t12->set_report(report::check({.status = report::Status::done, .claims = {{"One.", "r1"}}, .not_done = {},
                                   .question = {}},
                                  t12->results.get()));
    repo::finish(*core, *t12);
    logged();
  }

  std::string status_of(std::string_view id) {
    return sql("SELECT status FROM tasks WHERE host_ref='" + std::string(id) + "';");
  }
};

TEST_F(RestoreTest, BringsBackRunningAndBlockedTasksSettledAndBlocked) {
  const std::string t1_uid = sql("SELECT id FROM tasks WHERE host_ref='t1';").substr(0, 36);
  registry::Registry restored_into(clock);
  repo::Restorer(restored_into, started).ensure(*core);

  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "WARN lanes: task t3 stopped before its first step was saved; it is ended failed",
                          "INFO lanes: task t1 restored (interrupted), 2 finding(s)",
                          "INFO lanes: task t2 restored (blocked), 1 finding(s)",
                          "WARN lanes: task t4 has no checkpoint to restore from",
                      }));
  ASSERT_EQ(restored_into.all().size(), 2u);
  EXPECT_EQ(restored_into.next(), 13u);

  auto t1 = restored_into.get("t1");
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(t1->state(), registry::State::finished(report::Status::blocked));
  EXPECT_TRUE(t1->is_restored());
  EXPECT_EQ(t1->text(), "Read the two pages.");
  EXPECT_EQ(t1->system.get(), "System of t1");
  EXPECT_EQ(t1->durable.get(), (registry::Durable{4, 2, t1_uid}));
  EXPECT_EQ(t1->messages.get().size(), 4u);
  const std::vector<registry::Step> steps = t1->steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].run, (registry::StepRun{"r2", "return 'r2'", "task-t1-r2-job"}));
  EXPECT_EQ(steps[1].result, ok_record(json(R"({"title":"Two"})")));
  EXPECT_EQ(steps[1].reply, "");
  const std::optional<report::CheckedReport> t1_report = t1->report();
  ASSERT_TRUE(t1_report.has_value());
  EXPECT_EQ(t1_report->question,
            "The app restarted while this task was running (after 2 step(s)). Carry on from where it stopped?");
  EXPECT_EQ(t1_report->status, report::Status::blocked);
  EXPECT_EQ(status_of("t1"), "blocked\n");
  EXPECT_EQ(row_result(*t1), orvex_json::to_string(repo::report_json(*t1_report)) + "\n");

  auto t2 = restored_into.get("t2");
  ASSERT_NE(t2, nullptr);
  const std::optional<report::CheckedReport> t2_report = t2->report();
  ASSERT_TRUE(t2_report.has_value());
  EXPECT_EQ(t2_report->question, "Which account?");
  EXPECT_EQ(t2_report->not_done, std::vector<std::string>{"sign in"});
  ASSERT_EQ(t2_report->claims.size(), 1u);
  EXPECT_TRUE(t2_report->claims[0].verified());
  EXPECT_EQ(status_of("t2"), "blocked\n");

  // The row no task can own is ended; the one a task of this program may still own is not.
  EXPECT_EQ(status_of("t3"), "failed\n");
  EXPECT_EQ(json(sql("SELECT result_json FROM tasks WHERE host_ref='t3';")),
            json(R"({"status":"failed","claims":[],"notDone":["the app stopped before this task's first step was )"
                 R"(saved"],"question":null,"downgraded":false})"));
  EXPECT_EQ(status_of("t4"), "running\n");
  EXPECT_EQ(restored_into.take_next(), 13u);

  // Told to carry on, the task's row runs again.
  repo::open(*core, *t1);
  EXPECT_EQ(status_of("t1"), "running\n");
}

TEST_F(RestoreTest, TheNextStartNamesOnlyTheRowThatIsStillRunning) {
  registry::Registry first(clock);
  repo::Restorer(first, started).ensure(*core);
  logged();
  registry::Registry second(clock);
  repo::Restorer(second, started).ensure(*core);
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "INFO lanes: task t1 restored (blocked), 2 finding(s)",
                          "INFO lanes: task t2 restored (blocked), 1 finding(s)",
                          "WARN lanes: task t4 has no checkpoint to restore from",
                      }));
  EXPECT_EQ(second.get("t1")->report()->question,
            "The app restarted while this task was running (after 2 step(s)). Carry on from where it stopped?");
}

TEST_F(RestoreTest, ConcurrentCallersWaitForTheOneRestore) {
  registry::Registry restored_into(clock);
  repo::Restorer restorer(restored_into, started);
  constexpr int kThreads = 8;
  std::latch go(kThreads);
  std::vector<std::size_t> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      restorer.ensure(*core);
      seen[static_cast<std::size_t>(i)] = restored_into.all().size();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seen, std::vector<std::size_t>(kThreads, 2));
  std::size_t restores = 0;
  for (const std::string& line : logged()) restores += line.find(" restored (") != std::string::npos ? 1 : 0;
  EXPECT_EQ(restores, 2u);
  restorer.ensure(*core);
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(RepositoryTest, LoadsTheNewestRowOfAFinishedTask) {
  auto older = make_task("t5", "The first try.");
  run_step(*older, ok_record(1));
  older->set_report(report::check({.status = report::Status::failed, .claims = {}, .not_done = {}, .question = {}}, {}));
  repo::finish(*core, *older);

  auto newer = make_task("t5", "The second try.");
  run_step(*newer, ok_record(json(R"({"title":"A"})")));
  newer->messages.with(
      [](std::vector<model::Message>& m) { m.emplace_back(model::AssistantMessage{"Let me look again.", {}}); });
  run_step(*newer, ok_record(json(R"({"title":"B"})")));
  newer->results.with([](std::vector<Value>& r) { r.push_back(ok_record(3)); });  // a run no reply names
  clock->advance(std::chrono::seconds(5));
  newer->set_report(report::check(
      {.status = report::Status::done, .claims = {{"The title is B.", "r2.title"}}, .not_done = {}, .question = {}},
      newer->results.get()));
  newer->set_state(registry::State::finished(report::Status::done));
  repo::finish(*core, *newer);

  const std::shared_ptr<registry::Task> loaded = repo::load_finished(*core, "  t5 \n");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->text(), "The second try.");
  EXPECT_EQ(loaded->state(), registry::State::finished(report::Status::done));
  EXPECT_EQ(loaded->finished_ms(), kStartMs + 5000);
  EXPECT_EQ(loaded->system.get(), "System of t5");
  EXPECT_EQ(reg.all().size(), 2u);  // it joins no registry
  const std::optional<report::CheckedReport> shown = loaded->report();
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->claims.size(), 1u);
  EXPECT_EQ(shown->claims[0].value, Value("B"));

  // Each reply is a step; a reply with a run takes the next stored result; the rest stand alone.
  const std::vector<registry::Step> steps = loaded->steps();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].reply, "<run>return 'r1'</run>");
  EXPECT_EQ(steps[0].run, (registry::StepRun{"r1", "return 'r1'", "task-t5-r1-job"}));
  EXPECT_EQ(steps[1].reply, "Let me look again.");
  EXPECT_EQ(steps[1].run, std::nullopt);
  EXPECT_EQ(steps[1].result, std::nullopt);
  EXPECT_EQ(steps[2].run->label, "r2");
  EXPECT_EQ(steps[2].result, ok_record(json(R"({"title":"B"})")));
  EXPECT_EQ(steps[3].reply, "");
  EXPECT_EQ(steps[3].run, (registry::StepRun{"r3", "", "t5-r3"}));
}

TEST_F(RepositoryTest, AFinishedTaskWithoutAStatusIsShownByItsRowStatus) {
  const struct {
    std::string_view row;
    std::optional<report::Status> saved;
    report::Status shown;
  } cases[] = {
      {"completed", std::nullopt, report::Status::done},    {"failed", std::nullopt, report::Status::failed},
      {"cancelled", std::nullopt, report::Status::cancelled}, {"running", std::nullopt, report::Status::blocked},
      {"waiting", std::nullopt, report::Status::blocked},   {"queued", std::nullopt, report::Status::blocked},
      {"blocked", std::nullopt, report::Status::blocked},   {"completed", report::Status::partial, report::Status::partial},
  };
  int n = 30;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    auto task = make_task(id);
    run_step(*task, ok_record(json(R"({"title":"T"})")));
    repo::save(*core, *task);
    checkpoint::Checkpoint cp = checkpoint::capture(*task);
    cp.findings = {{.id = "f1", .text = "The title is T.", .evidence = {"r1.title"}, .runs = {}, .verified = true}};
    cp.remaining.clear();
    cp.status = c.saved;
    ASSERT_TRUE(hosted::HostedTaskStore(db().db())
                    .record_hosted_event(*orvex_hash::Uuid::parse(uid(*task)), repo::kCheckpointEvent,
                                         orvex_json::to_value(cp))
                    .has_value());
    sql("UPDATE tasks SET status='" + std::string(c.row) + "' WHERE host_ref='" + id + "';");
    const std::shared_ptr<registry::Task> loaded = repo::load_finished(*core, id);
    ASSERT_NE(loaded, nullptr) << c.row;
    EXPECT_EQ(loaded->state(), registry::State::finished(c.shown)) << c.row;
  }
}

TEST_F(RepositoryTest, LoadsNothingWithoutARowOrAReadableCheckpoint) {
  auto unsaved = make_task("t6");
  repo::open(*core, *unsaved);
  auto spoiled = make_task("t7");
  run_step(*spoiled, ok_record(1));
  repo::save(*core, *spoiled);
  sql("INSERT INTO execution_events(task_id, version, kind, payload_json, projection_json, created_at) "
      "SELECT task_id, MAX(version) + 1, 'hosted_checkpoint', '{\"version\":\"one\"}', '{}', created_at "
      "FROM execution_events WHERE task_id='" + uid(*spoiled) + "';");
  for (std::string_view id : {"t6", "t7", "t8", ""}) EXPECT_EQ(repo::load_finished(*core, id), nullptr) << id;
  EXPECT_EQ(repo::last_checkpoint(db(), uid(*spoiled)), std::nullopt);
  EXPECT_EQ(repo::last_checkpoint(db(), "not a uuid"), std::nullopt);
}

TEST(TaskRepositoryCrash, EveryCheckpointedTaskRestoresAfterAKill) {
  orvex_testing::TempDir home("task-repository-crash");
  const fs::path db = home.path() / "tasks.sqlite";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 6; ++round) {
    {
      orvex_testing::ReportingChild crasher(ORVEX_TASK_REPOSITORY_CRASHER, {home.path().string()});
      // A kill right after the k-th line lands somewhere in the work on the next step or task.
      ASSERT_TRUE(crasher.wait_for_lines(std::uniform_int_distribution<int>(1, 10)(random)));
      crasher.kill_now();
    }
    EXPECT_EQ(orvex_testing::sqlite3_run(db, "PRAGMA integrity_check;\n"), "ok\n");
    const std::string checkpointed = orvex_testing::sqlite3_run(
        db,
        "SELECT COUNT(*) FROM tasks t WHERE t.host='orvex-desktop' AND t.status IN ('running','blocked') AND EXISTS "
        "(SELECT 1 FROM execution_events e WHERE e.task_id=t.id AND e.kind='hosted_checkpoint');\n");
    orvex_clock::SystemClock system;
    auto core = orvex_testing::FakeChatCore::make(system, home.path());
    registry::Registry restored(std::make_shared<orvex_clock::SystemClock>());
    repo::Restorer(restored, system.now()).ensure(*core);
    EXPECT_EQ(std::to_string(restored.all().size()) + "\n", checkpointed);
    for (const std::shared_ptr<registry::Task>& task : restored.all()) {
      EXPECT_EQ(task->state(), registry::State::finished(report::Status::blocked)) << task->id();
      // What was stored of it is there whole: each saved step with its result.
      EXPECT_EQ(task->steps().size(), task->results.get().size()) << task->id();
      EXPECT_GE(task->messages.get().size(), 2 * task->results.get().size()) << task->id();
    }
    EXPECT_EQ(orvex_testing::sqlite3_run(
                  db, "SELECT COUNT(*) FROM tasks WHERE host='orvex-desktop' AND status='running';\n"),
              "0\n");
  }
  orvex_testing::captured_log().take();
}

// A kill in the middle of a save leaves every row as its previous step or its new one left it,
// never the new conversation or results beside an older checkpoint: each step of the writer adds
// two messages and one result, so a row's messages, results and last checkpoint's step agree.
TEST(TaskRepositoryCrash, AKillMidSaveLeavesTheLastStepOrTheOneBefore) {
  orvex_testing::TempDir home("task-repository-mid-save");
  const fs::path db = home.path() / "tasks.sqlite";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 8; ++round) {
    {
      // The k-th save stops once its messages are written and its checkpoint is being written,
      // and reports so as its k-th line (after the k - 1 saves before it): the kill lands there.
      const int k = std::uniform_int_distribution<int>(1, 9)(random);
      orvex_testing::ReportingChild crasher(ORVEX_TASK_REPOSITORY_CRASHER,
                                            {home.path().string(), "mid", std::to_string(k)});
      ASSERT_TRUE(crasher.wait_for_lines(k));
      crasher.kill_now();
    }
    const std::string rows = orvex_testing::sqlite3_run(
        db,
        "SELECT t.host_ref, (SELECT COUNT(*) FROM messages m WHERE m.task_id=t.id), "
        "(SELECT COUNT(*) FROM tool_calls c WHERE c.task_id=t.id), "
        "COALESCE((SELECT json_extract(e.payload_json, '$.step') FROM execution_events e WHERE e.task_id=t.id "
        "AND e.kind='hosted_checkpoint' ORDER BY e.version DESC LIMIT 1), 0) "
        "FROM tasks t WHERE t.host='orvex-desktop' ORDER BY t.created_at;\n");
    std::istringstream lines(rows);
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
      ++seen;
      std::istringstream fields(line);
      std::string id;
      std::string messages;
      std::string results;
      std::string step;
      std::getline(fields, id, '|');
      std::getline(fields, messages, '|');
      std::getline(fields, results, '|');
      std::getline(fields, step, '|');
      SCOPED_TRACE("round " + std::to_string(round) + ", row " + line);
      EXPECT_EQ(std::stoi(messages), 2 * std::stoi(step));
      EXPECT_EQ(std::stoi(results), std::stoi(step));
    }
    EXPECT_GE(seen, round + 1);
  }
  orvex_testing::captured_log().take();
}

}  // namespace
