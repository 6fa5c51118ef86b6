#include "desktop/chat-lanes/task_trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/write.h"

namespace {

namespace registry = orvex_chat_lanes::lanes::registry;
namespace task_trace = orvex_chat_lanes::lanes::task_trace;
namespace trace = orvex_telemetry::trace;
namespace latency = orvex_telemetry::latency;
namespace perf = orvex_telemetry::perf;
namespace provenance = orvex_desktop_permissions::provenance;
using task_trace::Prep;

constexpr std::uint64_t kStartMs = 1'760'000'000'000;
constexpr std::string_view kSampleNames[] = {"turn.toTask", "task.firstStep", "task.prep", "task.firstRun"};

using Samples = std::map<std::string, std::vector<std::uint64_t>>;

// The samples of the four task names recorded since it was made.
class NewSamples {
 public:
  NewSamples() {
    for (std::string_view name : kSampleNames) before_[std::string(name)] = calls(name);
  }
  Samples taken() const {
    Samples out;
    for (const auto& [name, ms] : perf::recorder().op_samples()) {
      auto it = before_.find(name);
      if (it == before_.end()) continue;
      const std::uint64_t fresh = calls(name) - it->second;
      if (fresh > 0) out[name].assign(ms.end() - static_cast<std::ptrdiff_t>(fresh), ms.end());
    }
    return out;
  }

 private:
  static std::uint64_t calls(std::string_view name) {
    auto totals = perf::recorder().op_totals(name);
    return totals ? totals->calls : 0;
  }
  std::map<std::string, std::uint64_t> before_;
};

// One thing a task's work does, `after_ms` after the previous one.
struct Event {
  enum Kind { model, run_start, run_done, start_again } kind;
  std::uint64_t after_ms = 0;
};

struct MarksCase {
  std::string_view name;
  // The turn began this long before the task started (negative: after it); none: no turn start.
  std::optional<std::int64_t> turn_lead_ms;
  std::vector<Event> events;
  Samples samples;
  std::string_view json;
};

std::ostream& operator<<(std::ostream& os, const MarksCase& c) { return os << c.name; }

struct TaskTraceTest : ::testing::Test {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>(
      orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)});
  registry::Registry reg{clock};
  orvex_engine::Engine engine{2};

  std::shared_ptr<registry::Task> make(std::string id) {
    return reg.create(std::move(id), "look something up", 1, false,
                      provenance::Origin::host(provenance::Surface::Chat));
  }
  void advance_ms(std::uint64_t ms) { clock->advance(std::chrono::milliseconds(ms)); }
};

orvex_engine::Task<void> play(std::shared_ptr<orvex_clock::ManualClock> clock, std::shared_ptr<registry::Task> task,
                              std::vector<Event> events) {
  for (const Event& e : events) {
    clock->advance(std::chrono::milliseconds(e.after_ms));
    switch (e.kind) {
      case Event::model: {
        trace::SpanGuard span = task_trace::model("m-1");
        break;
      }
      case Event::run_start:
        task_trace::run_mark("run.start");
        break;
      case Event::run_done:
        task_trace::run_mark("run.done");
        break;
      case Event::start_again:
        task_trace::started(*task);
        break;
    }
  }
  co_return;
}

class TaskMarks : public TaskTraceTest, public ::testing::WithParamInterface<MarksCase> {};

TEST_P(TaskMarks, StampsOnceAndRecordsTheFixedSamples) {
  const MarksCase& c = GetParam();
  auto task = make("t1");
  if (c.turn_lead_ms) {
    task->marks.with([&](Prep& p) { p.turn_start = static_cast<std::uint64_t>(kStartMs - *c.turn_lead_ms); });
  }
  EXPECT_EQ(task->marks.get().to_json(), std::nullopt);

  NewSamples samples;
  orvex_engine::block_on(engine, task_trace::traced(task, play(clock, task, c.events)));

  EXPECT_EQ(samples.taken(), c.samples);
  auto json = task->marks.get().to_json();
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(orvex_json::to_string(*json), c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskMarks,
    ::testing::Values(
        MarksCase{"no turn start",
                  std::nullopt,
                  {{Event::model, 100}, {Event::run_start, 50}},
                  {{"task.firstStep", {100}}, {"task.firstRun", {150}}},
                  R"({"ms":null,"toTaskMs":null,"firstStepMs":100,"firstRunMs":150})"},
        MarksCase{"first run before first request",
                  1000,
                  {{Event::run_start, 30}, {Event::run_done, 5}, {Event::model, 65}, {Event::model, 20}},
                  {{"turn.toTask", {1000}}, {"task.prep", {1030}}, {"task.firstRun", {30}}, {"task.firstStep", {100}}},
                  R"({"ms":1100,"toTaskMs":1000,"firstStepMs":100,"firstRunMs":30})"},
        MarksCase{"second run.start",
                  200,
                  {{Event::model, 10}, {Event::run_start, 20}, {Event::run_done, 5}, {Event::run_start, 15}},
                  {{"turn.toTask", {200}}, {"task.prep", {210}}, {"task.firstStep", {10}}, {"task.firstRun", {30}}},
                  R"({"ms":210,"toTaskMs":200,"firstStepMs":10,"firstRunMs":30})"},
        MarksCase{"started again later",
                  40,
                  {{Event::start_again, 500}, {Event::run_start, 7}},
                  {{"turn.toTask", {40}}, {"task.prep", {547}}, {"task.firstRun", {507}}},
                  R"({"ms":547,"toTaskMs":40,"firstStepMs":null,"firstRunMs":507})"},
        MarksCase{"turn start after the start",
                  -300,
                  {{Event::model, 100}},
                  {{"turn.toTask", {0}}, {"task.prep", {0}}, {"task.firstStep", {100}}},
                  R"({"ms":0,"toTaskMs":0,"firstStepMs":100,"firstRunMs":null})"},
        MarksCase{"nothing after the start", 25, {}, {{"turn.toTask", {25}}},
                  R"({"ms":null,"toTaskMs":25,"firstStepMs":null,"firstRunMs":null})"}),
    [](const auto& info) {
      std::string name(info.param.name);
      for (char& ch : name) {
        if (ch == ' ' || ch == '.') ch = '_';
      }
      return name;
    });

TEST(PrepJson, NothingBeforeTheStart) {
  const Prep cases[] = {
      Prep{},
      Prep{.turn_start = 5, .first_request = 9, .first_run = 12},
  };
  for (const Prep& p : cases) EXPECT_EQ(p.to_json(), std::nullopt);
}

TEST_F(TaskTraceTest, OutsideATaskNothingIsStampedOrSampled) {
  auto task = make("t2");
  task->marks.with([](Prep& p) { p.turn_start = kStartMs - 10; });
  NewSamples samples;
  {
    trace::SpanGuard span = task_trace::model("m-1");
  }
  task_trace::run_mark("run.start");
  EXPECT_EQ(samples.taken(), Samples{});
  EXPECT_EQ(task->marks.get(), Prep{.turn_start = kStartMs - 10});
}

orvex_engine::Task<void> marks_on_turn(std::shared_ptr<orvex_clock::ManualClock> clock) {
  clock->advance(std::chrono::milliseconds(10));
  { trace::SpanGuard span = task_trace::model("m-1"); }
  clock->advance(std::chrono::milliseconds(5));
  trace::SpanGuard inert;
  task_trace::failed(inert, "no route", false, 1);
  clock->advance(std::chrono::milliseconds(20));
  task_trace::run_mark("run.start");
  clock->advance(std::chrono::milliseconds(30));
  task_trace::run_mark("run.done");
  task_trace::turn_mark("queue.done");
  co_return;
}

TEST_F(TaskTraceTest, MarksLandOnTheCarriedTurn) {
  auto turn = latency::Timeline::started_ms_ago(false, 0, *clock);
  auto task = make("t3");
  orvex_engine::block_on(engine, task_trace::in_turn(turn, task_trace::traced(task, marks_on_turn(clock))));
  const std::pair<std::string_view, std::uint64_t> expected[] = {
      {"task.model.request", 10}, {"task.model.done", 15}, {"run.start", 35}, {"run.done", 65}, {"queue.done", 65}};
  for (const auto& [name, at] : expected) EXPECT_EQ(turn->at(name), at) << name;
  // The task was current too: its first run is stamped.
  EXPECT_EQ(task->marks.get().first_run, kStartMs + 35);

  // Without a carried turn the marks go nowhere, and the task is still stamped.
  auto other = make("t4");
  orvex_engine::block_on(engine, task_trace::traced(other, marks_on_turn(clock)));
  EXPECT_EQ(turn->at("queue.done"), 65u);
  EXPECT_EQ(other->marks.get().first_request, kStartMs + 65 + 10);
}

struct FailureCase {
  std::string_view error;
  bool context_overflow = false;
  std::uint8_t model_kind = 7;
  task_trace::Failure expected;
};

TEST(FailureLabels, FirstRuleThatHoldsWins) {
  using trace::Outcome;
  const FailureCase cases[] = {
      {"the step took too long", false, 7, {"step_limit", Outcome::Timeout}},
      {"the model refused: the step took too long to plan", false, 4, {"step_limit", Outcome::Timeout}},
      {"Reply cut off: the reply was cut off after 180000 ms: the step took too long", true, 0,
       {"step_limit", Outcome::Timeout}},
      {"the step took too lon", false, 7, {"other", Outcome::Error}},
      {"provider accepted the request but sent no output for 60 s", true, 1, {"stalled", Outcome::Timeout}},
      {"prompt is too long", true, 2, {"context_overflow", Outcome::Error}},
      {"e", false, 0, {"cut_off", Outcome::Error}},
      {"e", false, 1, {"unreachable", Outcome::Error}},
      {"e", false, 2, {"rate_limited", Outcome::Error}},
      {"e", false, 3, {"overloaded", Outcome::Error}},
      {"e", false, 4, {"refused", Outcome::Error}},
      {"e", false, 5, {"signed_out", Outcome::Error}},
      {"e", false, 6, {"context_overflow", Outcome::Error}},
      {"e", false, 7, {"other", Outcome::Error}},
      {"e", false, 200, {"other", Outcome::Error}},
  };
  for (const FailureCase& c : cases) {
    EXPECT_EQ(task_trace::failure_of(c.error, c.context_overflow, c.model_kind), c.expected)
        << c.error << " / " << int(c.model_kind);
  }
}

// What an open trace holds so far.
struct OpenTrace {
  std::vector<trace::Span> spans;
  std::vector<trace::Link> links;

  std::vector<trace::Span> named(std::string_view name) const {
    std::vector<trace::Span> out;
    for (const trace::Span& s : spans) {
      if (s.name.view() == name) out.push_back(s);
    }
    return out;
  }
};

OpenTrace open_trace(const std::string& trace_id) {
  auto locked = trace::recorder::tracer().lock();
  auto it = locked.inner.open.find(trace_id);
  if (it == locked.inner.open.end()) return {};
  return {it->second.spans, it->second.links};
}

orvex_engine::Task<void> failing_call() {
  trace::SpanGuard call = task_trace::model("m-large");
  task_trace::failed(call, "the step took too long", false, 4);
  co_return;
}

orvex_engine::Task<void> traced_step(std::optional<trace::TraceCtx>* handed) {
  *handed = task_trace::handed_off("t7");
  trace::SpanGuard step = task_trace::step("t7", 3);
  co_await trace::scope(step.ctx(), failing_call());
}

TEST(TaskSpans, StepAndFailedModelCallUnderTheTurnTrace) {
  orvex_engine::Engine engine{1};
  const std::string id = trace::fresh_id("turn");
  trace::Root root = trace::begin(trace::TraceKind::Turn, "test.turn", id, trace::Labels{});
  ASSERT_TRUE(root.active());
  std::optional<trace::TraceCtx> handed;
  orvex_engine::block_on(engine, trace::scope(root.ctx(), traced_step(&handed)));

  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(*handed->trace, id);
  const OpenTrace seen = open_trace(id);
  ASSERT_EQ(seen.links.size(), 1u);
  EXPECT_EQ(seen.links[0].trace_id, "task-t7");

  auto steps = seen.named("step 3");
  auto models = seen.named("model");
  ASSERT_EQ(steps.size(), 1u);
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(steps[0].labels.task, "t7");
  EXPECT_EQ(steps[0].labels.step, 3u);
  EXPECT_EQ(models[0].parent, steps[0].span_id);
  EXPECT_EQ(models[0].outcome, trace::Outcome::Timeout);
  EXPECT_EQ(models[0].labels.model, "m-large");
  EXPECT_EQ(models[0].labels.error, "step_limit");
  EXPECT_EQ(models[0].labels.detail, "the step took too long");

  // Outside a trace: nothing handed off, inert guards.
  EXPECT_EQ(task_trace::handed_off("t8"), std::nullopt);
  EXPECT_FALSE(task_trace::step("t8", 1).active());
  EXPECT_FALSE(task_trace::model("m").active());
}

}  // namespace
