#include "desktop/chat-lanes/task_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/scheduler.h"
#include "desktop/chat-lanes/task_repository.h"
#include "desktop/chat-lanes/views.h"
#include "desktop/host/events.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

namespace lanes = orvex_chat_lanes::lanes;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
namespace repo = orvex_chat_lanes::lanes::task_repository;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;
using orvex_testing::json;

constexpr std::uint64_t kStartMs = 1'760'000'000'000;
constexpr std::string_view kTarget = "orvex_chat_lanes::lanes";

std::string text(const Value& value) { return orvex_json::to_string(value); }

// Task ids unique to this binary's run: every test here shares the process-wide registry.
std::string fresh_id(std::string_view what) {
  static std::atomic<int> n{0};
  return "cmd-" + std::string(what) + "-" + std::to_string(++n);
}

// The commands' environment in a home of its own (settings and task database there), and the
// process-wide registry left as it was found: its slot limit and no event callbacks.
struct TaskCommandsTest : ::testing::Test {
  orvex_testing::TempDir home{"task-commands"};
  orvex_clock::ManualClock clock{orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)}};
  std::shared_ptr<orvex_testing::FakeLanesCore> env =
      orvex_testing::FakeLanesCore::make(orvex_testing::FakeChatCore::make(clock, home.path()));
  std::size_t limit_before = registry::registry().slots()->limit();

  void SetUp() override { orvex_testing::captured_log().take(); }
  void TearDown() override {
    registry::registry().slots()->set_limit(limit_before);
    registry::registry().listen([](std::string_view, const registry::State&) {});
    registry::registry().listen_steps([](std::string_view) {});
  }

  static std::shared_ptr<registry::Task> held(std::string id, std::string_view task_text = "Collect the titles.") {
    return registry::registry().create(std::move(id), task_text, 1, false,
                                       provenance::Origin::host(provenance::Surface::Chat));
  }
  static void finish(registry::Task& task, report::Status status) {
    task.set_report(report::check({.status = status, .claims = {}, .not_done = {}, .question = {}}, {}));
    task.set_state(registry::State::finished(status));
  }
  lanes::Result<Value> run(bool person, std::string_view name, std::string_view args) {
    return lanes::command(*env, person, name, json(args));
  }
  std::uint64_t stored_limit() { return env->settings().get()->tasks.max_concurrent(); }

  // This module's lines logged since the last call.
  static std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
      if (line.target == kTarget) out.push_back(line.text);
    }
    return out;
  }
};

// The person-only commands refuse every other caller (a package, an agent task: neither is the
// person) with their own words before the arguments are read, so an unknown id, missing keys or
// a valid limit change nothing.
TEST_F(TaskCommandsTest, PersonOnlyCommandsRefuseOtherCallers) {
  const std::shared_ptr<registry::Task> task = held(fresh_id("refused"));
  struct Case {
    std::string_view name;
    std::string args;
    std::string_view message;
  };
  const Case cases[] = {
      {"chat.cancelTask", R"({"id":"nobody"})", "chat.cancelTask is the person's button in the task inspector"},
      {"chat.cancelTask", R"({"id":")" + task->id() + R"("})",
       "chat.cancelTask is the person's button in the task inspector"},
      {"chat.cancelTask", "{}", "chat.cancelTask is the person's button in the task inspector"},
      {"chat.steerTask", R"({"id":")" + task->id() + R"(","text":"Look at page two."})",
       "chat.steerTask is the person's, from the task's details; the assistant corrects a task with <task id>"},
      {"chat.steerTask", "null",
       "chat.steerTask is the person's, from the task's details; the assistant corrects a task with <task id>"},
      {"chat.setTaskLimits", R"({"maxConcurrent":3})", "chat.setTaskLimits is the person's, from Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const auto answer = run(false, c.name, c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, "forbidden");
    EXPECT_EQ(answer.error().message, c.message);
  }
  EXPECT_FALSE(task->cancel_requested());
  EXPECT_EQ(task->corrections(), registry::Corrections{});
  EXPECT_EQ(stored_limit(), 8u);
  EXPECT_EQ(registry::registry().slots()->limit(), limit_before);
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

// What anyone may ask is answered alike for the person and for every other caller.
TEST_F(TaskCommandsTest, ReadingCommandsAnswerEveryCaller) {
  const std::shared_ptr<registry::Task> task = held(fresh_id("read"), "Read the release notes.");
  const std::string id_args = R"({"id":")" + task->id() + R"("})";
  struct Case {
    std::string_view name;
    std::string args;
    Value expected;
  };
  const Case cases[] = {
      {"chat.task", id_args, registry::trace(*task)},
      {"chat.task", R"({"id":")" + task->id() + R"(","light":true})", registry::light_trace(*task, false)},
      {"chat.taskLimits", "null", json(R"({"maxConcurrent":8,"min":1,"max":32,"default":8})")},
      {"chat.somethingElse", id_args, registry::trace(*task)},  // any other name is "chat.task"
  };
  for (bool person : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (person ? " from the person" : " from another caller"));
      const auto answer = run(person, c.name, c.args);
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      EXPECT_EQ(text(*answer), text(c.expected));
    }
  }
}

TEST_F(TaskCommandsTest, TaskLookupFailuresNameTheIdAsGiven) {
  struct Case {
    std::string args;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"id":"  t404 "})", "not_found", "no task   t404  is held"},
      {R"({"id":"  t404 ","light":false})", "not_found", "no task   t404  is held"},
      {R"({"id":" t404","light":true})", "not_found", "no task  t404 is held or stored"},
      {R"({"light":true})", "invalid_args", "missing field `id`"},
      {R"({"id":7})", "invalid_args", "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = run(false, "chat.task", c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, c.code);
    EXPECT_EQ(answer.error().message, c.message);
  }
}

// A finished task that the registry no longer holds is shown light from the task database, as
// restored; the full trace is only for held tasks.
TEST_F(TaskCommandsTest, LightTraceFallsBackToTheTaskDatabase) {
  ASSERT_TRUE(env->tasks().has_value());
  const std::string id = fresh_id("stored");
  auto clock_handle = std::make_shared<orvex_clock::ManualClock>(clock.now());
  registry::Registry elsewhere{clock_handle};
  auto gone = elsewhere.create(id, "Find the changelog.", 1, false, provenance::Origin::host(provenance::Surface::Chat));
  gone->system.set("System of " + id);
  repo::open(*env, *gone);
  finish(*gone, report::Status::done);
  repo::finish(*env, *gone);

  const auto light = run(true, "chat.task", R"({"id":")" + id + R"(","light":true})");
  ASSERT_TRUE(light.has_value()) << light.error().message;
  const std::shared_ptr<registry::Task> loaded = repo::load_finished(*env, id);
  ASSERT_NE(loaded, nullptr);
  // Each load rebuilds the task now, so only its state's stamp differs between two loads.
  Value expected = registry::light_trace(*loaded, true);
  Value answered = *light;
  expected.as_object().find("task")->as_object().erase("stateSinceMs");
  answered.as_object().find("task")->as_object().erase("stateSinceMs");
  EXPECT_EQ(text(answered), text(expected));
  EXPECT_EQ(*light->find("restored"), Value(true));
  EXPECT_EQ(*light->find("task")->find("id"), Value(id));

  const auto full = run(true, "chat.task", R"({"id":")" + id + R"("})");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message, "no task " + id + " is held");
}

TEST_F(TaskCommandsTest, PersonCancelsUnfinishedTasksOnly) {
  const std::shared_ptr<registry::Task> running = held(fresh_id("cancel"));
  running->set_state(registry::State::running());
  const std::shared_ptr<registry::Task> done = held(fresh_id("cancel"));
  finish(*done, report::Status::done);
  struct Case {
    std::string id;
    bool cancelled;
    std::string_view said;
  };
  const Case cases[] = {
      {running->id(), true, "cancelled"},
      {done->id(), false, "nothing to cancel"},
      {"t-unknown", false, "nothing to cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto answer = run(true, "chat.cancelTask", R"({"id":")" + c.id + R"(","light":true})");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(text(*answer), c.cancelled ? R"({"cancelled":true})" : R"({"cancelled":false})");
    EXPECT_EQ(logged(), std::vector<std::string>{"lanes: cancel " + c.id + " from the console: " + std::string(c.said)});
  }
  EXPECT_TRUE(running->cancel_requested());
  EXPECT_FALSE(done->cancel_requested());
  EXPECT_EQ(running->state(), registry::State::running());  // the run loop settles it later

  const auto undecoded = run(true, "chat.cancelTask", R"({"light":true})");
  ASSERT_FALSE(undecoded.has_value());
  EXPECT_EQ(undecoded.error().code, "invalid_args");
  EXPECT_EQ(undecoded.error().message, "missing field `id`");
}

TEST_F(TaskCommandsTest, PersonSteersATaskThatCanTakeACorrection) {
  const std::shared_ptr<registry::Task> running = held(fresh_id("steer"));
  running->set_state(registry::State::running());
  const auto answer = run(true, "chat.steerTask", R"({"id":" )" + running->id() + R"( ","text":" Skip page two. "})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(text(*answer), R"({"task":")" + running->id() +
                               R"(","queued":true,"corrections":{"pending":1,"delivered":0,"undelivered":0}})");
  EXPECT_EQ(running->corrections().pending, std::vector<std::string>{"Skip page two."});
}

TEST_F(TaskCommandsTest, SteeringRefusalsChangeNothing) {
  const std::shared_ptr<registry::Task> running = held(fresh_id("steer"));
  running->set_state(registry::State::running());
  const std::shared_ptr<registry::Task> blocked = held(fresh_id("steer"));
  finish(*blocked, report::Status::blocked);
  const std::shared_ptr<registry::Task> failed = held(fresh_id("steer"));
  finish(*failed, report::Status::failed);
  struct Case {
    std::string args;
    std::string_view code;
    std::string message;
  };
  const Case cases[] = {
      {R"({"id":")" + running->id() + R"(","text":"  \n\t "})", "invalid_args", "a correction needs words"},
      {R"({"id":")" + running->id() + R"("})", "invalid_args", "missing field `text`"},
      {R"({"id":" )" + blocked->id() + R"(","text":"Go on."})", "blocked",
       "task " + blocked->id() + " is waiting on an answer to its question; the assistant passes the answer on with "
       "<task id=\"" + blocked->id() + "\">, which resumes it"},
      {R"({"id":")" + failed->id() + R"(","text":"Go on."})", "finished",
       "task " + failed->id() + " has ended (failed), so the correction was not delivered; hand off a new task "
       "that says what to do differently"},
      {R"({"id":" t-unknown ","text":"Go on."})", "not_found", "no task t-unknown is held, so nothing was delivered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = run(true, "chat.steerTask", c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, c.code);
    EXPECT_EQ(answer.error().message, c.message);
  }
  for (const auto& task : {running, blocked, failed}) EXPECT_EQ(task->corrections().pending, std::vector<std::string>{});
}

TEST_F(TaskCommandsTest, PersonSetsTheTaskLimit) {
  const auto answer = run(true, "chat.setTaskLimits", R"({"maxConcurrent":3})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(text(*answer), R"({"maxConcurrent":3,"min":1,"max":32,"default":8})");
  EXPECT_EQ(stored_limit(), 3u);
  EXPECT_EQ(registry::registry().slots()->limit(), 3u);
  const auto read = run(false, "chat.taskLimits", "{}");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(text(*read), R"({"maxConcurrent":3,"min":1,"max":32,"default":8})");

  for (std::string_view bad : {R"({"maxConcurrent":33})", R"({"maxConcurrent":0})", R"({"max":4})"}) {
    SCOPED_TRACE(bad);
    const auto refused = run(true, "chat.setTaskLimits", bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_args");
    EXPECT_EQ(stored_limit(), 3u);
    EXPECT_EQ(registry::registry().slots()->limit(), 3u);
  }
}

TEST(TaskList, CountsAndSummariesInRegistryOrder) {
  auto clock = std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)});
  registry::Registry reg{clock};
  EXPECT_EQ(text(lanes::tasks_of(reg)), R"({"running":0,"waiting":0,"queued":0,"maxConcurrent":8,"tasks":[]})");
  const auto origin = provenance::Origin::host(provenance::Surface::Chat);
  auto first = reg.create("t1", "First.", 1, false, origin);
  auto second = reg.create("t2", "Second.", 1, false, origin);
  auto third = reg.create("t3", "Third.", 1, false, origin);
  second->set_state(registry::State::running());
  third->set_state(registry::State(registry::State::WaitingTimer{kStartMs + 5000}));
  const Value listed = lanes::tasks_of(reg);
  Value expected = json(R"({"running":1,"waiting":1,"queued":1,"maxConcurrent":8})");
  expected.as_object().push_back(
      "tasks", Value(orvex_json::Array{registry::summary(*first), registry::summary(*second), registry::summary(*third)}));
  EXPECT_EQ(text(listed), text(expected));
}

TEST_F(TaskCommandsTest, ProcessWideListHoldsItsTasks) {
  const std::shared_ptr<registry::Task> task = held(fresh_id("listed"));
  const Value listed = lanes::tasks();
  EXPECT_EQ(text(listed), text(lanes::tasks_of(registry::registry())));
  const orvex_json::Array& summaries = listed.find("tasks")->as_array();
  ASSERT_FALSE(summaries.empty());
  EXPECT_EQ(text(summaries.back()), text(registry::summary(*task)));
}

// The events reach a real bus on the thread that changed the task, in order, each with no more
// than the id and (for a state) the new name.
TEST_F(TaskCommandsTest, WatchedTasksEmitTheirChanges) {
  auto bus = std::make_shared<orvex_host::events::EventBus>();
  orvex_host::events::EventBus::Receiver seen = bus->subscribe();
  lanes::watch(bus);
  const std::string id = fresh_id("watched");
  const std::shared_ptr<registry::Task> task = held(id);
  task->set_state(registry::State::running());
  task->start_run("return 1", "task-" + id + "-r1-x");
  task->set_progress("Reading the notes.");
  finish(*task, report::Status::done);

  std::vector<std::string> events;
  while (auto next = seen.try_recv()) events.push_back(next->to_json());
  const std::string status = R"({"event":"task.status","taskId":")" + id + R"(","status":")";
  const std::string step = R"({"event":"task.step","taskId":")" + id + R"("})";
  EXPECT_EQ(events, (std::vector<std::string>{status + "queued\"}", status + "running\"}", step, step,
                                              status + "done\"}"}));

  // Installing again replaces the callbacks: only the new bus hears of later changes.
  auto other = std::make_shared<orvex_host::events::EventBus>();
  orvex_host::events::EventBus::Receiver other_seen = other->subscribe();
  lanes::watch(other);
  held(fresh_id("watched"));
  EXPECT_FALSE(seen.try_recv().has_value());
  EXPECT_TRUE(other_seen.try_recv().has_value());
}

// A task that ended for good is told once; a blocked one may be answered and run again, and is not.
TEST_F(TaskCommandsTest, TheEndOfATaskIsToldButNotABlockedOne) {
  auto bus = std::make_shared<orvex_host::events::EventBus>();
  std::vector<std::string> ended;
  lanes::watch(bus, [&ended](std::string_view id) { ended.emplace_back(id); });
  const std::string done = fresh_id("ended");
  const std::string blocked = fresh_id("blocked");
  const std::shared_ptr<registry::Task> first = held(done);
  const std::shared_ptr<registry::Task> second = held(blocked);
  first->set_state(registry::State::running());
  second->set_state(registry::State::running());
  finish(*second, report::Status::blocked);
  EXPECT_TRUE(ended.empty());
  finish(*first, report::Status::done);
  EXPECT_EQ(ended, std::vector<std::string>{done});
  lanes::watch(bus);
}

TEST(TaskRuns, AreTheRunIdsThatBeginWithTheTaskPrefix) {
  struct Case {
    std::string_view run_id;
    bool is_task_run;
  };
  const Case cases[] = {
      {"task-", true},
      {"task-t4-r1-0123456789abcdef0123456789abcdef", true},
      {"task", false},
      {"tasks-t4-r1", false},
      {"", false},
      {"code-task-t4", false},
      {"Task-t4-r1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lanes::is_task_run(c.run_id), c.is_task_run) << c.run_id;
}

}  // namespace
