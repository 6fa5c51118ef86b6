// One script in one isolate, below the run: the heap guard's limits, the fatal out-of-memory
// message, what `execute_in_isolate` answers, how a long sleep shows on its job (on a clock the
// test moves), and the warm-up.
#include "desktop/codemode/isolate.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop/codemode/code_mode.h"
#include "desktop/codemode/heap.h"
#include "desktop/codemode/prewarm.h"
#include "desktop/codemode/wm_ext.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/consent/task_policy.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/thread/thread.h"
#include "libs/platform/v8/runtime.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_codemode_host::codemode {
namespace {

using orvex_host::host::DispatchResult;
using orvex_testing::eventually;
using orvex_wm_types::caller::Caller;

constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();

// The handle the isolate sent, once it has.
orvex_engine::Task<std::shared_ptr<orvex_v8::IsolateHandle>> sent_handle(
    orvex_engine::OneShotReceiver<std::shared_ptr<orvex_v8::IsolateHandle>> receiver) {
  static const orvex_clock::SystemClock clock;
  auto got = co_await receiver.wait(clock, std::nullopt);
  co_return got ? *got : nullptr;
}

TEST(HeapGuard, TerminatesOnceAndDoublesTheLimitUpToSixteenTimesTheStart) {
  struct Case {
    std::size_t current;
    std::size_t initial;
    std::size_t answer;
  } cases[] = {
      {64, 64, 128},
      {512, 64, 1024},
      {1023, 64, 2046},  // still below sixteen times the start
      {1024, 64, 1024},  // reached it: no more
      {4096, 64, 4096},
      {kMost / 2 + 1, kMost / 4, kMost},  // doubling overflows
      {kMost / 2, kMost / 8, kMost - 1},  // sixteen times the start overflows: no cap
      {kMost, kMost / 8, kMost},
  };
  auto handle = std::make_shared<orvex_v8::IsolateHandle>();
  heap::HeapGuard guard(handle);
  EXPECT_FALSE(guard.hit());
  for (const Case& c : cases) {
    EXPECT_EQ(heap::near_limit(guard, c.current, c.initial), c.answer) << c.current << " of " << c.initial;
    EXPECT_TRUE(guard.hit());
  }
}

TEST(HeapGuard, TheFatalMessageNamesTheCauseTheThreadAndTheLocation) {
  std::string heap_message;
  std::string process_message;
  orvex_thread::start("oom-probe", [&] {
    heap_message = heap::fatal_oom_message("Heap::Grow", true, "");
    process_message = heap::fatal_oom_message("bad \xff place", false, "detail");
  }).join();
  EXPECT_EQ(heap_message, "V8 ran out of memory (its heap limit) on thread 'oom-probe' at Heap::Grow: ");
  EXPECT_EQ(process_message, "V8 ran out of memory (process memory) on thread 'oom-probe' at bad \uFFFD place: detail");
}

// Scripts run straight in an isolate over a fake host whose commands answer their arguments back.
class Isolate : public ::testing::Test {
 protected:
  Isolate() {
    orvex_testing::captured_log();
    orvex_engine::Engine::install(engine_);
    host_->set_dispatch([](Caller, std::string name, orvex_json::Value args) -> orvex_engine::Task<DispatchResult> {
      if (name == "crash") throw std::runtime_error("the handler broke");
      co_return args;
    });
    Job job;
    job.logs = ctx_.logs;
    job.result = ctx_.result;
    EXPECT_TRUE(table_->register_job(ctx_.job_id, std::move(job)).has_value());
    guard_.emplace(orvex_policy::install(slot_, orvex_policy::TaskPolicy::root()));
  }
  ~Isolate() override { engine_.shutdown(); }

  IsolateRun run(std::string script, std::uint64_t time_limit_ms = 60000) {
    IsolateRun run;
    run.ctx = ctx_;
    run.host = host_;
    run.slot = slot_;
    run.calls = std::make_shared<CallLog>();
    run.table = table_;
    run.bootstrap = std::string(bootstrap_js().value());
    run.script = std::move(script);
    run.time_limit_ms = time_limit_ms;
    run.engine = &engine_;
    return run;
  }

  // The reported value as JSON, "error: <text>", or "nothing".
  std::string reported() {
    auto report = ctx_.result->take();
    if (!report) return "nothing";
    if (const auto* error = std::get_if<ScriptError>(&*report)) return "error: " + error->message;
    return orvex_json::to_string(std::get<orvex_json::Value>(*report));
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<orvex_clock::ManualClock> clock_ =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime(std::chrono::milliseconds(1'700'000'000'000)));
  std::shared_ptr<CodeMode> table_ = CodeMode::create(clock_);
  std::shared_ptr<orvex_policy::PolicySlot> slot_ = orvex_policy::PolicySlot::create();
  std::optional<orvex_policy::PolicyGuard> guard_;
  RunCtx ctx_ = RunCtx::for_script(std::nullopt, "iso-1", Caller::System{}, host_, 0);
};

TEST_F(Isolate, AnswersHowTheIsolateEndedAndLeavesTheReportInTheSlot) {
  struct Case {
    const char* name;
    std::string script;
    std::uint64_t time_limit_ms;
    std::optional<std::string> bootstrap;  // none: the real one
    std::optional<std::string> answer;
    std::string reported;
  } cases[] = {
      {"a value", "return 40 + 2;", 60000, std::nullopt, std::nullopt, "42"},
      {"undefined", "return undefined;", 60000, std::nullopt, std::nullopt, "null"},
      {"a thrown text", "throw 'no';", 60000, std::nullopt, std::nullopt, "error: no"},
      {"no time at all", "return 1;", 0, std::nullopt, "timeout", "nothing"},
      {"an endless loop", "for (;;) {}", 200, std::nullopt, "timeout", "nothing"},
      {"a bootstrap that throws", "return 1;", 60000, "throw new Error('broken');",
       "bootstrap failed: Uncaught Error: broken\n    at <wm:bootstrap>:1:7", "nothing"},
      {"a script that does not compile", "return (;", 60000, std::nullopt,
       "Uncaught SyntaxError: Unexpected token ';'\n    at <wm:script>:2:9", "nothing"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsolateRun given = run(c.script, c.time_limit_ms);
    if (c.bootstrap) given.bootstrap = *c.bootstrap;
    auto handles = orvex_engine::one_shot<std::shared_ptr<orvex_v8::IsolateHandle>>();
    given.handle_sender.emplace(std::move(handles.first));
    EXPECT_EQ(execute_in_isolate(std::move(given)), c.answer);
    EXPECT_EQ(reported(), c.reported);
    // The handle was sent, and the isolate is gone: stopping it now does nothing.
    const auto handle = orvex_engine::block_on(engine_, sent_handle(std::move(handles.second)));
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->alive());
    EXPECT_FALSE(handle->terminate());
  }
}

// A sleep of a second or more shows on the job, as a wait for an agent after a call to the
// agents; a shorter one does not; the job runs again when the sleep ends.
TEST_F(Isolate, ALongSleepShowsOnTheJobUntilItEnds) {
  const std::string script = R"(
    await wm.sleep(999);
    await wm.call("agents.sendMessage", { to: " ops ", text: "hi" });
    await wm.sleep(1000);
    await wm.call("window.list");
    await wm.sleep(2000);
    return "awake";)";
  std::optional<std::string> answer;
  std::thread owner([&] { answer = execute_in_isolate(run(script)); });
  const auto row = [&] { return orvex_json::to_string(table_->check_status("iso-1").value()); };
  const auto shows = [&](std::string_view status, std::string_view waiting) {
    const std::string now = row();
    return now.find(std::string(R"("status":")") + std::string(status) + "\"") != std::string::npos &&
           now.find(std::string(R"("waiting":)") + std::string(waiting)) != std::string::npos;
  };

  // Each sleep waits on the test's clock: moved only once the sleep has set its alarm.
  const auto sleeping = [&] { return eventually([&] { return clock_->alarms() == 1; }); };

  ASSERT_TRUE(sleeping());
  EXPECT_TRUE(shows("running", "null")) << row();
  clock_->advance(std::chrono::milliseconds(999));

  ASSERT_TRUE(sleeping());
  EXPECT_TRUE(shows("waiting_agent", R"({"kind":"agent","agent":"ops"})")) << row();
  clock_->advance(std::chrono::milliseconds(1000));

  ASSERT_TRUE(sleeping());
  EXPECT_TRUE(shows("waiting_timer", R"({"kind":"timer","untilMs":1700000003999})")) << row();
  clock_->advance(std::chrono::milliseconds(2000));

  owner.join();
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_TRUE(shows("running", "null")) << row();
  EXPECT_EQ(reported(), R"("awake")");
}

// A crash inside an op is contained: logged, and the script goes on (a command call rejects).
TEST_F(Isolate, ACrashInsideAnOpIsContained) {
  orvex_testing::captured_log().take();
  EXPECT_EQ(
      execute_in_isolate(run("let m = ''; try { await wm.call('crash'); } catch (e) { m = e.message; } return m;")),
      std::nullopt);
  EXPECT_EQ(reported(), R"("internal error: code mode's crash crashed and was contained: the handler broke")");

  // An op state without a run context: the log op's body fails inside its boundary.
  auto runtime = orvex_v8::Runtime::create({.extensions = {wm_ext::ext()}, .engine = &engine_});
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  EXPECT_TRUE((*runtime)->execute_script("<test>", "if (__ops.op_wm_log('stdout', 'x') !== undefined) throw 0;"));

  std::vector<std::string> errors;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.level == orvex_log::Level::error && line.target == wm_ext::kLogTarget) errors.push_back(line.text);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "codemode: code mode's crash crashed and was contained: the handler broke");
  EXPECT_TRUE(errors[1].starts_with("codemode: code mode's op_wm_log crashed and was contained: ")) << errors[1];
}

TEST(Prewarm, WarmingFillsTheBootstrapCacheAndIsRecorded) {
  orvex_engine::Engine engine(1);
  orvex_engine::Engine::install(engine);
  const auto before = orvex_telemetry::perf::recorder().op_totals("codemode.prewarm");
  prewarm::warm();
  const auto after = orvex_telemetry::perf::recorder().op_totals("codemode.prewarm");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->calls, (before ? before->calls : 0) + 1);
  // Transpiled once: every later call answers the same text.
  const auto first = bootstrap_js();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->data(), bootstrap_js()->data());
  EXPECT_NE(first->find("op_wm_dispatch"), std::string_view::npos);
  engine.shutdown();
}

}  // namespace
}  // namespace orvex_codemode_host::codemode
