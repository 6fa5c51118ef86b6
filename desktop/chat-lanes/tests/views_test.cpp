#include "desktop/chat-lanes/views.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/route.h"
#include "desktop/chat-lanes/scheduler.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/chat-lanes/tests/golden.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
namespace route = orvex_chat_lanes::lanes::route;
namespace scheduler = orvex_chat_lanes::lanes::scheduler;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;
using registry::State;

constexpr std::uint64_t kStartMs = 1'760'000'000'000;

using orvex_chat_lanes::testing::golden;

std::string pretty(const Value& value) { return orvex_json::to_pretty_string(value) + "\n"; }

orvex_engine::Task<scheduler::Slot> take_slot(std::shared_ptr<scheduler::Slots> pool) {
  scheduler::Slot slot = co_await pool->acquire();
  co_return slot;
}

struct ViewsTest : ::testing::Test {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>(
      orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)});
  registry::Registry reg{clock};
  orvex_engine::Engine engine{1};
  std::shared_ptr<registry::Task> task = reg.create("t4", "Summarise the three release pages.\nCite each one.", 3,
                                                    true, provenance::Origin::host(provenance::Surface::Chat));

  std::uint64_t now() const { return registry::now_ms(*clock); }
  void at(std::uint64_t offset_ms) { clock->advance(std::chrono::milliseconds(kStartMs + offset_ms - now())); }
  scheduler::Slot slot() { return orvex_engine::block_on(engine, take_slot(task->slot_pool())); }

  // A step that started at `from` and replied at `to` (offsets from the start), ran nothing.
  registry::Step step(std::uint64_t from, std::uint64_t to, std::string reply) {
    registry::Step s;
    s.started_ms = kStartMs + from;
    s.replied_ms = kStartMs + to;
    s.request = orvex_testing::json(R"~({"model":"local-7b","messages":[{"role":"user","content":"next"}]})~");
    s.reply = std::move(reply);
    return s;
  }
  // Starts the run now and files its step once the clock reached `to`, with `record` as its result.
  void run_step(std::uint64_t from, std::uint64_t to, std::string label, std::string source, std::string job,
                std::string_view record) {
    registry::Step s = step(from, to, "<run>" + source + "</run>");
    task->start_run(source, job);
    at(to);
    s.run = registry::StepRun{.label = std::move(label), .source = std::move(source), .run_id = std::move(job)};
    s.result = orvex_testing::json(record);
    s.loaded = {"notes"};
    s.input_tokens = 1800;
    s.cached_input_tokens = 1200;
    s.output_tokens = 90;
    task->results.with([&](std::vector<Value>& results) { results.push_back(*s.result); });
    task->push_step(std::move(s));
  }

  // The task of the goldens, running its second script, with one step behind it, a correction
  // delivered and one pending, a plan, marks and a context budget.
  void build_running() {
    task->marks.set({.turn_start = kStartMs - 400,
                     .started = kStartMs + 100,
                     .first_request = kStartMs + 150,
                     .first_run = kStartMs + 1100});
    task->set_model("local-7b");
    task->system.set("You are task agent t4.");
    task->step_budget.store(24);
    task->plan.set(route::Plan{route::UsePackage{.package = "notes", .commands = {"notes.list", "notes.read"}}});
    task->window.set({.limit = 32000, .context = 128000, .compactions = 1});
    held = slot();
    task->keep_slot(std::move(*held));
    held.reset();
    at(100);
    task->set_state(State::running());
    at(200);
    run_step(200, 1200, "r1", "const pages = await wm.notes.list({ tag: \"release\" });\nreturn pages",
             "task-t4-r1-00112233445566778899aabbccddeeff",
             R"~({"ok":true,"result":[{"url":"https://notes.example/r1","title":"Release 1"}]})~");
    task->budget_used.store(1);
    ASSERT_TRUE(reg.steer("t4", "Only the last three.").has_value());
    EXPECT_EQ(task->take_corrections().size(), 1u);
    ASSERT_TRUE(reg.steer("t4", "Cite the URLs too.").has_value());
    at(1500);
    task->set_progress("  read the   first page ");
    at(2000);
    task->start_run("return wm.notes.read(pages[0].id)", "task-t4-r2-ffeeddccbbaa99887766554433221100");
    at(2400);
  }

  // The same task settled as done with its report.
  void build_done() {
    build_running();
    registry::Step s = step(2000, 2500, "<run>return wm.notes.read(pages[0].id)</run>");
    s.run = registry::StepRun{.label = "r2", .source = "return wm.notes.read(pages[0].id)",
                              .run_id = "task-t4-r2-ffeeddccbbaa99887766554433221100"};
    s.result = orvex_testing::json(R"~({"ok":true,"result":{"title":"Release 1","words":812}})~");
    s.input_tokens = 2400;
    s.output_tokens = 40;
    task->results.with([&](std::vector<Value>& results) { results.push_back(*s.result); });
    at(2500);
    task->push_step(std::move(s));
    at(3400);
    task->push_step(step(2600, 3400, "<report>{…}</report>"));
    task->budget_used.store(3);
    task->set_report(report::check(report::Report{.status = report::Status::done,
                                                  .claims = {{"the first release page is open", "r1[0].url"},
                                                             {"it has 812 words", "r2.words"}},
                                                  .not_done = {},
                                                  .question = std::nullopt},
                                   task->results.get()));
    task->durable.with([](registry::Durable& d) { d.uid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301"; });
    task->give_back_slot();
    at(3500);
    task->set_state(State::finished(report::Status::done));
  }

  std::optional<scheduler::Slot> held;
};

TEST_F(ViewsTest, SummaryOfASettledTaskMatchesItsStoredForm) {
  build_done();
  EXPECT_EQ(pretty(registry::summary(*task)), golden("views_summary.json"));
}

TEST_F(ViewsTest, TraceOfASettledTaskMatchesItsStoredForm) {
  build_done();
  EXPECT_EQ(pretty(registry::trace(*task)), golden("views_trace.json"));
}

TEST_F(ViewsTest, LightTraceOfARunningTaskMatchesItsStoredForm) {
  build_running();
  EXPECT_EQ(pretty(registry::light_trace(*task, false)), golden("views_light_trace.json"));
}

TEST_F(ViewsTest, LightTraceOfAFinishedTaskHasNothingInFlight) {
  build_running();
  task->model_call_since_ms.set(kStartMs + 2300);
  Value light = registry::light_trace(*task, true);
  // A model call in progress is what the task waits on first.
  EXPECT_EQ(orvex_json::to_string(*light.find("inFlight")),
            R"~({"sinceMs":1760000002300,"run":{"source":"return wm.notes.read(pages[0].id)",)~"
            R"~("runId":"task-t4-r2-ffeeddccbbaa99887766554433221100","startedMs":1760000002000}})~");
  EXPECT_TRUE(light.find("restored")->as_bool());  // loaded from the repository
  EXPECT_TRUE(light.find("reportClaims")->is_null());

  // Finished with the run still recorded as in flight.
  task->set_state(State::finished(report::Status::failed));
  ASSERT_TRUE(task->run_in_flight().has_value());
  light = registry::light_trace(*task, false);
  EXPECT_TRUE(light.find("inFlight")->is_null());
  EXPECT_FALSE(light.find("restored")->as_bool());
}

TEST_F(ViewsTest, ContextTellsTheTokensUsedFromTheWindowOrTheLatestStep) {
  const auto context = [&] {
    return orvex_json::to_string(*registry::light_trace(*task, false).find("task")->find("context"));
  };
  EXPECT_EQ(context(), "null");  // no budget yet
  task->window.set({.limit = 8000});
  EXPECT_EQ(context(), R"~({"budget":8000,"compactAt":0.8,"compactions":0})~");  // no tokens anywhere
  registry::Step counted = step(0, 10, "a");
  counted.input_tokens = 700;
  task->push_step(counted);
  task->push_step(step(10, 20, "b"));  // the latest step counted nothing
  EXPECT_EQ(context(), R"~({"budget":8000,"compactAt":0.8,"compactions":0,"used":700,"usedMeasured":true})~");
  task->window.set({.limit = 8000, .context = 32768, .used = 950, .used_measured = false, .compactions = 2});
  EXPECT_EQ(context(),
            R"~({"budget":8000,"compactAt":0.8,"compactions":2,"used":950,"usedMeasured":false,"window":32768})~");
}

TEST_F(ViewsTest, NowAndWaitingFollowTheState) {
  std::vector<scheduler::Slot> slots;
  for (int i = 0; i < 8; ++i) slots.push_back(slot());
  struct Case {
    State state;
    std::optional<std::string> now;
    std::string_view waiting;
  };
  const Case cases[] = {
      {State::queued(), "Queued (8 of 8 running)", "null"},
      {State::running(), "Thinking", "null"},
      {State(State::WaitingPerson{"approve\n  the upload"}), "Waiting for you: approve the upload",
       R"~({"on":"person","what":"approve\n  the upload"})~"},
      {State(State::WaitingTimer{kStartMs + 150'000}), "Waiting on a timer, 2 min left",
       R"~({"on":"timer","untilMs":1760000150000})~"},
      {State(State::WaitingTimer{kStartMs + 500}), "Waiting on a timer, due", R"~({"on":"timer","untilMs":1760000000500})~"},
      {State(State::WaitingAgent{"coder"}), "Waiting on coder", R"~({"on":"agent","agent":"coder"})~"},
      {State(State::WaitingAgent{""}), "Waiting on another agent", R"~({"on":"agent","agent":""})~"},
      {State::finished(report::Status::blocked), std::nullopt, "null"},
  };
  for (const Case& c : cases) {
    task->set_state(c.state);
    EXPECT_EQ(registry::now(*task), c.now) << c.state.name();
    const std::optional<Value> waiting = registry::waiting(c.state);
    EXPECT_EQ(waiting ? orvex_json::to_string(*waiting) : "null", c.waiting) << c.state.name();
    const Value summary = registry::summary(*task);
    EXPECT_EQ(orvex_json::to_string(*summary.find("waiting")), c.waiting) << c.state.name();
    EXPECT_EQ(orvex_json::to_string(*summary.find("now")), c.now ? orvex_json::to_string(Value(*c.now)) : "null");
    EXPECT_TRUE(summary.find("report")->is_null());
  }
}

TEST_F(ViewsTest, AProgressNoteShowsOnlyUntilTheNextStepStarts) {
  task->set_state(State::running());
  task->set_progress("reading the pages");
  EXPECT_EQ(registry::now(*task), "reading the pages");  // no step yet
  at(100);
  task->push_step(step(100, 300, "<progress>reading the pages</progress>"));
  EXPECT_EQ(registry::now(*task), "Thinking");  // set before the step started
  task->set_progress("sorting");
  EXPECT_EQ(registry::now(*task), "sorting");  // set at the step's start
  task->start_run("  \n  await wm.windows.focus('w2');", "job-1");
  EXPECT_EQ(registry::now(*task), "Running wm.windows.focus('w2')");
}

TEST_F(ViewsTest, BriefLineAndCorrections) {
  EXPECT_EQ(registry::brief_line(*task), "Summarise the three release pages. Cite each one.");
  std::string long_text;
  for (int i = 0; i < 101; ++i) long_text += "\u00e9";
  auto wordy = reg.create("t5", long_text + "\n", 1, false, provenance::Origin::host(provenance::Surface::Chat));
  EXPECT_EQ(registry::brief_line(*wordy), long_text.substr(0, 200) + "…");

  EXPECT_EQ(orvex_json::to_string(registry::corrections_json(*task)), R"~({"pending":0,"delivered":0,"undelivered":0})~");
  ASSERT_TRUE(reg.steer("t4", "one").has_value());
  ASSERT_TRUE(reg.steer("t4", "two").has_value());
  EXPECT_EQ(task->take_corrections().size(), 2u);
  ASSERT_TRUE(reg.steer("t4", "three").has_value());
  EXPECT_EQ(orvex_json::to_string(registry::corrections_json(*task)), R"~({"pending":1,"delivered":2,"undelivered":0})~");
  task->set_state(State::finished(report::Status::done));
  EXPECT_EQ(orvex_json::to_string(registry::corrections_json(*task)), R"~({"pending":0,"delivered":2,"undelivered":1})~");
}

TEST_F(ViewsTest, TitleTakesTheGivenOneOrTheText) {
  EXPECT_EQ(registry::title(*task), "Summarise the three release pages");
  task->set_title("  Release   notes ");
  EXPECT_EQ(registry::title(*task), "Release notes");
}

}  // namespace
