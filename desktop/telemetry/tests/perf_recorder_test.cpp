#include "desktop/telemetry/perf_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/glow.h"
#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/stacking.h"
#include "desktop/telemetry/trace_recorder.h"
#include "desktop/telemetry/voice_playback.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/testing/captured_log.h"

namespace perf = orvex_telemetry::perf;
namespace hooks = orvex_telemetry::hooks;
using orvex_json::Value;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

struct SlowCase {
  std::string_view name;
  nanoseconds duration;
  bool slow;
};

// The threshold table, walked at its edges: just under and at each threshold.
const SlowCase kSlowCases[] = {
    {"cmd.window.move", 250ms - 1ns, false},
    {"cmd.window.move", 250ms, true},
    {"cmd.workspace.switch", 250ms, true},
    {"cmd.terminal.input", 250ms, true},
    {"cmd.system.viewport", 250ms, true},
    {"cmd.system.state", 250ms, true},
    {"ui.window.focus", 250ms, true},
    {"ui.frame.gap", 250ms, true},
    {"window.webview.terminal", 750ms - 1ns, false},
    {"window.webview.terminal", 750ms, true},
    {"workspace.visibility", 750ms, true},
    {"isolate.start", 3s - 1ns, false},
    {"isolate.start", 3s, true},
    {"pty.spawn", 24h * 365, false},
    {"cmd.app.open", 5s - 1ns, false},
    {"cmd.app.open", 5s, true},
    {"cmd.window", 250ms, false},  // no prefix without its dot
    {"ui.bus.host", 250ms, false},
    {"", 5s, true},
};

orvex_testing::CapturedLog& captured() { return orvex_testing::captured_log(); }

// The recorder's log lines kept since the last call, as "<level> <text>".
std::vector<std::string> perf_lines() {
  std::vector<std::string> lines;
  for (const auto& line : captured().take()) {
    if (line.target != "orvex_telemetry::perf") continue;
    lines.push_back(fmt::format("{} {}", line.level == orvex_log::Level::info ? "info" : "other", line.text));
  }
  return lines;
}

Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  if (!v) ADD_FAILURE() << "bad test JSON: " << v.error().to_string();
  return v ? std::move(*v) : Value();
}

std::string member(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m != nullptr ? orvex_json::to_string(*m) : std::string("<absent>");
}

std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  return keys;
}

}  // namespace

TEST(PerfRecorder, SlowThresholdsByPrefix) {
  for (const auto& c : kSlowCases) {
    SCOPED_TRACE(fmt::format("{} {}ns", c.name, c.duration.count()));
    perf::Recorder recorder;
    recorder.record(c.name, c.duration);
    EXPECT_EQ(recorder.slow().size(), c.slow ? 1u : 0u);
    EXPECT_EQ(c.duration >= perf::slow_after(c.name), c.slow);
  }
  EXPECT_EQ(perf::slow_after("pty.x"), nanoseconds::max());
}

TEST(PerfRecorder, KeepsTheLatestSamplesPerNameWithCountAndTotal) {
  perf::Recorder recorder;
  for (int i = 0; i < 300; ++i) recorder.record("op.many", std::chrono::milliseconds(i) + 999us);
  recorder.record("op.b", 2ms);
  recorder.record("op.B", 3ms);
  recorder.record("op.a", -5ms);  // a negative duration counts as 0

  const auto samples = recorder.op_samples();
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].first, "op.B");  // byte order: upper case first
  EXPECT_EQ(samples[1], (std::pair<std::string, std::vector<std::uint64_t>>{"op.a", {0}}));
  EXPECT_EQ(samples[2].first, "op.b");
  ASSERT_EQ(samples[3].first, "op.many");
  ASSERT_EQ(samples[3].second.size(), 256u);
  EXPECT_EQ(samples[3].second.front(), 44u);  // truncated to whole milliseconds, oldest dropped
  EXPECT_EQ(samples[3].second.back(), 299u);

  const auto totals = recorder.op_totals("op.many");
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->calls, 300u);
  EXPECT_EQ(totals->total_ms, 299u * 300u / 2u);
  EXPECT_FALSE(recorder.op_totals("op.never"));
}

TEST(PerfRecorder, RecentAndSlowListsAreRingsOrderedByTheirEnd) {
  perf::Recorder recorder;
  for (int i = 0; i < 4100; ++i) recorder.record(i % 2 == 0 ? "op.even" : "op.odd", std::chrono::milliseconds(i));
  const auto recent = recorder.recent();
  ASSERT_EQ(recent.size(), 4096u);
  EXPECT_EQ(recent.front().ms, 4u);
  EXPECT_EQ(*recent.front().name, "op.even");
  EXPECT_EQ(recent.back().ms, 4099u);
  for (std::size_t i = 1; i < recent.size(); ++i) ASSERT_LE(recent[i - 1].at_ms, recent[i].at_ms);

  for (int i = 0; i < 70; ++i) recorder.record("cmd.window.move", 250ms + std::chrono::milliseconds(i));
  const auto slow = recorder.slow();
  ASSERT_EQ(slow.size(), 64u);
  EXPECT_EQ(slow.front().ms, 256u);
  EXPECT_EQ(slow.back().ms, 319u);
  EXPECT_EQ(orvex_json::to_string(slow.back().to_json()),
            fmt::format(R"({{"op":"cmd.window.move","ms":319,"atMs":{}}})", slow.back().at_ms));
}

TEST(PerfRecorder, NamesBeyond512AreOnlyCounted) {
  captured().take();
  perf::Recorder recorder;
  for (int i = 0; i < 512; ++i) recorder.record(fmt::format("op.{}", i), 1ms);
  recorder.record("op.513", 1ms);
  recorder.record("cmd.window.refused", 1s);  // slow, yet refused: no trace anywhere
  recorder.record("op.0", 2ms);               // a known name still records

  EXPECT_EQ(recorder.refused(), 2u);
  const auto samples = recorder.op_samples();
  ASSERT_EQ(samples.size(), 512u);
  EXPECT_FALSE(recorder.op_totals("op.513"));
  EXPECT_EQ(recorder.op_totals("op.0")->calls, 2u);
  EXPECT_EQ(recorder.recent().size(), 513u);
  EXPECT_TRUE(recorder.slow().empty());
  EXPECT_TRUE(perf_lines().empty());
}

// The slow line is written after the recorder's lock is released: a logger that reads the
// recorder while logging does not deadlock.
TEST(PerfRecorder, ASlowSampleIsLoggedAfterTheLockIsReleased) {
  auto& log = captured();
  perf_lines();
  perf::Recorder recorder;
  std::size_t seen_by_logger = 0;
  log.on_log = [&] { seen_by_logger = recorder.op_samples().size(); };

  // On a thread of its own, left behind if it deadlocks.
  std::packaged_task<void()> records([&] {
    recorder.record("cmd.window.move", 300ms + 999us);
    recorder.record("cmd.window.move", 10ms);
    recorder.record("pty.spawn", 1h);
  });
  auto done = records.get_future();
  std::thread(std::move(records)).detach();
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the logger was called with the recorder's lock held";
    std::_Exit(1);  // the stuck thread holds references into this frame
  }
  log.on_log = nullptr;

  EXPECT_EQ(perf_lines(), std::vector<std::string>{"info perf: cmd.window.move took 300ms"});
  EXPECT_EQ(seen_by_logger, 1u);
}

TEST(PerfRecorder, TheProcessRecorderAndItsClock) {
  perf::process_started();
  const auto first = perf::since_start();
  std::this_thread::sleep_for(5ms);
  EXPECT_GE(perf::since_start(), first + 5);

  const auto before = perf::recorder().op_totals("test.process").value_or(perf::OpTotals{});
  perf::record("test.process", 7ms);
  EXPECT_EQ(perf::recorder().op_totals("test.process")->calls, before.calls + 1);
  EXPECT_EQ(&perf::recorder(), &perf::recorder());
}

// The members the recorder owns, on a clock that never moves (every stamp is 0); the members
// that come from other modules are checked for their place only.
TEST(PerfRecorder, ReportShape) {
  const orvex_clock::ManualClock clock;
  perf::Recorder recorder(clock);
  recorder.record("op.b", 5ms);
  recorder.record("op.b", 7ms);
  recorder.record("cmd.window.move", 300ms);
  recorder.startup("core");
  recorder.startup("setup");
  recorder.frames(*orvex_json::from_text<perf::FrameReport>(
      R"({"frames":100,"long":2,"worstGapMs":80,"visibleMs":9000,"hist":[[16,95],[40,5]],"stalls":[[0,300]],)"
      R"("stallTags":[{"lines":1,"particles":2,"moving":true,"decodeBytes":3}],)"
      R"("lines":[{"pxPerS":1500.4,"maxJumpPx":2.5}],"endpointErr":[[15,1]]})"));
  recorder.resources(json(R"({"core":{"cpu":1.5,"rssMb":200},"children":{"cpu":0.0}})"));

  Value report = recorder.report();
  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"uptimeMs", "startup", "ops", "slowest", "slow", "frames", "ui.main.lag", "lines",
                                      "glow.lag", "ui.stacking.violations", "ui.app.deliver.batch", "stalls",
                                      "resources", "refusedOps", "messages", "voice.playback", "appNap"}));
  EXPECT_EQ(member(report, "glow.lag"), orvex_json::to_string(perf::glow::report()));
  EXPECT_EQ(member(report, "ui.stacking.violations"), orvex_json::to_string(perf::stacking::report()));
  EXPECT_EQ(member(report, "ui.main.lag"), orvex_json::to_string(perf::frames::main_lag_report()));
  EXPECT_TRUE(report.find("messages")->is_object());
  EXPECT_EQ(member(report, "voice.playback"), orvex_json::to_string(perf::voice::report()));
  for (const char* from_others : {"ui.main.lag", "glow.lag", "ui.stacking.violations", "ui.app.deliver.batch", "messages",
                                  "voice.playback", "appNap"}) {
    report.as_object().erase(from_others);
  }
  EXPECT_EQ(orvex_json::to_string(report),
            R"({"uptimeMs":0,"startup":{"core":0,"setup":0},)"
            R"("ops":{"cmd.window.move":{"n":1,"medianMs":300,"p95Ms":300,"worstMs":300,"calls":1,"totalMs":300},)"
            R"("op.b":{"n":2,"medianMs":5,"p95Ms":7,"worstMs":7,"calls":2,"totalMs":12},)"
            R"("ui.frame.gap":{"n":1,"medianMs":80,"p95Ms":80,"worstMs":80,"calls":1,"totalMs":80}},)"
            R"("slowest":[{"op":"cmd.window.move","p95Ms":300},{"op":"ui.frame.gap","p95Ms":80},{"op":"op.b","p95Ms":7}],)"
            R"("slow":[{"op":"cmd.window.move","ms":300,"atMs":0}],)"
            R"("frames":{"reports":1,"frames":100,"longFrames":2,"worstGapMs":80,"visibleMs":9000,"longPer45s":10.0,)"
            R"("byWebview":{"desktop":{"reports":1,"frames":100,"longFrames":2,"worstGapMs":80,"visibleMs":9000,)"
            R"("longPer45s":10.0,"buckets":{"le17":95,"le34":0,"le50":5,"le100":0,"over100":0},)"
            R"("p50Ms":16,"p95Ms":16,"p99Ms":40}}},)"
            R"("lines":{"count":1,"n":1,"expectedPxPerS":1500,"speedP5":1500,"speedP50":1500,"speedP95":1500,)"
            R"("jumpP50Px":3,"jumpP95Px":3,"jumpMaxPx":3,"endpointErrPx":{"n":1,"p50":1.5,"p95":1.5,"max":1.5}},)"
            R"("stalls":[{"atMs":0,"gapMs":300,"before":{"cmd.window.move":{"n":1,"totalMs":300},)"
            R"("op.b":{"n":2,"totalMs":12}},"webview":"desktop",)"
            R"("tags":{"lines":1,"particles":2,"moving":true,"decodeBytes":3}}],)"
            R"("resources":[{"core":{"cpu":1.5,"rssMb":200},"children":{"cpu":0.0}}],"refusedOps":0})");
}

TEST(PerfRecorder, TheReportsOfOtherModulesComeFromTheirHooks) {
  hooks::APP_DELIVERY_REPORT.set(std::make_shared<hooks::Report>([](std::string_view key) { return Value(key); }));
  hooks::APP_NAP_REPORT.set(std::make_shared<hooks::Report>([](std::string_view key) { return Value(key); }));
  const Value report = perf::Recorder().report();
  hooks::APP_DELIVERY_REPORT.set(nullptr);
  hooks::APP_NAP_REPORT.set(nullptr);
  EXPECT_EQ(member(report, "ui.app.deliver.batch"), R"("ui.app.deliver.batch")");
  EXPECT_EQ(member(report, "appNap"), R"("appNap")");
}

TEST(PerfRecorder, SlowestTopTenAndTheSlowLimit) {
  const orvex_clock::ManualClock clock;
  perf::Recorder recorder(clock);
  for (int i = 0; i < 70; ++i) recorder.record(fmt::format("op.{:02}", i), std::chrono::seconds(5 + i % 12));
  struct Case {
    std::size_t limit;
    std::size_t listed;
    std::string_view newest;
  };
  const Case cases[] = {{0, 0, ""}, {1, 1, "op.69"}, {64, 64, "op.69"}, {100, 64, "op.69"}};
  for (const Case& c : cases) {
    const Value report = recorder.report(c.limit);
    const auto& slow = report.find("slow")->as_array();
    ASSERT_EQ(slow.size(), c.listed) << c.limit;
    if (c.listed > 0) {
      EXPECT_EQ(member(slow.front(), "op"), fmt::format("\"{}\"", c.newest));
      EXPECT_EQ(member(slow.back(), "op"), fmt::format("\"op.{:02}\"", 70 - c.listed));
    }
  }
  // The ten highest p95s, ties by name.
  EXPECT_EQ(member(recorder.report(), "slowest"),
            R"([{"op":"op.11","p95Ms":16000},{"op":"op.23","p95Ms":16000},{"op":"op.35","p95Ms":16000},)"
            R"({"op":"op.47","p95Ms":16000},{"op":"op.59","p95Ms":16000},{"op":"op.10","p95Ms":15000},)"
            R"({"op":"op.22","p95Ms":15000},{"op":"op.34","p95Ms":15000},{"op":"op.46","p95Ms":15000},)"
            R"({"op":"op.58","p95Ms":15000}])");
}

TEST(PerfRecorder, BudgetViolations) {
  struct Case {
    std::string_view report;
    std::vector<std::string> over;
  };
  const Case cases[] = {
      {R"({"ops":{"cmd.window.focus":{"n":9,"p95Ms":500}}})", {}},
      {R"({"ops":{"cmd.window.focus":{"n":10,"p95Ms":500}}})",
       {"cmd.window.focus: p95 500ms over its 120ms budget (n=10)"}},
      {R"({"ops":{"cmd.window.focus":{"n":10,"p95Ms":120}}})", {}},
      {R"({"ops":{"cmd.window.focus":{"n":10,"p95Ms":121}}})",
       {"cmd.window.focus: p95 121ms over its 120ms budget (n=10)"}},
      {R"({"ops":{"cmd.window.focus":{"n":"10","p95Ms":500},"cmd.window.move":{"n":10}}})", {}},
      {R"({"ops":{"cmd.app.open":{"n":20,"p95Ms":1001},"cmd.system.viewport":{"n":10,"p95Ms":26}},)"
       R"("startup":{"sessionRestored":8001,"firstFrame":5001,"commandApi":4001}})",
       {"cmd.system.viewport: p95 26ms over its 25ms budget (n=10)",
        "cmd.app.open: p95 1001ms over its 1000ms budget (n=20)", "startup commandApi at 4001ms over its 4000ms budget",
        "startup firstFrame at 5001ms over its 5000ms budget",
        "startup sessionRestored at 8001ms over its 8000ms budget"}},
      {R"({"startup":{"firstFrame":5000,"commandApi":4000,"sessionRestored":8000}})", {}},
      {R"({"startup":{"firstFrame":-1,"commandApi":4000.5},"ops":[]})", {}},
      {R"([{"ops":{"cmd.window.focus":{"n":10,"p95Ms":500}}}])", {}},
      {R"(null)", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(perf::over_budget(json(c.report)), c.over) << c.report;

  const orvex_clock::ManualClock clock;
  perf::Recorder recorder(clock);
  EXPECT_EQ(member(recorder.report_with_budget(), "withinBudget"), "true");
  EXPECT_EQ(member(recorder.report_with_budget(), "overBudget"), "[]");
  for (int i = 0; i < 10; ++i) recorder.record("cmd.window.focus", 500ms);
  const Value report = recorder.report_with_budget();
  EXPECT_EQ(keys_of(report).back(), "overBudget");
  EXPECT_EQ(member(report, "withinBudget"), "false");
  EXPECT_EQ(member(report, "overBudget"), R"x(["cmd.window.focus: p95 500ms over its 120ms budget (n=10)"])x");
}

TEST(PerfRecorder, AStageIsMarkedOnceAndLoggedOnce) {
  perf_lines();
  orvex_clock::ManualClock clock;
  perf::process_started();
  clock.advance(std::chrono::steady_clock::now().time_since_epoch() + 2s);  // 2 s or more after start
  perf::Recorder recorder(clock);
  const std::uint64_t at = perf::since_start_at(clock.steady_now());
  recorder.startup("setup");
  clock.advance(1s);
  recorder.startup("setup");
  recorder.startup("eventLoop");
  EXPECT_EQ(recorder.startup_stages(),
            (std::vector<perf::StartupStage>{{"setup", at}, {"eventLoop", at + 1000}}));
  EXPECT_EQ(perf_lines(), (std::vector<std::string>{fmt::format("info perf: startup setup at {}ms", at),
                                                    fmt::format("info perf: startup eventLoop at {}ms", at + 1000)}));
}

TEST(PerfRecorder, TheStartupTraceIsFiledOnceItsThreeStagesAreMarked) {
  namespace trace = orvex_telemetry::trace;
  const auto startup_rows = [] {
    return trace::recorder::tracer().rows(
        [](const trace::recorder::TraceRow& r) { return r.kind == trace::TraceKind::Startup; }, 10);
  };
  if (!startup_rows().empty()) GTEST_SKIP() << "another test of this process filed its start-up trace";
  perf::startup("commandApi");
  perf::startup("firstFrame");
  EXPECT_TRUE(startup_rows().empty());
  perf::startup("sessionRestored");
  ASSERT_EQ(startup_rows().size(), 1u);
  perf::startup("sessionRestored");
  perf::startup("frontendReady");
  EXPECT_EQ(startup_rows().size(), 1u);
  const auto stages = perf::recorder().startup_stages();
  ASSERT_EQ(stages.size(), 4u);
  EXPECT_EQ(stages[2].first, "sessionRestored");
}

TEST(PerfRecorder, ResourceSamplesKeepTheLatest60) {
  perf::Recorder recorder;
  EXPECT_FALSE(recorder.latest_resources());
  for (int i = 1; i <= 61; ++i) recorder.resources(Value(i));
  EXPECT_EQ(recorder.latest_resources(), Value(61));
  const Value report = recorder.report();
  const auto& kept = report.find("resources")->as_array();
  ASSERT_EQ(kept.size(), 60u);
  EXPECT_EQ(kept.front(), Value(2));
  EXPECT_EQ(kept.back(), Value(61));
}

// Writers and readers from several threads at once: nothing is lost and every read is whole.
TEST(PerfRecorder, ThreadsRecordAndReadAtOnce) {
  perf::Recorder recorder;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) recorder.record(fmt::format("op.thread{}", t % 2), 1ms);
    });
  }
  threads.emplace_back([&] {
    perf::FrameReport with_a_stall;
    with_a_stall.stalls = {{0, 300}};
    for (int i = 0; i < 50; ++i) {
      (void)recorder.report();
      (void)recorder.ran_between(0, std::numeric_limits<std::uint64_t>::max());
      recorder.frames(with_a_stall);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(recorder.op_totals("op.thread0")->calls, 4000u);
  EXPECT_EQ(recorder.op_totals("op.thread1")->total_ms, 4000u);
  std::uint64_t recent = 0;
  for (const auto& run : recorder.ran_between(0, std::numeric_limits<std::uint64_t>::max())) recent += run.count;
  EXPECT_EQ(recent, perf::kRecentOps);
}
