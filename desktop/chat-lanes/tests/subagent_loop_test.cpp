// The run loop of a task agent against a real chat-completions server on 127.0.0.1: the task
// lane's provider streams each step's reply, scripts answer through the environment, the task
// database is the fake chat's real file, and every wait is timed on a manual clock.
#include "desktop/chat-lanes/subagent_loop.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/task_prompt.h"
#include "desktop/provider/orvexcode_provider.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"
#include "libs/testing/scripted_server.h"

namespace orvex_chat_lanes::lanes::subagent {
namespace {

namespace rm = rurodi_model::model;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;
using orvex_testing::Gate;
using orvex_testing::Step;

constexpr std::uint64_t kStartMs = 1'700'000'000'000;
constexpr std::string_view kNudge =
    "That reply had no <run>, <load> or <report> in it. Carry on with one of them — and end the task with a "
    "<report>.";
constexpr std::string_view kRefusal =
    "That <task> was not started: a task cannot hand off another task. Do the work yourself with <run>, or end "
    "with a <report> that says what else needs doing, and the assistant will decide.";
constexpr std::string_view kOverflowBody =
    R"({"error":{"message":"This model's maximum context length is 8192 tokens.","code":"context_length_exceeded"}})";

orvex_clock::WallTime at_ms(std::uint64_t ms) { return orvex_clock::WallTime{} + std::chrono::milliseconds(ms); }

// One whole streamed reply of the model.
orvex_testing::Reply streamed(std::string_view text) { return orvex_testing::chat_completions_reply(text); }

std::string budget(std::uint64_t left, std::uint64_t limit) {
  return fmt::format("<budget>{} of {} turns left. Finish with what you have, or report `partial` with what remains "
                     "in `notDone` — a task that runs out of turns is reported failed.</budget>",
                     left, limit);
}

std::string text_of(const rm::Message& message) {
  if (const auto* user = std::get_if<rm::UserMessage>(&message)) return "user: " + user->content;
  if (const auto* assistant = std::get_if<rm::AssistantMessage>(&message)) {
    return "assistant: " + assistant->content.value_or("");
  }
  return "tool";
}

// A task in a registry of its own on a manual clock, an environment over a real chat and task
// database in a temporary home, the task model at a scripted server and scripts answered from a
// queue of results (each run's outcome is {"runId", "result", "logs"}; a missing result fails).
class SubagentLoopTest : public ::testing::Test {
 protected:
  SubagentLoopTest() {
    orvex_testing::captured_log().take();
    env_->set_registry(&registry_);
    env_->set_chat_completions_model(server_.url("/v1"), provider_clock_);
    env_->set_run_code([this](const core::CodeRun& run) -> orvex_engine::Task<orvex_testing::FakeLanesCore::Result> {
      std::optional<Value> result;
      {
        std::lock_guard lock(mu_);
        if (!results_.empty()) {
          result = std::move(results_.front());
          results_.pop_front();
        }
      }
      if (!result) co_return std::unexpected(orvex_wm_types::error::ApiError("internal", "Error: no such page"));
      co_return Value(orvex_json::Object{
          {"runId", Value(run.job_id)}, {"result", std::move(*result)}, {"logs", orvex_json::Array{}}});
    });
    task_ = registry_.create("t1", "Collect the page titles.", 0, false,
                             provenance::Origin::host(provenance::Surface::Chat));
  }
  ~SubagentLoopTest() override {
    set_relay(nullptr);
    engine_.shutdown();
  }

  void turns(std::uint64_t n) {
    ASSERT_TRUE(env_->settings()
                    .update([n](orvex_settings::settings::Settings& s) { s.turn_limits.subagent_turns = n; })
                    .has_value());
  }
  void replies(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) server_.reply(streamed(text));
  }
  // A result for the next run; runs without one fail.
  void result(std::string_view json) {
    std::lock_guard lock(mu_);
    results_.push_back(*orvex_json::read(json));
  }

  report::Report carry() { return orvex_engine::spawn(engine_, carry_out(env_, task_)).get(); }

  std::vector<std::string> conversation() const {
    std::vector<std::string> out;
    for (const rm::Message& message : task_->messages.get()) out.push_back(text_of(message));
    return out;
  }
  std::vector<std::string> info() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == "orvex_chat_lanes::lanes::subagent" && line.level <= orvex_log::Level::info) {
        out.push_back(line.text);
      }
    }
    return out;
  }
  std::string sql(std::string_view text) { return orvex_testing::sqlite3_run(chat_->tasks_path(), text); }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir home_{"subagent-loop"};
  orvex_clock::ManualClock chat_clock_{at_ms(kStartMs)};
  std::shared_ptr<orvex_testing::FakeChatCore> chat_ = orvex_testing::FakeChatCore::make(chat_clock_, home_.path());
  std::shared_ptr<orvex_testing::FakeLanesCore> env_ = orvex_testing::FakeLanesCore::make(chat_);
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>(at_ms(kStartMs));
  orvex_clock::ManualClock provider_clock_;
  orvex_testing::ScriptedServer server_;
  registry::Registry registry_{clock_};
  std::shared_ptr<registry::Task> task_;
  std::mutex mu_;
  std::deque<Value> results_;
};

bool contains(const std::vector<std::string>& lines, std::string_view wanted) {
  for (const std::string& line : lines) {
    if (line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

// How each kind of reply moves the loop: which report ends the task, after how many steps and
// model requests, and what the log says on the way.
TEST_F(SubagentLoopTest, EachKindOfReplyEndsOrCarriesOnTheTask) {
  constexpr std::string_view kDone =
      R"(<report>{"status":"done","claims":[{"text":"The page is titled A.","evidence":"r1.title"}]}</report>)";
  struct Case {
    std::string_view name;
    std::vector<std::string> replies;
    std::vector<std::string_view> results;
    report::Status status;
    std::size_t steps;
    std::size_t runs;
    std::vector<std::string_view> logged;
  };
  const std::vector<Case> cases = {
      {"a report alone ends the task",
       {R"(<progress>looking</progress><report>{"status":"blocked","question":"Which site?"}</report>)"},
       {},
       report::Status::blocked,
       1,
       0,
       {"lanes: task t1 step 1: first text 0 ms, reply 0 ms, report"}},
      {"a report before a run is dropped and the run goes ahead",
       {R"(<report>{"status":"done"}</report><run>return page()</run>)", std::string(kDone)},
       {R"({"title":"A"})"},
       report::Status::done,
       2,
       1,
       {"lanes: task t1 step 1: first text 0 ms, reply 0 ms, run r1 0 ms"}},
      {"a run and a report it bears out end the task together",
       {"<run>return page()</run>" + std::string(kDone)},
       {R"({"title":"A"})"},
       report::Status::done,
       1,
       1,
       {"lanes: task t1 reported beside its last run"}},
      {"a report beside a run without claims is not taken",
       {R"(<run>return page()</run><report>{"status":"done"}</report>)", std::string(kDone)},
       {R"({"title":"A"})"},
       report::Status::done,
       2,
       1,
       {"lanes: task t1 wrote a report beside a run that did not bear it out; carrying on"}},
      {"a report beside a run whose evidence does not resolve is not taken",
       {"<run>return page()</run>" + std::string(kDone), R"(<report>{"status":"partial"}</report>)"},
       {R"({"heading":"A"})"},
       report::Status::partial,
       2,
       1,
       {"did not bear it out"}},
      {"a partial report beside a run is not taken",
       {R"(<run>return page()</run><report>{"status":"partial","claims":[{"text":"A","evidence":"r1.title"}]}</report>)",
        R"(<report>{"status":"partial"}</report>)"},
       {R"({"title":"A"})"},
       report::Status::partial,
       2,
       1,
       {"did not bear it out"}},
      {"a report beside a failed run is not taken",
       {"<run>return page()</run>" + std::string(kDone), R"(<report>{"status":"failed"}</report>)"},
       {},
       report::Status::failed,
       2,
       1,
       {"did not bear it out"}},
      {"a report that does not parse costs a turn",
       {"<report>{not json</report>", R"(<report>{"status":"failed"}</report>)"},
       {},
       report::Status::failed,
       2,
       0,
       {}},
  };
  std::uint64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task_ = registry_.create("t1", "Collect the page titles.", 0, false,
                             provenance::Origin::host(provenance::Surface::Chat));
    const std::size_t before = server_.requests().size();
    replies(c.replies);
    for (std::string_view r : c.results) result(r);
    ++n;
    const report::Report got = carry();
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(task_->steps().size(), c.steps);
    EXPECT_EQ(task_->results.get().size(), c.runs);
    EXPECT_EQ(server_.requests().size() - before, c.replies.size());
    EXPECT_FALSE(task_->holds_slot());
    const std::vector<std::string> logged = info();
    for (std::string_view line : c.logged) EXPECT_TRUE(contains(logged, line)) << line;
  }
  EXPECT_EQ(n, cases.size());
}

// The model's turn is kept up to its first run; its result comes back as r1; a report that did
// not parse is answered with the parser's error; the first step's message is the brief.
TEST_F(SubagentLoopTest, TheConversationKeepsTheReplyUpToItsRunAndAnswersWithTheResult) {
  replies({"<progress>reading</progress><run>return page()</run>after the run", "<report>{oops</report>",
           R"(<report>{"status":"failed"}</report>)"});
  result(R"({"title":"A"})");
  carry();
  const std::vector<std::string> got = conversation();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_NE(got[0].find("<brief task=\"t1\""), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("Collect the page titles."), std::string::npos);
  EXPECT_EQ(got[1], "assistant: <progress>reading</progress>\n<run>return page()</run>");
  EXPECT_EQ(got[2], "user: " + prompt::result_message(1, *orvex_json::read(R"({"ok":true,"result":{"title":"A"}})")));
  EXPECT_EQ(got[3], "assistant: <report>{oops</report>");
  EXPECT_TRUE(got[4].starts_with("user: the report is not valid JSON: ")) << got[4];
  EXPECT_TRUE(got[4].ends_with(". Write the report again as the JSON the instructions show, inside "
                               "<report>…</report>."))
      << got[4];
  EXPECT_EQ(task_->progress(), "reading");
  const std::vector<registry::Step> steps = task_->steps();
  ASSERT_EQ(steps.size(), 3u);
  ASSERT_TRUE(steps[0].run.has_value());
  EXPECT_EQ(steps[0].run->label, "r1");
  EXPECT_EQ(steps[0].run->source, "return page()");
  ASSERT_TRUE(steps[0].run->run_id.has_value());
  EXPECT_TRUE(steps[0].run->run_id->starts_with("task-t1-r1-")) << *steps[0].run->run_id;
  EXPECT_EQ(steps[0].input_tokens, 400u);
  // The provider counted 400 tokens where the plan estimated fewer: the factor follows, within 4 to 12.
  const task_window::WindowState window = task_->window.get();
  EXPECT_TRUE(window.used_measured);
  EXPECT_EQ(window.used, 400u);
  EXPECT_GE(window.factor_quarters, 4u);
  EXPECT_LE(window.factor_quarters, 12u);
  EXPECT_EQ(window.limit, 64000u);  // a 128000-token model window gives the full budget
}

TEST_F(SubagentLoopTest, AReportWithACorrectionPendingWaitsForTheNextStep) {
  Gate gate;
  orvex_testing::Reply held = streamed(R"(<report>{"status":"done"}</report>)");
  held.steps.insert(held.steps.begin(), Step::wait(gate));
  server_.reply(std::move(held));
  replies({R"(<report>{"status":"partial"}</report>)"});
  auto carried = orvex_engine::spawn(engine_, carry_out(env_, task_));
  ASSERT_TRUE(gate.wait_reached());
  ASSERT_TRUE(registry_.steer("t1", "only the first site").has_value());
  gate.open();
  const report::Report got = carried.get();
  EXPECT_EQ(got.status, report::Status::partial);
  EXPECT_EQ(task_->steps().size(), 2u);
  EXPECT_EQ(task_->corrections().delivered, 1u);
  const std::vector<std::string> logged = info();
  EXPECT_TRUE(contains(logged, "lanes: task t1 reported with a correction unread; carrying on"));
  EXPECT_TRUE(contains(logged, "lanes: task t1 read 1 correction(s) at this step"));
  const std::vector<std::string> said = conversation();
  ASSERT_GE(said.size(), 3u);
  EXPECT_NE(said[2].find("<correction from=\"person\">only the first site</correction>"), std::string::npos)
      << said[2];
}

// The process's declarations catalogue is empty in this program, so every namespace name is
// unknown here; the playbooks are built in.
TEST_F(SubagentLoopTest, ALoadRendersPlaybooksAndNamesWhatItDoesNotKnow) {
  replies({"<load>steering nosuchspace playbook:nosuch</load>", "<load>playbook:self-diagnostics</load>",
           R"(<report>{"status":"failed"}</report>)"});
  carry();
  const std::vector<std::string> got = conversation();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[1], "assistant: <load>steering nosuchspace playbook:nosuch</load>");
  EXPECT_TRUE(got[2].starts_with("user: <loaded>\n```typescript\n\n// No such namespace: nosuchspace. The index lists "
                                 "every one.\n\n```\n<playbook name=\"steering\">\n"))
      << got[2];
  EXPECT_TRUE(got[2].ends_with("</playbook>\nNo such playbook: playbook:nosuch. The index lists every one.\n</loaded>"))
      << got[2];
  EXPECT_TRUE(got[4].starts_with("user: <loaded>\n<playbook name=\"self-diagnostics\">")) << got[4];
  EXPECT_TRUE(task_->diagnostics.load());
  EXPECT_EQ(task_->steps().size(), 3u);
}

TEST_F(SubagentLoopTest, ANestedTaskIsRefusedAndTheRefusalAndBudgetNoteShareOneMessage) {
  turns(3);
  replies({"<task>Find the other pages.</task>", R"(<report>{"status":"failed"}</report>)"});
  carry();
  const std::vector<std::string> got = conversation();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], "user: " + std::string(kNudge) + "\n" + std::string(kRefusal) + "\n" + budget(2, 3));
  EXPECT_TRUE(contains(info(), "lanes: task t1 tried to hand off a task; refused"));
  ASSERT_EQ(task_->steps().size(), 2u);
  EXPECT_EQ(task_->steps()[0].note, "refused a nested <task>: a task cannot hand one off");
  EXPECT_EQ(task_->steps()[1].note, "");
}

TEST_F(SubagentLoopTest, TheTurnLimitEndsTheTaskAndTheBudgetNoteCountsDown) {
  struct Case {
    std::uint64_t turns;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {1, {}},
      {5, {budget(4, 5), budget(3, 5), budget(2, 5), budget(1, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    task_ = registry_.create("t1", "Collect the page titles.", 0, false,
                             provenance::Origin::host(provenance::Surface::Chat));
    turns(c.turns);
    for (std::uint64_t i = 0; i < c.turns; ++i) replies({"just thinking"});
    const report::Report got = carry();
    EXPECT_EQ(got.status, report::Status::failed);
    EXPECT_EQ(got.not_done,
              std::vector<std::string>{fmt::format(
                  "ran out of turns ({}) before finishing: the task was too broad for one hand-off. Split what is left "
                  "into smaller tasks rather than sending it again",
                  c.turns)});
    EXPECT_EQ(task_->steps().size(), c.turns);
    EXPECT_EQ(task_->step_budget.load(), c.turns);
    std::vector<std::string> notes;
    for (const std::string& message : conversation()) {
      if (message.starts_with("user: " + std::string(kNudge) + "\n")) {
        notes.push_back(message.substr(std::string("user: ").size() + kNudge.size() + 1));
      }
    }
    EXPECT_EQ(notes, c.notes);
  }
}

TEST_F(SubagentLoopTest, TheFirstOverflowHalvesTheBudgetAndTheSecondEndsWithThePartialReport) {
  result(R"({"title":"A"})");
  server_.reply(streamed("<run>return page()</run>"));
  server_.reply(orvex_testing::json_reply(400, std::string(kOverflowBody)));
  server_.reply(orvex_testing::json_reply(400, std::string(kOverflowBody)));
  server_.reply(streamed("Nothing more to say."));  // the final request, without a report
  const report::Report got = carry();
  EXPECT_EQ(server_.requests().size(), 4u);
  EXPECT_EQ(got.status, report::Status::partial);
  ASSERT_EQ(got.claims.size(), 1u);
  EXPECT_EQ(got.claims[0].evidence, "r1");
  ASSERT_EQ(got.not_done.size(), 1u);
  EXPECT_TRUE(got.not_done[0].starts_with("ran out of context before it finished (the input was too long"))
      << got.not_done[0];
  EXPECT_TRUE(got.not_done[0].ends_with("); split what is left into smaller tasks")) << got.not_done[0];
  const task_window::WindowState window = task_->window.get();
  EXPECT_TRUE(window.overflowed);
  EXPECT_EQ(window.limit, 32000u);
  const std::vector<registry::Step> steps = task_->steps();
  ASSERT_EQ(steps.size(), 2u);  // the run's step and the final request's
  ASSERT_TRUE(steps[0].run.has_value());
  EXPECT_EQ(steps[0].run->started_ms, steps[0].replied_ms);  // the manual clock stands still
  EXPECT_EQ(steps[0].run->ms, 0u);
  EXPECT_EQ(steps[1].note,
            "the provider refused the request as longer than the model's context window; the budget is halved to "
            "32000 tokens for good and the step asked again; the provider refused the request again at half the "
            "budget; the task cannot take another step, so its report was asked for from its pins and its ledger "
            "alone");
  EXPECT_EQ(task_->budget_used.load(), 2u);  // the refused step was asked again under its own number
  // The final request is made from the task's pins and ledger.
  const std::string final_body = server_.requests().back().body;
  EXPECT_NE(final_body.find("Collect the page titles."), std::string::npos);
}

TEST_F(SubagentLoopTest, ATaskCancelledWhileQueuedNeverAsksTheModel) {
  ASSERT_TRUE(env_->settings()
                  .update([](orvex_settings::settings::Settings& s) { s.tasks.max_concurrent_tasks = 1; })
                  .has_value());
  registry_.slots()->set_limit(1);
  auto take = [](std::shared_ptr<scheduler::Slots> pool) -> orvex_engine::Task<scheduler::Slot> {
    scheduler::Slot slot = co_await pool->acquire();
    co_return slot;
  };
  scheduler::Slot other = orvex_engine::spawn(engine_, take(registry_.slots())).get();
  auto carried = orvex_engine::spawn(engine_, carry_out(env_, task_));
  ASSERT_TRUE(orvex_testing::eventually([&] { return registry_.slots()->waiting() == 1; }));
  ASSERT_TRUE(registry_.cancel("t1"));
  const report::Report got = carried.get();
  EXPECT_EQ(got.status, report::Status::cancelled);
  EXPECT_EQ(got.not_done, std::vector<std::string>{"cancelled before it started"});
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_EQ(task_->system.get(), "");
  EXPECT_EQ(env_->cancelled_jobs(), std::vector<std::string>{"task-t1-"});
  EXPECT_EQ(registry_.slots()->waiting(), 0u);
}

TEST_F(SubagentLoopTest, AModelThatCannotBePreparedFailsTheTaskAndGivesTheSlotBack) {
  env_->set_model([](core::ModelRequest) -> core::Result<std::shared_ptr<rm::ModelProvider>> {
    return std::unexpected(orvex_wm_types::error::ApiError("unavailable", "no task model is configured"));
  });
  const report::Report got = carry();
  EXPECT_EQ(got.status, report::Status::failed);
  EXPECT_EQ(got.not_done, std::vector<std::string>{"could not prepare the model: no task model is configured"});
  EXPECT_FALSE(task_->holds_slot());
  EXPECT_EQ(registry_.slots()->in_use(), 0u);
  EXPECT_EQ(env_->cancelled_jobs(), std::vector<std::string>{});
}

// A fault inside the loop is passed on to the crash boundary, but not before the task's jobs and
// cards are withdrawn and its slot given back.
TEST_F(SubagentLoopTest, AFaultInsideTheLoopWithdrawsTheTasksJobsAndPassesItOn) {
  env_->set_model([](core::ModelRequest) -> core::Result<std::shared_ptr<rm::ModelProvider>> {
    throw std::runtime_error("the model's settings are broken");
  });
  EXPECT_THROW(carry(), std::runtime_error);
  EXPECT_EQ(env_->cancelled_jobs(), std::vector<std::string>{"task-t1-"});
  EXPECT_FALSE(task_->holds_slot());
  EXPECT_EQ(registry_.slots()->in_use(), 0u);
}

// The whole road: started, one run, a report citing it, settled done and relayed, and the task
// database holding the task's row, its run and its checkpoints.
TEST_F(SubagentLoopTest, AStartedTaskRunsReportsSettlesAndIsRelayed) {
  std::mutex relayed_mu;
  std::vector<std::string> relayed;
  set_relay([&](const std::shared_ptr<core::LanesCore>&, std::shared_ptr<registry::Task> task) {
    std::lock_guard lock(relayed_mu);
    relayed.push_back(task->id());
  });
  result(R"({"url":"https://example.org/a","title":"A"})");
  replies({"<run>return page()</run>",
           R"(<report>{"status":"done","claims":[{"text":"Page A is at example.org.","evidence":"r1.url"}]}</report>)"});
  auto starting = [](std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task)
      -> orvex_engine::Task<void> {
    start(std::move(env), std::move(task));
    co_return;
  };
  orvex_engine::spawn(engine_, starting(env_, task_)).get();
  ASSERT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(relayed_mu);
    return !relayed.empty();
  }));
  EXPECT_EQ(relayed, std::vector<std::string>{"t1"});
  EXPECT_EQ(task_->state(), registry::State::finished(report::Status::done));
  const std::optional<report::CheckedReport> filed = task_->report();
  ASSERT_TRUE(filed.has_value());
  EXPECT_FALSE(filed->downgraded);

  EXPECT_EQ(sql("SELECT host, host_ref, status FROM tasks;"), "orvex-desktop|t1|completed\n");
  const std::string run = sql("SELECT call_id || ' ' || name FROM tool_calls;");
  ASSERT_EQ(run.size(), std::string("r1 task-t1-r1-").size() + 32 + 1) << run;
  EXPECT_TRUE(run.starts_with("r1 task-t1-r1-")) << run;
  EXPECT_EQ(run.find_first_not_of("0123456789abcdef", std::string("r1 task-t1-r1-").size()), run.size() - 1) << run;
  EXPECT_NE(sql("SELECT COUNT(*) FROM execution_events WHERE kind='hosted_checkpoint';"), "0\n");
  const std::vector<core::CodeRun> runs = env_->code_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ("r1 " + runs[0].job_id + "\n", run);
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::subagent
