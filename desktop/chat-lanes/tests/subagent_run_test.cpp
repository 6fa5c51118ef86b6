#include "desktop/chat-lanes/subagent_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat/chat.h"
#include "desktop/chat/jobs.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/protocol/repl.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/json.h"

namespace {

namespace subagent = orvex_chat_lanes::lanes::subagent;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace scheduler = orvex_chat_lanes::lanes::scheduler;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using Caller = orvex_wm_types::caller::Caller;
using CodeResult = orvex_chat_lanes::core::Result<Value>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kCancelledWhileRunning = "the task was cancelled while this ran";
constexpr std::string_view kWaitingLine =
    "is waiting for the person to answer a card on screen. It carries on by itself once they answer.";

orvex_engine::Task<CodeResult> answer_when_let(std::shared_ptr<orvex_engine::Channel<CodeResult>> gate) {
  std::optional<CodeResult> answer = co_await gate->recv();
  if (!answer) co_return std::unexpected(orvex_wm_types::error::ApiError("internal", "gate closed"));
  co_return std::move(*answer);
}

orvex_engine::Task<scheduler::Slot> take_slot(std::shared_ptr<scheduler::Slots> pool) {
  scheduler::Slot slot = co_await pool->acquire();
  co_return slot;
}

// A run in the background, its record kept for the test to read.
struct Running {
  std::atomic<bool> done{false};
  std::mutex mu;
  Value record;
};

orvex_engine::Task<void> keep_record(std::shared_ptr<Running> into, orvex_engine::Task<Value> run) {
  Value record = co_await std::move(run);
  {
    std::lock_guard lock(into->mu);
    into->record = std::move(record);
  }
  into->done = true;
}

// A lanes environment on a manual clock with a task registry of its own. Script runs wait at a
// gate per job id until the test lets them through; the live job rows are what the test sets.
struct Rig {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  registry::Registry reg{clock};
  std::shared_ptr<orvex_testing::FakeLanesCore> env = orvex_testing::FakeLanesCore::make(*clock);
  std::mutex mu;
  std::map<std::string, std::shared_ptr<orvex_engine::Channel<CodeResult>>> gates;
  std::map<std::string, Value> rows;
  std::atomic<int> row_reads{0};
  std::vector<std::pair<std::string, std::string>> told;
  orvex_engine::Engine engine{4};

  Rig() {
    env->set_registry(&reg);
    env->set_run_code([this](const orvex_chat_lanes::core::CodeRun& run) { return answer_when_let(gate(run.job_id)); });
    env->fake_chat().set_live_job_status([this](const std::string& id) -> orvex_chat::core::JobStatus {
      ++row_reads;
      std::lock_guard lock(mu);
      auto found = rows.find(id);
      if (found == rows.end()) {
        return std::unexpected(orvex_wm_types::error::ApiError("not_found", "no job " + id));
      }
      return found->second;
    });
    subagent::set_tell([this](const auto&, const registry::Task& task, std::string_view line) {
      std::lock_guard lock(mu);
      told.emplace_back(task.id(), std::string(line));
    });
    orvex_testing::captured_log().take();
  }
  ~Rig() {
    subagent::set_tell(nullptr);
    engine.shutdown();
  }

  std::shared_ptr<orvex_engine::Channel<CodeResult>> gate(const std::string& job) {
    std::lock_guard lock(mu);
    auto& channel = gates[job];
    if (!channel) channel = std::make_shared<orvex_engine::Channel<CodeResult>>(1);
    return channel;
  }
  void let(const std::string& job, CodeResult answer) { ASSERT_TRUE(gate(job)->try_send(std::move(answer))); }
  void set_row(const std::string& job, Value row) {
    std::lock_guard lock(mu);
    rows[job] = std::move(row);
  }
  std::vector<std::pair<std::string, std::string>> told_lines() {
    std::lock_guard lock(mu);
    return told;
  }
  bool ran(const std::string& job) const {
    const auto runs = env->code_runs();
    return std::any_of(runs.begin(), runs.end(), [&](const auto& run) { return run.job_id == job; });
  }

  std::shared_ptr<registry::Task> task(const std::string& id,
                                       provenance::Origin origin = provenance::Origin::host(provenance::Surface::Chat)) {
    return reg.create(id, "a task", 0, false, std::move(origin));
  }
  std::shared_ptr<Running> start(std::shared_ptr<registry::Task> task, std::string code, std::string job) {
    auto running = std::make_shared<Running>();
    orvex_engine::spawn(engine, keep_record(running, subagent::run_one(env, std::move(task), std::move(code),
                                                                       std::move(job))));
    return running;
  }
  // Moves the clock on by the watch's pause whenever something sleeps on it, until `done`.
  template <class Done>
  bool drive_until(Done done) {
    return orvex_testing::eventually([&] {
      if (done()) return true;
      if (clock->alarms() > 0) clock->advance(milliseconds(500));
      return false;
    });
  }
  Value record_of(Running& running) {
    EXPECT_TRUE(orvex_testing::eventually([&] { return running.done.load(); }));
    std::lock_guard lock(running.mu);
    return running.record;
  }
  // The chat's call of that job.
  std::optional<orvex_chat::chat::ToolCall> call_of(const std::string& job) {
    for (const auto& call : env->chat().calls().open) {
      if (call.name == job) return call;
    }
    return std::nullopt;
  }
  void settings(std::uint64_t max_concurrent, std::uint64_t watchdog_ms = 7200000) {
    ASSERT_TRUE(env->settings().update([&](orvex_settings::settings::Settings& s) {
      s.tasks.max_concurrent_tasks = max_concurrent;
      s.code.watchdog_ms = watchdog_ms;
    }));
    reg.slots()->set_limit(max_concurrent);
  }
  // The job's durable record, as code mode starts it for the task.
  void record_started(const std::string& job, const std::string& task_id) {
    orvex_chat::jobs::started(*env, job, Caller::Task{task_id}, "preview");
  }
  void hold_slot(registry::Task& task) { task.keep_slot(orvex_engine::block_on(engine, take_slot(reg.slots()))); }
};

Value handover(const std::string& job, std::string_view status) {
  return Object{{"jobId", Value(job)}, {"status", Value(status)}};
}
Value awaiting_row(std::string_view subject) {
  return Object{{"status", "awaiting_permission"},
                {"awaiting", Object{{"capability", "fs.write"}, {"subject", Value(subject)}}}};
}
Value failed(std::string_view error) { return Object{{"ok", false}, {"error", Value(error)}}; }

TEST(SubagentJobIdTest, NamesTheTaskAndRunThenThirtyTwoFreshHexDigits) {
  const std::string first = subagent::job_id_for("t7", 3);
  const std::string second = subagent::job_id_for("t7", 3);
  ASSERT_EQ(first.rfind("task-t7-r3-", 0), 0u) << first;
  const std::string uuid = first.substr(std::string("task-t7-r3-").size());
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_TRUE(std::all_of(uuid.begin(), uuid.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      << uuid;
  EXPECT_NE(first, second);
}

TEST(SubagentRunTest, AnInlineRunIsTheJobsUnwrappedRecordAndItsChatCallShowsTheResult) {
  Rig rig;
  auto task = rig.task("t1");
  task->diagnostics = true;
  const std::string job = "task-t1-r1-0123456789abcdef0123456789abcdef";
  auto running = rig.start(task, "return { n: 1 }", job);
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran(job); }));
  EXPECT_EQ(task->run_in_flight()->source, "return { n: 1 }");
  EXPECT_EQ(task->run_in_flight()->run_id, job);
  rig.let(job, json(R"({"runId": "x", "result": {"n": 1}, "logs": ["hi"]})"));

  EXPECT_EQ(rig.record_of(*running), json(R"({"ok": true, "result": {"n": 1}, "logs": ["hi"]})"));
  const auto run = rig.env->code_runs().at(0);
  EXPECT_EQ(run.source, orvex_desktop_protocol::repl::as_repl_source("return { n: 1 }"));
  EXPECT_EQ(run.caller, Caller(Caller::Task{"t1"}));
  EXPECT_TRUE(run.diagnostics);
  // The run's policy is narrowed to where the task's inputs came from.
  EXPECT_EQ(run.origin, task->origin());
  const auto call = rig.call_of(job);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->input, "return { n: 1 }");
  EXPECT_EQ(call->outcome, orvex_chat::chat::record::Outcome::value(json(R"({"n": 1})")));
  EXPECT_TRUE(rig.env->cancelled_jobs().empty());
}

TEST(SubagentRunTest, AFailedRunIsItsErrorAndTheCallFailsWithIt) {
  Rig rig;
  const std::string job = "task-t1-r1-a";
  auto running = rig.start(rig.task("t1"), "throw new Error('x')", job);
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran(job); }));
  rig.let(job, std::unexpected(orvex_wm_types::error::ApiError("failed", "Error: x")));
  EXPECT_EQ(rig.record_of(*running), failed("Error: x"));
  EXPECT_EQ(rig.call_of(job)->outcome, orvex_chat::chat::record::Outcome::failed("Error: x"));
}

TEST(SubagentRunTest, AViewersTaskIsRefusedACallOutsideItsEffectsAndNothingRuns) {
  Rig rig;
  const std::string job = "task-t1-r1-a";
  auto running = rig.start(rig.task("t1", provenance::Origin::public_chat("twitch", "viewer1", std::nullopt)),
                           "await wm.input.click(10, 20)", job);
  const std::string refusal =
      "not allowed for a viewer's request: only confetti, a Restream celebration or the music "
      "(wm.apps[\"epidemic-sound\"]) may be called";
  EXPECT_EQ(rig.record_of(*running), failed(refusal));
  EXPECT_TRUE(rig.env->code_runs().empty());
  EXPECT_FALSE(subagent::ScreenLease::process().held());
  EXPECT_EQ(rig.call_of(job)->outcome, orvex_chat::chat::record::Outcome::failed(refusal));
  bool logged = false;
  for (const auto& line : orvex_testing::captured_log().take()) {
    logged |= line.level == orvex_log::Level::warn &&
              line.text == "lanes: viewer task t1 tried a call outside the effects; refused";
  }
  EXPECT_TRUE(logged);
}

TEST(SubagentRunTest, ScreenScriptsTakeTurnsWhileAFileReaderRunsAtOnce) {
  Rig rig;
  auto first = rig.start(rig.task("t1"), "await wm.window.focus(1)", "task-t1-r1-a");
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran("task-t1-r1-a"); }));
  auto second = rig.start(rig.task("t2"), "await wm.input.click(1, 2)", "task-t2-r1-a");
  ASSERT_TRUE(orvex_testing::eventually([] { return subagent::ScreenLease::process().waiting() == 1; }));
  auto reader = rig.start(rig.task("t3"), "return await wm.fs.read('notes.md')", "task-t3-r1-a");
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran("task-t3-r1-a"); }));
  rig.let("task-t3-r1-a", json(R"({"runId": "c", "result": "text"})"));
  EXPECT_EQ(rig.record_of(*reader), json(R"({"ok": true, "result": "text"})"));
  EXPECT_FALSE(rig.ran("task-t2-r1-a"));

  rig.let("task-t1-r1-a", json(R"({"runId": "a", "result": 1})"));
  EXPECT_EQ(rig.record_of(*first), json(R"({"ok": true, "result": 1})"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran("task-t2-r1-a"); }));
  rig.let("task-t2-r1-a", json(R"({"runId": "b", "result": 2})"));
  EXPECT_EQ(rig.record_of(*second), json(R"({"ok": true, "result": 2})"));
  EXPECT_FALSE(subagent::ScreenLease::process().held());
}

TEST(ScreenLeaseTest, WaitersAreServedInTurnAndGiveUpAfterTwoMinutes) {
  Rig rig;
  subagent::ScreenLease lease;
  auto a = rig.task("t1");
  auto b = rig.task("t2");
  auto c = rig.task("t3");
  std::optional<subagent::ScreenLease::Hold> held;
  {
    auto got = orvex_engine::block_on(rig.engine, lease.take(a));
    ASSERT_TRUE(got);
    held.emplace(std::move(*got));
  }
  auto second = orvex_engine::spawn(rig.engine, lease.take(b));
  ASSERT_TRUE(orvex_testing::eventually([&] { return lease.waiting() == 1; }));
  auto third = orvex_engine::spawn(rig.engine, lease.take(c));
  ASSERT_TRUE(orvex_testing::eventually([&] { return lease.waiting() == 2; }));

  held.reset();
  auto got = second.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(lease.waiting(), 1u);
  rig.clock->advance(seconds(119));
  EXPECT_EQ(lease.waiting(), 1u);
  rig.clock->advance(seconds(1));
  EXPECT_EQ(third.get(), std::unexpected(subagent::ScreenLease::Refusal::busy));
  EXPECT_TRUE(lease.held());
}

TEST(SubagentRunTest, AScreenBusyForTwoMinutesRunsNothing) {
  Rig rig;
  auto other = orvex_engine::block_on(rig.engine, subagent::ScreenLease::process().take(rig.task("t9")));
  ASSERT_TRUE(other);
  const std::string job = "task-t1-r1-a";
  auto running = rig.start(rig.task("t1"), "await wm.app.open('notes')", job);
  ASSERT_TRUE(orvex_testing::eventually([] { return subagent::ScreenLease::process().waiting() == 1; }));
  rig.clock->advance(seconds(120));
  EXPECT_EQ(rig.record_of(*running),
            failed("the screen was busy with another task's run for 120 s; nothing ran — try again in a moment"));
  EXPECT_FALSE(rig.ran(job));
}

TEST(SubagentRunTest, APermissionWaitGivesTheSlotBackTellsOnceAndQueuesAgainBeforeTheResult) {
  Rig rig;
  rig.settings(1);
  auto task = rig.task("t1");
  rig.hold_slot(*task);
  const std::string job = "task-t1-r1-a";
  rig.record_started(job, "t1");
  rig.set_row(job, awaiting_row("write notes.md"));
  auto running = rig.start(task, "await wm.fs.write('notes.md', 'x')", job);
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran(job); }));
  Value waiting = handover(job, "awaiting_permission");
  rig.let(job, waiting);

  ASSERT_TRUE(rig.drive_until([&] { return task->state() == registry::State(registry::State::WaitingPerson{"write notes.md"}); }));
  EXPECT_FALSE(task->holds_slot());
  auto other = rig.task("t2");
  rig.hold_slot(*other);  // the slot given back goes to another task meanwhile

  rig.set_row(job, json(R"({"status": "running"})"));
  ASSERT_TRUE(rig.drive_until([&] { return task->state() == registry::State::queued() && rig.reg.slots()->waiting() == 1; }));
  EXPECT_EQ(rig.reg.slots()->limit(), 1u);
  other->give_back_slot();
  ASSERT_TRUE(rig.drive_until([&] { return task->state() == registry::State::running(); }));
  EXPECT_TRUE(task->holds_slot());

  rig.set_row(job, awaiting_row("write notes.md"));  // asked again: no second word to the assistant
  ASSERT_TRUE(rig.drive_until([&] { return std::holds_alternative<registry::State::WaitingPerson>(task->state().value); }));
  rig.set_row(job, json(R"({"status": "running"})"));
  ASSERT_TRUE(rig.drive_until([&] { return task->state() == registry::State::running(); }));
  orvex_chat::jobs::settled(*rig.env, job, Value(Object{{"result", 42}}), {}, orvex_json::Array{}, false);
  ASSERT_TRUE(rig.drive_until([&] { return running->done.load(); }));

  EXPECT_EQ(rig.record_of(*running), json(R"({"ok": true, "result": 42})"));
  EXPECT_EQ(rig.told_lines(), (std::vector<std::pair<std::string, std::string>>{{"t1", std::string(kWaitingLine)}}));
  EXPECT_TRUE(task->holds_slot());
  EXPECT_EQ(rig.call_of(job)->outcome, orvex_chat::chat::record::Outcome::value(Value(42)));
}

TEST(SubagentRunTest, ABackgroundJobThatFailsIsReadFromItsSettledRecord) {
  Rig rig;
  const std::string job = "task-t1-r1-a";
  rig.record_started(job, "t1");
  rig.set_row(job, json(R"({"status": "running"})"));
  auto running = rig.start(rig.task("t1"), "await wm.sleep(10000)", job);
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran(job); }));
  rig.let(job, handover(job, "running"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.clock->alarms() == 1; }));  // watching
  orvex_chat::jobs::settled(*rig.env, job, orvex_chat::jobs::JobError{"failed", "it broke"}, {}, orvex_json::Array{},
                            false);
  ASSERT_TRUE(rig.drive_until([&] { return running->done.load(); }));
  EXPECT_EQ(rig.record_of(*running), failed("it broke"));
  EXPECT_TRUE(rig.env->cancelled_jobs().empty());
}

TEST(SubagentRunTest, ABackgroundJobPastItsWatchdogIsStoppedAtTheWatchdogPlusAMinute) {
  Rig rig;
  rig.settings(8, 30000);
  const std::string job = "task-t1-r1-a";
  rig.record_started(job, "t1");
  rig.set_row(job, json(R"({"status": "running"})"));
  auto running = rig.start(rig.task("t1"), "while (true) await wm.sleep(1000)", job);
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran(job); }));
  rig.let(job, handover(job, "running"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.clock->alarms() == 1 && rig.row_reads == 1; }));

  rig.clock->advance(milliseconds(89500));
  ASSERT_TRUE(orvex_testing::eventually([&] { return rig.clock->alarms() == 1 && rig.row_reads == 2; }));
  EXPECT_TRUE(rig.env->cancelled_jobs().empty());
  EXPECT_FALSE(running->done.load());

  rig.clock->advance(milliseconds(500));
  EXPECT_EQ(rig.record_of(*running),
            failed("the job ran past its watchdog (90 s) without settling and was stopped"));
  EXPECT_EQ(rig.env->cancelled_jobs(), std::vector<std::string>{job});
}

TEST(SubagentRunTest, EachWaitCancelledGivesItsRecordAndStopsTheJob) {
  enum class At { screen, job, watch, queue };
  struct Case {
    const char* name;
    At at;
    const char* code;
    std::string_view error;
    bool job_cancelled;
  };
  const Case cases[] = {
      {"waiting for the screen", At::screen, "await wm.window.focus(1)",
       "the task was cancelled while it waited for the screen", false},
      {"while the job runs", At::job, "await wm.fs.read('a')", kCancelledWhileRunning, true},
      {"while the job is watched", At::watch, "await wm.window.focus(1)", kCancelledWhileRunning, true},
      {"while queueing after a wait", At::queue, "await wm.fs.write('a', 'b')", kCancelledWhileRunning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.settings(1);
    const std::string job = "task-t1-r1-a";
    rig.record_started(job, "t1");
    auto task = rig.task("t1");
    std::optional<subagent::ScreenLease::Hold> other_screen;
    if (c.at == At::screen) {
      auto got = orvex_engine::block_on(rig.engine, subagent::ScreenLease::process().take(rig.task("t9")));
      ASSERT_TRUE(got);
      other_screen.emplace(std::move(*got));
    }
    auto running = rig.start(task, c.code, job);
    switch (c.at) {
      case At::screen:
        ASSERT_TRUE(orvex_testing::eventually([] { return subagent::ScreenLease::process().waiting() == 1; }));
        break;
      case At::job:
        ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran(job); }));
        break;
      case At::watch:
        rig.set_row(job, json(R"({"status": "running"})"));
        ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran(job); }));
        rig.let(job, handover(job, "running"));
        // The screen's own wait may have left its alarm behind: the watch is known by its look at
        // the job.
        ASSERT_TRUE(orvex_testing::eventually([&] { return rig.row_reads >= 1; }));
        EXPECT_TRUE(subagent::ScreenLease::process().held());
        break;
      case At::queue: {
        rig.set_row(job, awaiting_row("write a"));
        ASSERT_TRUE(orvex_testing::eventually([&] { return rig.ran(job); }));
        rig.let(job, handover(job, "awaiting_permission"));
        ASSERT_TRUE(rig.drive_until([&] { return std::holds_alternative<registry::State::WaitingPerson>(task->state().value); }));
        auto other = rig.task("t2");
        rig.hold_slot(*other);
        rig.set_row(job, json(R"({"status": "running"})"));
        ASSERT_TRUE(rig.drive_until([&] { return rig.reg.slots()->waiting() == 1; }));
        break;
      }
    }
    ASSERT_TRUE(rig.reg.cancel("t1"));
    EXPECT_EQ(rig.record_of(*running), failed(c.error));
    EXPECT_EQ(rig.env->cancelled_jobs(), c.job_cancelled ? std::vector<std::string>{job} : std::vector<std::string>{});
    EXPECT_EQ(rig.call_of(job)->outcome, orvex_chat::chat::record::Outcome::failed(std::string(c.error)));
    other_screen.reset();
    EXPECT_FALSE(subagent::ScreenLease::process().held());
    EXPECT_FALSE(task->holds_slot());
  }
}

TEST(SubagentResumeTest, ATaskThatStillHoldsItsSlotRunsAtOnce) {
  Rig rig;
  auto task = rig.task("t1");
  rig.hold_slot(*task);
  task->set_state(registry::State(registry::State::WaitingTimer{5}));
  EXPECT_TRUE(orvex_engine::block_on(rig.engine, subagent::resume(rig.env, task)));
  EXPECT_EQ(task->state(), registry::State::running());
  EXPECT_EQ(rig.reg.slots()->in_use(), 1u);
}

TEST(SubagentSettledObservationTest, ReadsTheJobResultIntoARunRecord) {
  struct Case {
    const char* name;
    const char* job_result;
    const char* record;
  };
  const Case cases[] = {
      {"worked", R"({"settled": true, "ok": true, "result": {"a": 1}})", R"({"ok": true, "result": {"a": 1}})"},
      {"worked without a result", R"({"settled": true, "ok": true})", R"({"ok": true, "result": null})"},
      {"its error message", R"({"ok": false, "error": {"code": "x", "message": "boom"}, "state": "failed"})",
       R"({"ok": false, "error": "boom"})"},
      {"a message that is no text", R"({"ok": false, "error": {"message": 3}, "state": "timed_out"})",
       R"({"ok": false, "error": "the job ended timed_out"})"},
      {"ok that is no boolean", R"({"ok": "true", "state": "cancelled"})",
       R"({"ok": false, "error": "the job ended cancelled"})"},
      {"nothing to go by", R"({"settled": true})", R"({"ok": false, "error": "the job ended without a result"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(subagent::settled_observation(json(c.job_result)), json(c.record));
  }
}

TEST(SubagentRuntimePartialTest, ClaimsWhatTheRunsThatWorkedDidAndSaysWhyItStopped) {
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  registry::Registry reg(clock);
  auto task = reg.create("t1", "a task", 0, false, provenance::Origin::host(provenance::Surface::Chat));
  struct Case {
    const char* label;
    const char* source;
    const char* result;
  };
  const Case steps[] = {
      {"r1", "return 1", R"({"ok": true, "result": 1})"},
      {"r2", "throw 1", R"({"ok": false, "error": "nope"})"},
      {"", nullptr, nullptr},  // a step that ran nothing
      {"x3", "return 3", R"({"ok": true, "result": 3})"},
      {"r4", "\n  return 'done'", R"({"ok": true, "result": "done"})"},
  };
  for (const Case& c : steps) {
    registry::Step step;
    if (c.source != nullptr) {
      step.run = registry::StepRun{c.label, c.source};
      step.result = json(c.result);
    }
    task->push_step(std::move(step));
  }

  const auto report = subagent::runtime_partial(*task, "prompt is too long");
  EXPECT_EQ(report.status, orvex_chat_lanes::lanes::report::Status::partial);
  ASSERT_EQ(report.claims.size(), 2u);
  EXPECT_EQ(report.claims[0].evidence, "r1");
  EXPECT_EQ(report.claims[0].text, "ran `return 1` → 1");
  EXPECT_EQ(report.claims[1].evidence, "r4");
  EXPECT_EQ(report.claims[1].text, "ran `return 'done'` → \"done\"");
  EXPECT_EQ(report.not_done,
            std::vector<std::string>{
                "ran out of context before it finished (the input was too long for the model's context window (not "
                "retried; nothing was produced): prompt is too long. The task compacted its context and asked again "
                "once; split what is left into smaller tasks.); split what is left into smaller tasks"});
  EXPECT_FALSE(report.question);
}

}  // namespace
