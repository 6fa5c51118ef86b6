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

#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/testing/captured_log.h"

namespace perf = orvex_telemetry::perf;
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
