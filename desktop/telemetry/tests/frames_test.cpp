#include "desktop/telemetry/frames.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/timed.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace perf = orvex_telemetry::perf;
namespace frames = orvex_telemetry::perf::frames;
namespace hooks = orvex_telemetry::hooks;
namespace inflight = orvex_telemetry::perf::inflight;
using namespace std::chrono_literals;
using orvex_json::Value;

namespace {

std::string text(const Value* v) { return v != nullptr ? orvex_json::to_string(*v) : std::string("<absent>"); }

// The member at a path of object keys ("frames/byWebview/pill/reports").
const Value* at(const Value& root, std::string_view path) {
  const Value* v = &root;
  while (v != nullptr && !path.empty()) {
    const auto slash = path.find('/');
    v = v->find(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return v;
}

perf::FrameReport decoded(std::string_view report_json) {
  auto report = orvex_json::from_text<perf::FrameReport>(report_json);
  if (!report) ADD_FAILURE() << report.error().to_string();
  return report ? std::move(*report) : perf::FrameReport{};
}

// A manual clock at the real steady time, so that its stamps are milliseconds since process start
// that move only when told to.
std::unique_ptr<orvex_clock::ManualClock> aligned_clock() {
  auto clock = std::make_unique<orvex_clock::ManualClock>();
  perf::process_started();
  clock->advance(std::chrono::steady_clock::now().time_since_epoch());
  return clock;
}

// Runs `fn` on a thread of its own; a deadlock leaves the thread behind and ends the process.
template <class F>
void without_deadlock(F fn) {
  std::packaged_task<void()> task(std::move(fn));
  auto done = task.get_future();
  std::thread(std::move(task)).detach();
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "deadlocked";
    std::_Exit(1);  // the stuck thread refers to this frame
  }
}

// Polls `pred` until it holds, at most 30 s.
template <class P>
bool eventually(P pred) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A stall sink that keeps what it is handed, with what ran during each stall.
class TestSink final : public frames::StallSink {
 public:
  struct Webview {
    std::string key;
    std::uint64_t start_ms;
    std::uint64_t gap_ms;
    std::optional<frames::StallTags> tags;
    std::vector<perf::OpRun> ran;
  };
  struct Main {
    std::uint64_t start_ms;
    std::uint64_t length_ms;
    std::vector<Value> snapshots;
    std::vector<perf::OpRun> ran;
  };

  void webview(std::string_view key, std::uint64_t start_ms, std::uint64_t gap_ms,
               const std::optional<frames::StallTags>& tags, perf::Recorder& recorder) override {
    auto ran = recorder.ran_between(start_ms, start_ms + gap_ms);  // as the stall list asks
    std::lock_guard lock(mu_);
    webviews.push_back(Webview{std::string(key), start_ms, gap_ms, tags, std::move(ran)});
  }
  void main_thread(std::uint64_t start_ms, std::uint64_t length_ms, std::vector<Value> snapshots,
                   perf::Recorder& recorder) override {
    auto ran = recorder.ran_between(start_ms, start_ms + length_ms);
    std::lock_guard lock(mu_);
    mains.push_back(Main{start_ms, length_ms, std::move(snapshots), std::move(ran)});
    changed_.notify_all();
  }
  void tick(std::uint64_t) override {
    std::lock_guard lock(mu_);
    ++ticks_;
    changed_.notify_all();
  }

  std::optional<Main> first_main() {
    std::lock_guard lock(mu_);
    return mains.empty() ? std::nullopt : std::optional<Main>(mains.front());
  }
  std::uint64_t ticks() {
    std::lock_guard lock(mu_);
    return ticks_;
  }
  // Waits until `pred` holds (checked under the lock), at most `deadline`.
  bool wait(std::function<bool()> pred, std::chrono::seconds deadline = 30s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, deadline, pred);
  }
  bool wait_ticks(std::uint64_t n) {
    return wait([&] { return ticks_ >= n; });
  }

  std::vector<Webview> webviews;  // guarded by mu_ while the sink is installed
  std::vector<Main> mains;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::uint64_t ticks_ = 0;
};

// Installs a sink for one test and removes it afterwards.
struct InstalledSink {
  std::shared_ptr<TestSink> sink = std::make_shared<TestSink>();
  InstalledSink() { hooks::STALL_SINK.set(sink); }
  ~InstalledSink() { hooks::STALL_SINK.set(nullptr); }
};

// A main thread that keeps the jobs posted to it until the test runs them, or refuses them.
class HeldMain final : public frames::MainThread {
 public:
  bool run(Job job) override {
    if (!accepting) return false;
    jobs.push_back(std::move(job));
    return true;
  }
  void run_all() {
    auto now = std::exchange(jobs, {});
    for (auto& job : now) job();
  }
  bool accepting = true;
  std::vector<Job> jobs;
};

bool names_op(const Value& snapshot, std::string_view list, std::string_view op) {
  const Value* entries = snapshot.find(list);
  if (entries == nullptr || !entries->is_array()) return false;
  for (const Value& e : entries->as_array()) {
    if (text(e.find("op")) == fmt::format("\"{}\"", op)) return true;
  }
  return false;
}

bool lists(const std::vector<perf::OpRun>& ran, std::string_view name) {
  return std::any_of(ran.begin(), ran.end(), [&](const perf::OpRun& r) { return r.name == name; });
}

}  // namespace

TEST(Frames, FrameReportsDecodeOrAreRefusedWhole) {
  struct Case {
    std::string_view json;
    std::string_view error;  // a part of the decoder's message; empty: decodes
  };
  const Case cases[] = {
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1000})", ""},
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1000,"extra":[1,{"x":2}]})", ""},
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1000,"webview":null,"stallTags":[{}]})", ""},
      {R"({"frames":1,"long":0,"worstGapMs":16})", "missing field `visibleMs`"},
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1,"frames":2})", "duplicate field `frames`"},
      {R"({"frames":-1,"long":0,"worstGapMs":16,"visibleMs":1})", "expected u64"},
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1,"stalls":[[1]]})", "invalid length"},
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1,"webview":3})", "expected a string"},
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1,"stallTags":[3]})", "struct StallTags"},
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1,"lines":["x"]})", "struct LineSample"},
      {R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1,"lines":[{"pxPerS":1}]})", "missing field `maxJumpPx`"},
      {R"("frames")", "struct FrameReport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto report = orvex_json::from_text<perf::FrameReport>(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(report) << report.error().to_string();
    } else {
      ASSERT_FALSE(report);
      EXPECT_NE(report.error().message.find(c.error), std::string::npos) << report.error().message;
    }
  }
  const auto tags = decoded(R"({"frames":1,"long":0,"worstGapMs":16,"visibleMs":1,"stallTags":[{"moving":true}]})");
  ASSERT_EQ(tags.stall_tags.size(), 1u);
  EXPECT_EQ(tags.stall_tags[0], (frames::StallTags{0, 0, true, 0}));
  EXPECT_EQ(orvex_json::to_string(frames::StallTags{1, 2, false, 3}.to_json()),
            R"({"lines":1,"particles":2,"moving":false,"decodeBytes":3})");
}

TEST(Frames, WebviewKeys) {
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, "desktop"}, {"desktop", "desktop"}, {"effects", "effects"}, {"cursor", "cursor"},
      {"pill", "pill"},          {"Pill", "other"},      {"", "other"},         {"desktop ", "other"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(frames::webview_key(name), key) << name.value_or("<none>");
}

TEST(Frames, HistogramBucketsAndPercentiles) {
  struct Case {
    std::vector<frames::Pair> hist;
    std::map<std::uint64_t, std::uint64_t> buckets;
  };
  const Case cases[] = {
      {{{205, 3}}, {{200, 3}}},
      {{{200, 3}}, {{200, 3}}},
      {{{199, 1}, {201, 1}, {209, 1}, {210, 1}}, {{199, 1}, {200, 2}, {210, 1}}},
      {{{65000, 20000}}, {{60000, 10000}}},
      {{{16, 5}, {16, 7}}, {{16, 12}}},
  };
  for (const Case& c : cases) {
    frames::WebviewFrames w;
    w.add(0, 0, 0, 0, c.hist);
    EXPECT_EQ(w.hist, c.buckets);
  }
  // Only the first 512 pairs of a report count.
  std::vector<frames::Pair> many(600, frames::Pair{16, 1});
  frames::WebviewFrames w;
  w.add(0, 0, 0, 0, many);
  EXPECT_EQ(w.hist.at(16), 512u);

  struct Percentile {
    std::map<std::uint64_t, std::uint64_t> hist;
    double q;
    std::optional<std::uint64_t> gap;
  };
  const Percentile percentiles[] = {
      {{{16, 95}, {40, 5}}, 0.95, 16}, {{{16, 94}, {40, 6}}, 0.95, 40}, {{{16, 1}, {40, 1}}, 0.5, 16},
      {{{16, 1}, {40, 1}}, 0.99, 40},  {{{7, 3}}, 0.0, 7},              {{}, 0.5, std::nullopt},
      {{{16, 0}}, 0.5, std::nullopt},
  };
  for (const Percentile& p : percentiles) EXPECT_EQ(frames::hist_percentile(p.hist, p.q), p.gap) << p.q;
}

TEST(Frames, WebviewReportBucketsAndLongFramesPer45s) {
  frames::WebviewFrames w;
  w.add(100, 2, 80, 9000, std::vector<frames::Pair>{{17, 60}, {18, 20}, {34, 10}, {50, 5}, {51, 3}, {100, 1}, {101, 1}});
  w.add(10, 0, 40, 0, std::vector<frames::Pair>{});
  EXPECT_EQ(orvex_json::to_string(w.report()),
            R"({"reports":2,"frames":110,"longFrames":2,"worstGapMs":80,"visibleMs":9000,"longPer45s":10.0,)"
            R"("buckets":{"le17":60,"le34":30,"le50":5,"le100":4,"over100":1},"p50Ms":17,"p95Ms":50,"p99Ms":100})");

  const std::tuple<std::uint64_t, std::uint64_t, std::optional<double>> rates[] = {
      {0, 0, std::nullopt}, {5, 0, std::nullopt}, {1, 45'000, 1.0}, {1, 30'000, 1.5},
      {1, 70'000, 0.6},  // 0.642… to one decimal
      {1, 18'000, 2.5},  {1, 7, 6428.6},
  };
  for (const auto& [long_frames, visible, rate] : rates) {
    EXPECT_EQ(frames::long_per_45s(long_frames, visible), rate) << long_frames << " in " << visible;
  }
  EXPECT_EQ(text(at(frames::WebviewFrames{}.report(), "longPer45s")), "null");
  EXPECT_EQ(text(at(frames::WebviewFrames{}.report(), "p95Ms")), "null");
}

// Reports come from web pages: every list and number is bounded before the recorder keeps it.
TEST(Frames, OversizedReportsAreBounded) {
  const orvex_clock::ManualClock clock;  // every stamp is 0
  perf::Recorder recorder(clock);
  perf::FrameReport report;
  report.frames = 1'000'000'000;
  report.long_frames = 1'000'000'000;
  report.worst_gap_ms = std::numeric_limits<std::uint64_t>::max();
  report.visible_ms = 1'000'000'000;
  for (int i = 0; i < 20; ++i) report.stalls.push_back({std::numeric_limits<std::uint64_t>::max(), 100'000});
  for (int i = 0; i < 20; ++i) {
    report.stall_tags.push_back({std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
                                 true, std::numeric_limits<std::uint64_t>::max()});
  }
  for (int i = 0; i < 40; ++i) report.lines.push_back({1e12, 1e12});
  for (int i = 0; i < 600; ++i) report.hist.push_back({static_cast<std::uint64_t>(i), 1'000'000});
  for (int i = 0; i < 600; ++i) report.endpoint_err.push_back({5'000'000, 5'000'000});
  recorder.frames(std::move(report));

  const Value r = recorder.report();
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"frames/frames", "10000"},
      {"frames/longFrames", "10000"},
      {"frames/worstGapMs", "60000"},
      {"frames/visibleMs", "60000"},
      {"frames/byWebview/desktop/frames", "10000"},
      {"frames/byWebview/desktop/buckets/over100", "4110000"},  // 411 gaps above 100 ms, 10,000 each
      {"lines/count", "16"},
      {"lines/speedP95", "1000000"},
      {"lines/jumpMaxPx", "100000"},
      {"lines/endpointErrPx/n", "512000000"},
      {"lines/endpointErrPx/max", "100000.0"},
      {"ops/ui.frame.gap/worstMs", "60000"},
  };
  for (const auto& [path, value] : expected) EXPECT_EQ(text(at(r, path)), value) << path;

  const auto& stalls = at(r, "stalls")->as_array();
  ASSERT_EQ(stalls.size(), 8u);
  EXPECT_EQ(orvex_json::to_string(stalls[0]),
            R"({"atMs":0,"gapMs":60000,"before":{},"webview":"desktop",)"
            R"("tags":{"lines":10000,"particles":100000,"moving":true,"decodeBytes":1073741824}})");
}

TEST(Frames, ReportsCountUnderTheirWebviewKey) {
  const orvex_clock::ManualClock clock;
  perf::Recorder recorder(clock);
  EXPECT_EQ(text(at(recorder.report(), "frames/longPer45s")), "null");

  recorder.frames(decoded(R"({"frames":60,"long":3,"worstGapMs":120,"visibleMs":1000,"webview":"pill"})"));
  recorder.frames(decoded(R"({"frames":50,"long":0,"worstGapMs":900,"visibleMs":2000,"webview":"tab"})"));
  recorder.frames(decoded(R"({"frames":40,"long":1,"worstGapMs":300,"visibleMs":4500})"));
  recorder.frames(decoded(R"({"frames":30,"long":0,"worstGapMs":310,"visibleMs":0,"webview":"desktop"})"));

  const Value r = recorder.report();
  EXPECT_EQ(text(at(r, "frames")),
            R"({"reports":2,"frames":70,"longFrames":1,"worstGapMs":310,"visibleMs":4500,"longPer45s":10.0,)"
            R"("byWebview":{"desktop":)" +
                text(at(r, "frames/byWebview/desktop")) + R"(,"other":)" + text(at(r, "frames/byWebview/other")) +
                R"(,"pill":)" + text(at(r, "frames/byWebview/pill")) + "}}");
  EXPECT_EQ(text(at(r, "frames/byWebview/pill/reports")), "1");
  EXPECT_EQ(text(at(r, "frames/byWebview/pill/longPer45s")), "135.0");
  EXPECT_EQ(text(at(r, "frames/byWebview/desktop/reports")), "2");

  // The worst gap becomes a sample only for reports with long frames.
  const auto samples = recorder.op_samples();
  EXPECT_EQ(samples, (std::vector<std::pair<std::string, std::vector<std::uint64_t>>>{
                         {"ui.frame.gap", {300}}, {"ui.frame.gap.pill", {120}}}));
  ASSERT_EQ(recorder.slow().size(), 1u);
  EXPECT_EQ(recorder.slow()[0].op, "ui.frame.gap");
}

TEST(Frames, StallRecordsNameTheOperationsAroundThem) {
  const auto clock = aligned_clock();
  perf::Recorder recorder(*clock);
  const std::uint64_t t0 = perf::since_start_at(clock->steady_now());
  // The stall will run from t0 + 1000 to t0 + 1400.
  clock->advance(700ms);
  recorder.record("op.ended.300.before", 50ms);  // 300 ms before the stall began
  clock->advance(100ms);
  recorder.record("op.ended.200.before", 500ms);  // 200 ms before
  clock->advance(300ms);
  recorder.record("op.during", 20ms);  // t0 + 1100
  recorder.record("op.during", 30ms);
  clock->advance(400ms);
  recorder.record("op.after", 1ms);  // t0 + 1500, after the stall's end
  recorder.record("op.long", 1s);    // t0 + 500 to t0 + 1500
  clock->advance(100ms);             // the report arrives at t0 + 1600
  recorder.frames(decoded(
      R"({"frames":1,"long":0,"worstGapMs":0,"visibleMs":0,"webview":"effects","stalls":[[200,400],[10,5]],)"
      R"("stallTags":[{"lines":4}]})"));

  const Value report = recorder.report();
  const auto& stalls = at(report, "stalls")->as_array();
  ASSERT_EQ(stalls.size(), 2u);  // newest first; the short one has no tags entry
  EXPECT_EQ(orvex_json::to_string(stalls[1]),
            fmt::format(R"({{"atMs":{},"gapMs":400,"before":{{"op.during":{{"n":2,"totalMs":50}},)"
                        R"("op.ended.200.before":{{"n":1,"totalMs":500}}}},"webview":"effects",)"
                        R"("tags":{{"lines":4,"particles":0,"moving":false,"decodeBytes":0}}}})",
                        t0 + 1400));
  EXPECT_EQ(orvex_json::to_string(stalls[0]),
            fmt::format(R"({{"atMs":{},"gapMs":5,"before":{{"op.after":{{"n":1,"totalMs":1}},)"
                        R"("op.long":{{"n":1,"totalMs":1000}}}},"webview":"effects"}})",
                        t0 + 1590));

  // What ran during the stall itself: also an operation that spans it, not one that ended before.
  EXPECT_EQ(recorder.ran_between(t0 + 1000, t0 + 1400),
            (std::vector<perf::OpRun>{{"op.long", 1, 1000, 1000}, {"op.during", 2, 50, 30}}));
  EXPECT_EQ(recorder.ran_between(t0 + 1499, t0 + 1499),
            (std::vector<perf::OpRun>{{"op.long", 1, 1000, 1000}, {"op.after", 1, 1, 1}}));
  EXPECT_TRUE(recorder.ran_between(t0 + 1501, t0 + 9000).empty());

  // A stall that ended before the process started is dated 0.
  const orvex_clock::ManualClock early;
  perf::Recorder fresh(early);
  fresh.frames(decoded(R"({"frames":1,"long":0,"worstGapMs":0,"visibleMs":0,"stalls":[[5000,300]]})"));
  EXPECT_EQ(text(at(fresh.report(), "stalls")), R"([{"atMs":0,"gapMs":300,"before":{},"webview":"desktop"}])");
}

TEST(Frames, TheStallRingKeepsTheNewest32) {
  const orvex_clock::ManualClock clock;
  perf::Recorder recorder(clock);
  for (std::uint64_t i = 0; i < 5; ++i) {
    perf::FrameReport report;
    for (std::uint64_t j = 0; j < 8; ++j) report.stalls.push_back({0, i * 8 + j});
    recorder.frames(std::move(report));
  }
  const Value report = recorder.report();
  const auto& stalls = at(report, "stalls")->as_array();
  ASSERT_EQ(stalls.size(), 32u);
  EXPECT_EQ(text(stalls.front().find("gapMs")), "39");
  EXPECT_EQ(text(stalls.back().find("gapMs")), "8");
}

// Stalls of 250 ms or more reach the sink of the process-wide recorder, after its lock is
// released: the sink asks the recorder what ran during each one.
TEST(Frames, LongWebviewStallsGoToTheSinkOutsideTheLock) {
  InstalledSink installed;
  perf::Recorder& recorder = perf::recorder();
  recorder.record("test.frames.sink.before", 3ms);
  const std::uint64_t stalls_before = at(recorder.report(), "stalls")->as_array().size();

  without_deadlock([&] {
    recorder.frames(decoded(
        R"({"frames":1,"long":1,"worstGapMs":250,"visibleMs":10,"webview":"cursor",)"
        R"("stalls":[[0,249],[0,250],[0,400]],"stallTags":[{"lines":1},{"lines":2}]})"));
  });

  const auto& sunk = installed.sink->webviews;
  ASSERT_EQ(sunk.size(), 2u);  // not the 249 ms one
  EXPECT_EQ(sunk[0].key, "cursor");
  EXPECT_EQ(sunk[0].gap_ms, 250u);
  EXPECT_EQ(sunk[0].tags, (frames::StallTags{2, 0, false, 0}));
  EXPECT_EQ(sunk[1].gap_ms, 400u);
  EXPECT_FALSE(sunk[1].tags);
  EXPECT_TRUE(lists(sunk[1].ran, "test.frames.sink.before"));

  const Value report = recorder.report();
  const auto& stalls = at(report, "stalls")->as_array();
  ASSERT_EQ(stalls.size(), std::min<std::size_t>(stalls_before + 3, perf::kStallRecords));
  const std::uint64_t at_ms = *stalls[0].find("atMs")->to_u64();
  EXPECT_EQ(sunk[1].start_ms, at_ms >= 400 ? at_ms - 400 : 0);  // from the stall's end back
  // The worst gap is timed under the web view's name, slow from 250 ms.
  EXPECT_EQ(recorder.op_totals("ui.frame.gap.cursor")->calls, 1u);

  // Other recorders keep their stalls to themselves.
  const orvex_clock::ManualClock clock;
  perf::Recorder own(clock);
  own.frames(decoded(R"({"frames":1,"long":0,"worstGapMs":0,"visibleMs":0,"stalls":[[0,900]]})"));
  EXPECT_EQ(installed.sink->webviews.size(), 2u);
}

TEST(Frames, LineReport) {
  frames::Lines lines;
  EXPECT_EQ(orvex_json::to_string(lines.report()),
            R"({"count":0,"n":0,"expectedPxPerS":1500,"speedP5":0,"speedP50":0,"speedP95":0,"jumpP50Px":0,)"
            R"("jumpP95Px":0,"jumpMaxPx":0,"endpointErrPx":{"n":0,"p50":null,"p95":null,"max":null}})");

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  lines.add(std::vector<frames::LineSample>{
      {-5, 2.5}, {1500.5, 0.4}, {nan, 1}, {1400, inf}, {1499.4, 2e6}, {2e6, -1}});
  lines.add_endpoints(std::vector<frames::Pair>{{15, 1}});
  EXPECT_EQ(orvex_json::to_string(lines.report()),
            R"({"count":4,"n":4,"expectedPxPerS":1500,"speedP5":0,"speedP50":1499,"speedP95":1000000,)"
            R"("jumpP50Px":0,"jumpP95Px":100000,"jumpMaxPx":100000,"endpointErrPx":{"n":1,"p50":1.5,"p95":1.5,"max":1.5}})");

  lines.add_endpoints(std::vector<frames::Pair>{{3, 8}, {40, 2}, {2'000'000, 2'000'000}});
  const Value err = *lines.report().find("endpointErrPx");
  EXPECT_EQ(orvex_json::to_string(err), R"({"n":1000011,"p50":100000.0,"p95":100000.0,"max":100000.0})");

  // The ring keeps the latest 256 while the count goes on.
  for (int i = 0; i < 20; ++i) lines.add(std::vector<frames::LineSample>(16, frames::LineSample{1, 1}));
  EXPECT_EQ(text(lines.report().find("count")), "324");
  EXPECT_EQ(text(lines.report().find("n")), "256");
}

TEST(Frames, MainLagCountsLagsAbove16And50ms) {
  struct Case {
    std::chrono::nanoseconds lag;
    std::uint64_t over16;
    std::uint64_t over50;
  };
  const Case cases[] = {
      {16'000us, 0, 0}, {16'000us + 999ns, 0, 0}, {16'001us, 1, 0}, {50'000us, 1, 0},
      {50'001us, 1, 1}, {-5ms, 0, 0},
  };
  for (const Case& c : cases) {
    frames::MainLag lag;
    lag.add(c.lag);
    EXPECT_EQ(lag.over16, c.over16) << c.lag.count();
    EXPECT_EQ(lag.over50, c.over50) << c.lag.count();
  }

  frames::MainLag lag;
  for (int i = 1; i <= 5000; ++i) lag.add(std::chrono::microseconds(i));
  EXPECT_EQ(orvex_json::to_string(lag.report()),
            R"({"op":"ui.main.lag","everyMs":25,"probes":5000,"n":4096,"p50Us":2952,"p95Us":4796,"p99Us":4960,)"
            R"("worstUs":5000,"over16ms":0,"over50ms":0})");
  EXPECT_EQ(orvex_json::to_string(frames::MainLag{}.report()),
            R"({"op":"ui.main.lag","everyMs":25,"probes":0,"n":0,"p50Us":0,"p95Us":0,"p99Us":0,)"
            R"("worstUs":0,"over16ms":0,"over50ms":0})");
}

TEST(Frames, OneProbeAtATimeAndLateOnesBecomeStalls) {
  struct Case {
    std::chrono::nanoseconds lag;
    bool stall;
  };
  const Case cases[] = {{250ms, true}, {250ms - 1ns, false}, {6s, true}, {0ns, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lag.count());
    orvex_clock::ManualClock clock;
    auto beat = std::make_shared<frames::Beat>(clock);
    HeldMain main;
    const std::uint64_t probes_before = frames::main_lag()->probes;

    frames::probe(main, beat);
    frames::probe(main, beat);  // still on its way: not sent again
    ASSERT_EQ(main.jobs.size(), 1u);
    clock.advance(c.lag);
    main.run_all();
    EXPECT_FALSE(beat->outstanding);
    EXPECT_EQ(beat->finished.has_value(), c.stall);
    EXPECT_EQ(frames::main_lag()->probes, probes_before + 1);
    EXPECT_TRUE(inflight::on_main_thread());  // the job marks the thread it ran on

    const auto stall = frames::watch(*beat);
    EXPECT_EQ(stall.has_value(), c.stall);
    if (stall) {
      EXPECT_EQ(stall->length_ms, static_cast<std::uint64_t>(c.lag / 1ms));
    }
    EXPECT_FALSE(frames::watch(*beat));  // reported once
  }
}

// A wait the start-up orders on the main thread is no stall, whether the probe went out before
// it began or while it was held; a late probe after it ended is one again.
TEST(Frames, AProbeThatWaitedThroughAnOrderedWaitIsNoStall) {
  enum class Sent { before, during, after };
  struct Case {
    Sent sent;
    bool stall;
  };
  const Case cases[] = {{Sent::before, false}, {Sent::during, false}, {Sent::after, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sent));
    orvex_clock::ManualClock clock;
    auto beat = std::make_shared<frames::Beat>(clock);
    HeldMain main;
    const std::uint64_t probes_before = frames::main_lag()->probes;
    {
      if (c.sent == Sent::before) frames::probe(main, beat);
      const frames::OrderedWait ordered;
      if (c.sent == Sent::during) frames::probe(main, beat);
      clock.advance(2s);
    }
    if (c.sent == Sent::after) {
      frames::probe(main, beat);
      clock.advance(2s);
    }
    main.run_all();
    EXPECT_EQ(frames::main_lag()->probes, probes_before + 1);  // the lag is still measured
    const auto stall = frames::watch(*beat);
    EXPECT_EQ(stall.has_value(), c.stall);
  }
}

TEST(Frames, AWaitingProbeGetsSnapshotsAt250And1000And5000ms) {
  InstalledSink installed;
  orvex_clock::ManualClock clock;
  auto beat = std::make_shared<frames::Beat>(clock);
  HeldMain main;
  frames::probe(main, beat);
  const auto in_flight = inflight::enter("test.waiting.op");

  std::vector<std::uint64_t> taken_at;
  for (int ms = 0; ms <= 6000; ms += 25) {
    EXPECT_FALSE(frames::watch(*beat));
    frames::probe(main, beat);
    clock.advance(25ms);
  }
  ASSERT_EQ(main.jobs.size(), 1u);
  ASSERT_EQ(beat->snapshots.size(), 3u);
  main.run_all();

  const auto stall = frames::watch(*beat);
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->length_ms, 6025u);
  ASSERT_EQ(stall->snapshots.size(), 3u);
  for (const Value& s : stall->snapshots) {
    taken_at.push_back(*s.find("atMs")->to_u64());
    EXPECT_TRUE(names_op(s, "main", "test.waiting.op") || names_op(s, "elsewhere", "test.waiting.op")) << text(&s);
  }
  EXPECT_EQ(taken_at, (std::vector<std::uint64_t>{250, 1000, 5000}));
  EXPECT_TRUE(beat->snapshots.empty());

  ASSERT_EQ(installed.sink->mains.size(), 1u);
  EXPECT_EQ(installed.sink->mains[0].length_ms, 6025u);
  EXPECT_EQ(installed.sink->mains[0].snapshots.size(), 3u);
  EXPECT_EQ(installed.sink->ticks(), 6000u / 25u + 2u);  // one per round
}

TEST(Frames, AProbeThatCannotBePostedIsRetried) {
  orvex_clock::ManualClock clock;
  auto beat = std::make_shared<frames::Beat>(clock);
  HeldMain main;
  main.accepting = false;
  for (int i = 0; i < 3; ++i) {
    frames::probe(main, beat);
    EXPECT_FALSE(beat->outstanding);
  }
  main.accepting = true;
  frames::probe(main, beat);
  EXPECT_TRUE(beat->outstanding);
  EXPECT_EQ(main.jobs.size(), 1u);
}

// A probe can answer just under 250 ms after the watcher, reading the clock a moment later, took
// its first snapshot. That snapshot belongs to no stall and must not be pinned on the next one.
TEST(Frames, SnapshotsOfAProbeThatAnsweredInTimeAreDropped) {
  orvex_clock::ManualClock clock;
  auto beat = std::make_shared<frames::Beat>(clock);
  HeldMain main;
  frames::probe(main, beat);
  clock.advance(249ms);
  main.run_all();  // answered in time
  beat->snapshots.push_back(Value("left over"));
  frames::probe(main, beat);
  EXPECT_TRUE(beat->snapshots.empty());

  clock.advance(300ms);
  main.run_all();  // late
  beat->snapshots.push_back(Value("of the late probe"));
  frames::probe(main, beat);  // the late probe's snapshots stay for its stall
  const auto stall = frames::watch(*beat);
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->snapshots, std::vector<Value>{Value("of the late probe")});
}

TEST(Frames, MainThreadFnPostsThroughTheQueue) {
  orvex_engine::MainQueue queue;
  frames::MainThreadFn main(queue);
  auto moved_in = std::make_unique<int>(7);
  int ran = 0;
  EXPECT_TRUE(main.run([&, owned = std::move(moved_in)] { ran = *owned; }));
  EXPECT_EQ(ran, 0);
  queue.run_pending();
  EXPECT_EQ(ran, 7);
  queue.stop();
  EXPECT_FALSE(main.run([&] { ran = 8; }));
  queue.run_pending();
  EXPECT_EQ(ran, 7);
}

// The whole probe against a real main loop: the loop is blocked for 300 ms inside a timed
// operation, and the stall reaches the sink with the operation in flight and what ran meanwhile.
TEST(Frames, ABlockedMainLoopIsReportedAsOneStall) {
  InstalledSink installed;
  TestSink& sink = *installed.sink;
  auto* queue = new orvex_engine::MainQueue();  // the probe thread posts to it until the process ends
  std::promise<bool> marked;
  std::thread main([&] {
    pthread_setname_np(pthread_self(), "main");
    inflight::mark_main_thread();
    marked.set_value(inflight::on_main_thread());
    queue->run();
  });
  // "main" unless another test of this process marked its own thread first.
  const std::string_view group = marked.get_future().get() ? "main" : "elsewhere";

  const std::uint64_t probes_before = frames::main_lag()->probes;
  frames::start_main_lag_probe(std::make_shared<frames::MainThreadFn>(*queue));
  ASSERT_TRUE(eventually([&] { return frames::main_lag()->probes > probes_before; }));

  // The probe sent while the loop is blocked goes out by the second round after the block began;
  // every round sleeps 25 ms, so 13 rounds later it has waited at least 275 ms and been seen
  // waiting by the watcher.
  std::promise<void> probe_waiting;
  std::promise<void> recorded_meanwhile;
  queue->post([&] {
    perf::timed("test.stall.blocking", [&] {
      const auto start = std::chrono::steady_clock::now();
      const std::uint64_t ticks = sink.ticks();
      sink.wait_ticks(ticks + 2);
      probe_waiting.set_value();
      recorded_meanwhile.get_future().wait();
      sink.wait_ticks(ticks + 13);
      std::this_thread::sleep_until(start + 300ms);
    });
  });
  probe_waiting.get_future().wait();
  perf::record("test.stall.meanwhile", 5ms);
  recorded_meanwhile.set_value();

  const bool reported = sink.wait([&] { return !sink.mains.empty(); });
  queue->stop();
  main.join();
  ASSERT_TRUE(reported);

  const TestSink::Main stall = *sink.first_main();
  EXPECT_GE(stall.length_ms, 250u);
  ASSERT_FALSE(stall.snapshots.empty());
  EXPECT_GE(*stall.snapshots[0].find("atMs")->to_u64(), 250u) << text(&stall.snapshots[0]);
  EXPECT_TRUE(names_op(stall.snapshots[0], group, "test.stall.blocking")) << text(&stall.snapshots[0]);
  EXPECT_TRUE(lists(stall.ran, "test.stall.blocking"));
  EXPECT_TRUE(lists(stall.ran, "test.stall.meanwhile"));
  EXPECT_GE(*at(frames::main_lag_report(), "worstUs")->to_u64(), stall.length_ms * 1000);
}
