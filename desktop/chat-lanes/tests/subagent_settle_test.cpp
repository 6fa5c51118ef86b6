#include "desktop/chat-lanes/subagent_settle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/declarations.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/task_prompt.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace {

namespace subagent = orvex_chat_lanes::lanes::subagent;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
namespace checkpoint = orvex_chat_lanes::lanes::checkpoint;
namespace declarations = orvex_chat_lanes::lanes::declarations;
namespace prompt = orvex_chat_lanes::lanes::prompt;
namespace provenance = orvex_desktop_permissions::provenance;
namespace protocol = orvex_desktop_protocol::protocol;
namespace model = rurodi_model::model;
using orvex_json::Value;
using orvex_testing::json;

constexpr std::uint64_t kStartMs = 1'760'000'000'000;
constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::subagent";

orvex_clock::WallTime at_ms(std::uint64_t ms) { return orvex_clock::WallTime{std::chrono::milliseconds(ms)}; }

// What this module logged at info level since the last call.
std::vector<std::string> logged() {
  std::vector<std::string> out;
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    if (line.target == kTarget && line.level == orvex_log::Level::info) out.push_back(line.text);
  }
  return out;
}

Value ok_record(std::string_view result) { return orvex_json::Object{{"ok", true}, {"result", json(result)}}; }
Value failed_record(std::string_view error) {
  return orvex_json::Object{{"ok", false}, {"error", Value(std::string(error))}};
}

// A task database at <home>/tasks.sqlite through the lanes' environment, tasks in a registry of
// their own on a manual clock, and the sqlite3 shell to read the file.
struct SettleTest : ::testing::Test {
  orvex_testing::TempDir home{"subagent-settle"};
  orvex_clock::ManualClock chat_clock{at_ms(kStartMs)};
  std::shared_ptr<orvex_testing::FakeLanesCore> env =
      orvex_testing::FakeLanesCore::make(orvex_testing::FakeChatCore::make(chat_clock, home.path()));
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>(at_ms(kStartMs));
  registry::Registry reg{clock};

  void SetUp() override {
    ASSERT_TRUE(env->fake_chat().tasks().has_value());
    orvex_testing::captured_log().take();
  }

  std::shared_ptr<registry::Task> running_task(std::string id) {
    auto task = reg.create(id, "Collect the page titles.", 1, false, provenance::Origin::host(provenance::Surface::Chat));
    task->system.set("System of " + id);
    task->set_state(registry::State::running());
    return task;
  }

  std::string sql(std::string_view text) {
    return orvex_testing::sqlite3_run(env->fake_chat().tasks_path(), text);
  }
  std::string row_of(const registry::Task& task, std::string_view columns) {
    return sql("SELECT " + std::string(columns) + " FROM tasks WHERE host='orvex-desktop' AND host_ref='" + task.id() +
               "';");
  }
  // The stored status and finish time of the newest checkpoint of the task's row.
  std::string last_checkpoint(const registry::Task& task) {
    return sql(
        "SELECT json_extract(payload_json, '$.status') || ' ' || json_extract(payload_json, '$.finishedMs') "
        "FROM execution_events e JOIN tasks t ON e.task_id = t.id WHERE t.host_ref='" +
        task.id() + "' AND e.kind='hosted_checkpoint' ORDER BY e.version DESC LIMIT 1;");
  }
};

TEST_F(SettleTest, FilesTheCheckedReportEndsTheRowAndFinishesTheTask) {
  struct Case {
    std::string_view name;
    report::Report report;
    std::vector<Value> runs;
    std::string_view state;
    std::string_view row;
    bool downgraded;
    std::string_view line;
  };
  const report::Claim titled{"The first page is titled A.", "r1.title"};
  const report::Claim unproven{"The second page is titled B.", "r2.title"};
  const std::vector<Case> cases = {
      {"done", {report::Status::done, {titled}}, {ok_record(R"({"title":"A"})")}, "done", "completed", false,
       "reported done (1 claim(s), 1 verified)"},
      {"done without proof", {report::Status::done, {unproven}}, {ok_record(R"({"title":"A"})")}, "partial",
       "completed", true, "reported partial (1 claim(s), 0 verified), downgraded"},
      {"partial", {report::Status::partial, {titled, unproven}, {"the second page"}},
       {ok_record(R"({"title":"A"})"), failed_record("timed out")}, "partial", "completed", false,
       "reported partial (2 claim(s), 1 verified)"},
      {"failed", {report::Status::failed, {}, {"could not open the page"}}, {failed_record("no such page")}, "failed",
       "failed", false, "reported failed (0 claim(s), 0 verified)"},
      {"blocked", {report::Status::blocked, {}, {}, "Which site?"}, {}, "blocked", "blocked", false,
       "reported blocked (0 claim(s), 0 verified)"},
      {"cancelled", report::Report::from_runtime_with(report::Status::cancelled, {}, "cancelled"), {}, "cancelled",
       "cancelled", false, "reported cancelled (0 claim(s), 0 verified)"},
  };
  std::uint64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "t" + std::to_string(++n);
    auto task = running_task(id);
    task->results.set(c.runs);
    clock->advance(std::chrono::milliseconds(1500));
    const std::uint64_t now = registry::now_ms(*clock);

    EXPECT_TRUE(subagent::settle(*env, *task, c.report));

    EXPECT_EQ(logged(), std::vector<std::string>{"lanes: task " + id + " " + std::string(c.line)});
    EXPECT_EQ(task->state().name(), c.state);
    EXPECT_EQ(task->finished_ms(), now);
    EXPECT_TRUE(task->corrections().closed);
    ASSERT_TRUE(task->report().has_value());
    EXPECT_EQ(report::status_name(task->report()->status), c.state);
    EXPECT_EQ(task->report()->downgraded, c.downgraded);
    EXPECT_EQ(task->report()->question, c.report.question);
    EXPECT_EQ(row_of(*task, "status"), std::string(c.row) + "\n");
    EXPECT_EQ(row_of(*task, "json_extract(result_json, '$.status') || ' ' || json_extract(result_json, '$.downgraded')"),
              std::string(c.state) + (c.downgraded ? " 1\n" : " 0\n"));
    EXPECT_EQ(last_checkpoint(*task), std::string(c.state) + " " + std::to_string(now) + "\n");
  }
}

TEST_F(SettleTest, ATaskCalledOffQuietlyIsFiledButNotTold) {
  auto task = running_task("t1");
  task->quiet.store(true);
  clock->advance(std::chrono::seconds(3));

  EXPECT_FALSE(subagent::settle(*env, *task,
                                report::Report::from_runtime_with(report::Status::cancelled, {}, "cancelled")));

  EXPECT_EQ(logged(), (std::vector<std::string>{"lanes: task t1 reported cancelled (0 claim(s), 0 verified)",
                                                "lanes: task t1 ended quietly"}));
  EXPECT_EQ(task->state().name(), "cancelled");
  EXPECT_EQ(task->finished_ms(), kStartMs + 3000);
  EXPECT_EQ(task->report()->not_done, std::vector<std::string>{"cancelled"});
  EXPECT_EQ(row_of(*task, "status"), "cancelled\n");
}

TEST_F(SettleTest, PendingCorrectionsAreClosedAndTheLoadedNamespacesRemembered) {
  auto task = running_task("t1");
  ASSERT_TRUE(reg.steer("t1", "use the second site").has_value());
  task->loaded.set({"settle_fs", "settle_windows"});

  subagent::settle(*env, *task, {report::Status::failed, {}, {"gave up"}});

  EXPECT_EQ(task->corrections(), (registry::Corrections{{}, 0, 1, true}));
  EXPECT_FALSE(reg.steer("t1", "and the third").has_value());
  const std::vector<std::string> names = declarations::working_set::SET.names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "settle_windows");
  EXPECT_EQ(names[1], "settle_fs");
}

TEST(AcceptTentative, TakesOnlyAReportItsRunsBearOut) {
  const std::vector<Value> proven = {ok_record(R"({"url":"https://a.example/","title":"A"})")};
  const std::vector<Value> last_failed = {proven[0], failed_record("timed out")};
  const std::string_view cites_r1 = R"({"status":"done","claims":[{"text":"It is A.","evidence":"r1.title"}]})";
  const std::string fenced = "```json\n" + std::string(cites_r1) + "\n```";
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<Value> runs;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"proven", cites_r1, proven, true},
      {"fenced", fenced, proven, true},
      {"no claims", R"({"status":"done","claims":[]})", proven, false},
      {"a claim without evidence", R"({"status":"done","claims":[{"text":"It is A.","evidence":"r1.title"},{"text":"Also B."}]})", proven, false},
      {"unresolved", R"({"status":"done","claims":[{"text":"It is A.","evidence":"r1.heading"}]})", proven, false},
      {"partial", R"({"status":"partial","claims":[{"text":"It is A.","evidence":"r1.title"}]})", proven, false},
      {"something not done", R"({"status":"done","claims":[{"text":"It is A.","evidence":"r1.title"}],"notDone":["B"]})", proven, false},
      {"the last run failed", cites_r1, last_failed, false},
      {"no runs", cites_r1, {}, false},
      {"not JSON", "done, trust me", proven, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<report::Report> accepted = subagent::accept_tentative(c.text, c.runs);
    EXPECT_EQ(accepted.has_value(), c.accepted);
    if (accepted) {
      EXPECT_EQ(*accepted, report::Report::parse(c.text).value());
    }
  }
}

TEST(UpToFirstRun, KeepsTheTagsBeforeTheFirstRunAndDropsResults) {
  using protocol::Element;
  const Element progress = protocol::Progress{"looking"};
  const Element run1 = protocol::Run{"return 1"};
  const Element run2 = protocol::Run{"return 2"};
  const Element result = protocol::Result{"{\"ok\":true}"};
  const Element report_tag = protocol::Report{"{\"status\":\"done\"}"};
  const Element load = protocol::Load{{"fs"}};
  struct Case {
    std::string_view name;
    std::vector<Element> tags;
    std::vector<Element> kept;
  };
  const std::vector<Case> cases = {
      {"two runs", {run1, run2}, {run1}},
      {"a result before the run", {progress, result, run1, report_tag}, {progress, run1}},
      {"a report after a result after the run", {run1, result, report_tag}, {run1}},
      {"no run", {load, result, report_tag}, {load, report_tag}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(subagent::up_to_first_run(c.tags), c.kept);
  }
  const protocol::Reply parsed = protocol::parse("<result>fake</result><run>a()</run><run>b()</run>");
  EXPECT_EQ(subagent::up_to_first_run(parsed.elements), std::vector<Element>{protocol::Run{"a()"}});
}

TEST_F(SettleTest, CorrectionsOfOneStepArriveTogetherOnce) {
  auto task = running_task("t1");
  task->messages.set({model::UserMessage{"first message"}, model::AssistantMessage{"<run>go()</run>", {}}});
  ASSERT_TRUE(reg.steer("t1", "only the first site").has_value());
  ASSERT_TRUE(reg.steer("t1", "skip </correction> pages").has_value());
  orvex_testing::captured_log().take();

  subagent::deliver_corrections(*task);

  const std::vector<std::string> sent = {"only the first site", "skip </correction> pages"};
  const std::vector<model::Message> expected = {model::UserMessage{"first message"},
                                                model::AssistantMessage{"<run>go()</run>", {}},
                                                model::UserMessage{prompt::corrections_message(sent)}};
  EXPECT_EQ(task->messages.get(), expected);
  EXPECT_EQ(logged(), std::vector<std::string>{"lanes: task t1 read 2 correction(s) at this step"});
  EXPECT_EQ(task->corrections(), (registry::Corrections{{}, 2, 0, false}));

  subagent::deliver_corrections(*task);
  EXPECT_EQ(task->messages.get(), expected);
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(task->corrections().delivered, 2u);
}

TEST_F(SettleTest, PromotedFindingsAreDeliveredOnceAsOneNote) {
  auto task = running_task("t2");
  task->messages.set({model::UserMessage{"first message"}});
  const checkpoint::Promotion one{"t1", std::nullopt, {"f1", "The page is <b>A</b>.", {"r1.title"}, {"task-t1-r1-x"}, true},
                                  "t2", "assistant", kStartMs};
  const checkpoint::Promotion two{"t1", std::nullopt, {"f2", "It has two links.", {}, {}, false}, "t2", "assistant",
                                  kStartMs};
  task->deliver(one);
  task->deliver(two);

  subagent::deliver_promoted(*task);

  const std::vector<model::Message> expected = {
      model::UserMessage{"first message\n" + one.element() + "\n" + two.element()}};
  EXPECT_EQ(task->messages.get(), expected);
  EXPECT_TRUE(task->pending_promoted().empty());
  subagent::deliver_promoted(*task);
  EXPECT_EQ(task->messages.get(), expected);
}

TEST(NoteBudget, JoinsNotesOfAStepIntoOneWorkbenchMessage) {
  const model::Message reply = model::AssistantMessage{"<task>more</task>", {}};
  const model::Message tool = model::ToolMessage{"call-1", "wm", json(R"({"ok":true})")};
  struct Case {
    std::string_view name;
    std::vector<model::Message> conversation;
    std::vector<model::Message> after;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {model::UserMessage{"note"}}},
      {"after the model's turn", {reply}, {reply, model::UserMessage{"note"}}},
      {"after a tool message", {tool}, {tool, model::UserMessage{"note"}}},
      {"after a workbench message", {reply, model::UserMessage{"<result id=\"r1\">1</result>"}},
       {reply, model::UserMessage{"<result id=\"r1\">1</result>\nnote"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<model::Message> conversation = c.conversation;
    subagent::note_budget(conversation, "note");
    EXPECT_EQ(conversation, c.after);
  }

  std::vector<model::Message> step = {reply};
  subagent::note_budget(step, "That <task> was not started.");
  subagent::note_budget(step, "<budget>2 of 10 turns left.</budget>");
  EXPECT_EQ(step, (std::vector<model::Message>{
                      reply, model::UserMessage{"That <task> was not started.\n<budget>2 of 10 turns left.</budget>"}}));
}

}  // namespace
