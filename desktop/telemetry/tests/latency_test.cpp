#include "desktop/telemetry/latency.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/testing/captured_log.h"

namespace orvex_telemetry::latency {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when told, set to the real present, so that trace times stay real.
std::unique_ptr<orvex_clock::ManualClock> present_clock() {
  const auto uptime = std::chrono::steady_clock::now().time_since_epoch();
  auto clock = std::make_unique<orvex_clock::ManualClock>(
      std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(uptime));
  clock->advance(uptime);
  return clock;
}

std::uint64_t unix_ms(orvex_clock::WallTime t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// Whether the turn's root trace is still open in the recorder (not yet closed).
bool trace_open(const Timeline& t) {
  auto locked = trace::recorder::tracer().lock();
  return locked.inner.open.contains("turn-" + t.id());
}

std::string json_of(const orvex_json::Value& v) { return orvex_json::to_string(v); }

std::string member(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* m = v.find(key);
  return m != nullptr ? orvex_json::to_string(*m) : "<absent>";
}

// The turn's summary lines logged since the last call.
std::vector<std::string> summaries() {
  std::vector<std::string> out;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.target == "orvex_telemetry::latency" && line.level == orvex_log::Level::info) out.push_back(line.text);
  }
  return out;
}

class LatencyTest : public ::testing::Test {
 protected:
  void SetUp() override { orvex_testing::captured_log().take(); }

  std::shared_ptr<Timeline> typed() { return Timeline::started_ms_ago(false, 0, *clock); }
  std::shared_ptr<Timeline> spoken() { return Timeline::started_ms_ago(true, 0, *clock); }
  void advance(std::chrono::nanoseconds by) { clock->advance(by); }

  // Declared before the log, which may keep the timelines that use it.
  std::unique_ptr<orvex_clock::ManualClock> clock = present_clock();
  Log log;
};

// ---------------------------------------------------------------------------------------------
// A timeline.

TEST_F(LatencyTest, CreatedDatedBack) {
  const auto turn = Timeline::started_ms_ago(true, 4000, *clock);
  EXPECT_TRUE(std::regex_match(turn->id(), std::regex("voice-[0-9a-f]{8}"))) << turn->id();
  EXPECT_TRUE(std::regex_match(typed()->id(), std::regex("text-[0-9a-f]{8}")));
  EXPECT_NE(typed()->id(), typed()->id());
  EXPECT_EQ(turn->started_at(), unix_ms(clock->now()) - 4000);
  EXPECT_EQ(turn->elapsed_ms(), 4000u);
  turn->mark("speech.end");
  EXPECT_EQ(turn->at("speech.end"), 4000u);

  const auto ctx = turn->trace_ctx();
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(*ctx->trace, "turn-" + turn->id());
  EXPECT_TRUE(trace_open(*turn));

  // Further back than the clocks reach: it starts now, and the wall time before the epoch is 0.
  const auto far = Timeline::started_ms_ago(false, std::numeric_limits<std::uint64_t>::max(), *clock);
  EXPECT_EQ(far->started_at(), 0u);
  EXPECT_EQ(far->elapsed_ms(), 0u);
}

TEST_F(LatencyTest, MarksKeepTheirOrderTheirDetailAndTheirBound) {
  const auto turn = typed();
  advance(5ms);
  turn->mark("submitted");
  advance(1500us);
  turn->mark_with("model.request", orvex_json::Object{{"step", 1}});
  turn->mark_once("tts.firstAudio");
  advance(10ms);
  turn->mark_once("tts.firstAudio");
  turn->mark("submitted");
  EXPECT_EQ(turn->at("submitted"), 5u);  // the first of a name
  EXPECT_EQ(turn->at("tts.firstAudio"), 6u);
  EXPECT_FALSE(turn->has("answered"));
  EXPECT_EQ(turn->at("answered"), std::nullopt);
  EXPECT_EQ(member(turn->to_json(), "stages"),
            R"([{"stage":"submitted","atMs":5},{"stage":"model.request","atMs":6,"detail":{"step":1}},)"
            R"({"stage":"tts.firstAudio","atMs":6},{"stage":"submitted","atMs":16}])");

  for (std::size_t i = 4; i < Timeline::kMaxMarks; ++i) turn->mark("x");
  turn->mark("answered");  // the 513th
  turn->mark_with("playback.start", orvex_json::Object{{"big", std::string(1000, 'x')}});
  EXPECT_FALSE(turn->has("answered"));
  EXPECT_FALSE(turn->has("playback.start"));
  EXPECT_EQ(turn->to_json().find("stages")->as_array().size(), Timeline::kMaxMarks);
}

TEST_F(LatencyTest, FactsKeepTheirPlaceAndCountersAdd) {
  const auto turn = typed();
  turn->fact("provider", "acme");
  turn->add("steps", 1);
  turn->add("steps", 1);
  turn->fact("model", "m-1");
  turn->fact("provider", "other");  // keeps its place
  EXPECT_EQ(member(turn->to_json(), "facts"), R"({"provider":"other","steps":2,"model":"m-1"})");

  turn->fact("steps", "two");
  turn->add("steps", 1);
  turn->fact("runs", 2.5);
  turn->add("runs", 1);
  turn->fact("inputTokens", std::numeric_limits<std::uint64_t>::max() - 1);
  turn->add("inputTokens", 5);  // saturates
  EXPECT_EQ(member(turn->to_json(), "facts"),
            R"({"provider":"other","steps":1,"model":"m-1","runs":1,"inputTokens":18446744073709551615})");
}

struct DispositionCase {
  std::string_view about;
  bool voice;
  std::function<void(Timeline&)> before;  // before filing
  bool file;
  std::function<void(Timeline&)> after;  // after filing
  std::string_view word;
};

TEST_F(LatencyTest, Disposition) {
  auto nothing = [](Timeline&) {};
  auto lines = [](int queued, std::vector<LineEnd> ended) {
    return [=](Timeline& t) {
      for (int i = 0; i < queued; ++i) t.line_queued();
      for (LineEnd e : ended) t.line_ended(e);
    };
  };
  const DispositionCase cases[] = {
      {"typed, not filed", false, nothing, false, nothing, "pending"},
      {"typed, filed", false, nothing, true, nothing, "answered"},
      {"typed with an error, not filed", false, [](Timeline& t) { t.fact("error", "auth"); }, false, nothing,
       "failed"},
      {"typed with an error of any type, filed", false, [](Timeline& t) { t.fact("error", nullptr); }, true,
       nothing, "failed"},
      {"nothing heard", true,
       [](Timeline& t) {
         t.fact("error", "other");
         t.fact("emptyTranscript", true);
       },
       false, nothing, "emptyTranscript"},
      {"the text \"true\" is not an empty transcript", false, [](Timeline& t) { t.fact("emptyTranscript", "true"); },
       true, nothing, "answered"},
      {"spoken, a line still playing", true, lines(2, {LineEnd::Played}), true, nothing, "pending"},
      {"spoken, the last line stopped after filing", true, lines(2, {LineEnd::Played}), true,
       lines(0, {LineEnd::Stopped}), "interrupted"},
      {"spoken, every line played", true, lines(2, {LineEnd::Played, LineEnd::Played}), true, nothing, "silent"},
      {"spoken, a line failed", true, lines(2, {LineEnd::Played, LineEnd::Failed}), true, nothing, "speechFailed"},
      {"spoken, stopped outranks failed", true, lines(2, {LineEnd::Failed, LineEnd::Stopped}), true, nothing,
       "interrupted"},
      {"spoken, no lines", true, nothing, true, nothing, "silent"},
      {"spoken, not filed", true, nothing, false, nothing, "pending"},
      {"audible whatever the rest says", true,
       [](Timeline& t) {
         t.line_queued();
         t.fact("error", "auth");
         t.fact("emptyTranscript", true);
         t.mark("playback.start");
       },
       false, nothing, "audible"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.about);
    const auto turn = c.voice ? spoken() : typed();
    c.before(*turn);
    if (c.file) log.record(turn);
    c.after(*turn);
    EXPECT_EQ(turn->disposition(), c.word);
    EXPECT_EQ(member(turn->to_json(), "disposition"), fmt::format("\"{}\"", c.word));
  }
}

TEST_F(LatencyTest, Json) {
  const auto turn = Timeline::started_ms_ago(true, 100, *clock);
  turn->mark("submitted");  // 100
  advance(50ms);
  turn->mark_with("model.request", orvex_json::Object{{"step", 1}});  // 150
  advance(30ms);
  turn->mark("model.firstToken");  // 180
  turn->mark("queue.start");
  advance(20ms);
  turn->mark("model.done");  // 200
  turn->line_queued();
  turn->line_ended(LineEnd::Stopped);
  advance(100ms);
  turn->mark("queue.done");  // 300: later than the turn's own marks
  turn->fact("provider", "acme");

  const std::string expected = fmt::format(
      R"({{"id":"{}","surface":"voice","startedAt":{},"totalMs":200,"downstreamMs":300,"disposition":"pending",)"
      R"("speech":{{"lines":1,"played":0,"stopped":1,"failed":0}},)"
      R"("stages":[{{"stage":"submitted","atMs":100}},{{"stage":"model.request","atMs":150,"detail":{{"step":1}}}},)"
      R"({{"stage":"model.firstToken","atMs":180}},{{"stage":"queue.start","atMs":180}},)"
      R"({{"stage":"model.done","atMs":200}},{{"stage":"queue.done","atMs":300}}],)"
      R"("buckets":{{"permissionMs":0,"waitMs":0,"externalMs":0,"toolsMs":0,"modelMs":50,"queueMs":100,)"
      R"("speechMs":0,"otherMs":150,"totalMs":300,"firstUsefulMs":180,"modelRounds":1,)"
      R"("instrumented":["modelMs","queueMs"]}},"facts":{{"provider":"acme"}}}})",
      turn->id(), unix_ms(clock->now()) - 300);
  EXPECT_EQ(json_of(turn->to_json()), expected);

  const auto quiet = typed();
  EXPECT_EQ(member(quiet->to_json(), "totalMs"), "0");
  EXPECT_EQ(member(quiet->to_json(), "downstreamMs"), "null");
  EXPECT_EQ(member(quiet->to_json(), "stages"), "[]");
}

TEST_F(LatencyTest, Summary) {
  const auto turn = typed();
  advance(95ms);
  turn->mark("prompt.ready");
  advance(517ms);
  turn->mark("model.firstToken");
  advance(1228ms);
  turn->mark("answered");
  advance(500ms);
  turn->add("steps", 1);
  turn->fact("runs", 0);
  turn->fact("model", "");
  turn->fact("promptTokensEst", "0");
  turn->add("inputTokens", 1200);
  turn->add("cachedInputTokens", 0);
  turn->add("outputTokens", 85);
  turn->fact("origin", "chat");  // not a summary fact
  EXPECT_EQ(turn->summary(), fmt::format("latency {}: 1840ms total, first token 612ms, prompt.ready 95ms, steps=1, "
                                         "inputTokens=1200, outputTokens=85",
                                         turn->id()));

  // No "answered" yet: the time so far; speech synthesis stands in for the first token.
  const auto call = spoken();
  advance(300ms);
  call->mark("stt.done");
  advance(700ms);
  call->mark("tts.firstAudio");
  call->mark("playback.start");
  advance(20ms);
  call->fact("provider", "acme");
  call->fact("error", orvex_json::Object{{"code", 7}});
  call->fact("historyTokensSaved", 12.5);
  EXPECT_EQ(call->summary(), fmt::format("latency {}: 1020ms total, first token 1000ms, stt.done 300ms, "
                                         "playback.start 1000ms, provider=acme, historyTokensSaved=12.5, "
                                         "error={{\"code\":7}}",
                                         call->id()));
  EXPECT_EQ(typed()->summary().find("first token"), std::string::npos);
}

TEST_F(LatencyTest, AnUnfiledTimelineClosesItsTraceWhenItEnds) {
  auto turn = typed();
  const std::string trace_id = "turn-" + turn->id();
  advance(30ms);
  turn->mark("submitted");
  turn->fact("error", "other");  // failed traces are always kept
  advance(1s);
  EXPECT_TRUE(trace_open(*turn));
  turn.reset();
  EXPECT_FALSE(trace::recorder::tracer().lock().inner.open.contains(trace_id));
  // Closed with its phases and the length its marks give, not just ended.
  const auto line = trace::recorder::tracer().line(trace_id);
  ASSERT_NE(line, nullptr);
  const auto filed = orvex_json::read(*line).value();
  EXPECT_EQ(member(filed, "durMs"), "30.0");
  const auto& spans = filed.find("spans")->as_array();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(member(spans[1], "name"), R"("ingress")");

  auto closed = typed();
  closed->close_trace();
  EXPECT_FALSE(trace_open(*closed));
  closed->close_trace();  // once only
  closed->mark("playback.start");
  EXPECT_FALSE(trace_open(*closed));
}

TEST_F(LatencyTest, LiveRegistry) {
  auto turn = typed();
  const std::string id = turn->id();
  EXPECT_EQ(live::find(id), turn);
  EXPECT_EQ(live::find(id.substr(0, id.size() - 1)), nullptr);
  live::mark(id, "queue.start");
  EXPECT_TRUE(turn->has("queue.start"));

  turn.reset();  // the last holder lets go
  EXPECT_EQ(live::find(id), nullptr);
  live::mark(id, "queue.done");  // nothing

  auto next = typed();  // registering prunes what ended
  std::lock_guard lock(live::LIVE.mu);
  EXPECT_TRUE(std::none_of(live::LIVE.entries.begin(), live::LIVE.entries.end(),
                           [](const live::Registry::Entry& e) { return e.timeline.expired(); }));
}

// ---------------------------------------------------------------------------------------------
// The latency log.

TEST_F(LatencyTest, LogKeepsTheLast64NewestFirst) {
  std::vector<std::string> ids;
  std::weak_ptr<Timeline> first;
  for (int i = 0; i < 65; ++i) {
    auto turn = typed();
    if (i == 0) first = turn;
    ids.push_back(turn->id());
    log.record(std::move(turn));
  }
  EXPECT_TRUE(first.expired());  // dropped, and nobody else held it

  const orvex_json::Array recent = log.recent(100);
  ASSERT_EQ(recent.size(), 64u);
  for (std::size_t i = 0; i < recent.size(); ++i) {
    EXPECT_EQ(member(recent[i], "id"), fmt::format("\"{}\"", ids[64 - i]));
  }
  EXPECT_EQ(log.recent(2).size(), 2u);
  EXPECT_EQ(member(log.recent(1)[0], "id"), fmt::format("\"{}\"", ids[64]));
  EXPECT_TRUE(log.recent(0).empty());
  EXPECT_TRUE(Log().recent(5).empty());
}

TEST_F(LatencyTest, FilingMarksAnsweredLogsTheSummaryAndHappensOnce) {
  const auto turn = typed();
  advance(900ms);
  turn->mark("answered");
  advance(300ms);

  // While the summary is logged, another thread reads the log: it is not blocked (the log's lock
  // is not held) and does not see the turn yet.
  std::thread reader;
  std::future<std::size_t> seen;
  bool answered_in_time = false;
  orvex_testing::captured_log().on_log = [&] {
    if (reader.joinable()) return;
    std::packaged_task<std::size_t()> read([&] { return log.recent(100).size(); });
    seen = read.get_future();
    reader = std::thread(std::move(read));
    answered_in_time = seen.wait_for(10s) == std::future_status::ready;
  };
  log.record(turn);
  log.record(turn);
  orvex_testing::captured_log().on_log = nullptr;
  ASSERT_TRUE(reader.joinable());
  reader.join();
  EXPECT_TRUE(answered_in_time);
  EXPECT_EQ(seen.get(), 0u);
  EXPECT_EQ(summaries(), std::vector<std::string>{fmt::format("latency {}: 900ms total", turn->id())});
  EXPECT_EQ(log.recent(100).size(), 1u);

  const auto later = typed();
  advance(40ms);
  log.record(later);
  EXPECT_EQ(later->at("answered"), 40u);
  EXPECT_EQ(json_of(later->to_json().find("stages")->as_array().at(0)), R"({"stage":"answered","atMs":40})");
  EXPECT_EQ(summaries(), std::vector<std::string>{fmt::format("latency {}: 40ms total", later->id())});
}

TEST_F(LatencyTest, NoSummaryWhenTheLogRefusesInfoLines) {
  orvex_testing::captured_log();
  orvex_log::set_max_level(orvex_log::Level::warn);
  const auto turn = typed();
  log.record(turn);
  orvex_log::set_max_level(orvex_log::Level::trace);
  EXPECT_TRUE(summaries().empty());
  EXPECT_EQ(log.recent(1).size(), 1u);
  EXPECT_TRUE(turn->has("answered"));
}

TEST_F(LatencyTest, WhenFilingClosesTheTrace) {
  struct Case {
    std::string_view about;
    bool voice;
    std::function<void(Timeline&)> before;  // before filing
    bool open_after_filing;
    std::vector<std::function<void(Timeline&)>> steps;  // after filing; the trace closes at the last
  };
  auto queue = [](int n) {
    return [n](Timeline& t) {
      for (int i = 0; i < n; ++i) t.line_queued();
    };
  };
  auto end = [](LineEnd how) { return [how](Timeline& t) { t.line_ended(how); }; };
  auto playback = [](Timeline& t) { t.mark("playback.start"); };
  const Case cases[] = {
      {"typed: at once", false, queue(2), false, {}},
      {"spoken without lines: at once", true, [](Timeline&) {}, false, {}},
      {"spoken, lines ended before filing", true,
       [&](Timeline& t) {
         queue(1)(t);
         end(LineEnd::Failed)(t);
       },
       false, {}},
      {"spoken, playback before filing", true,
       [&](Timeline& t) {
         queue(3)(t);
         playback(t);
       },
       false, {}},
      {"spoken, three lines: when the third ends", true, queue(3), true,
       {end(LineEnd::Played), end(LineEnd::Stopped), end(LineEnd::Played)}},
      {"spoken, three lines: when playback starts", true, queue(3), true, {end(LineEnd::Played), playback}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.about);
    const auto turn = c.voice ? spoken() : typed();
    c.before(*turn);
    EXPECT_TRUE(trace_open(*turn));
    log.record(turn);
    EXPECT_EQ(trace_open(*turn), c.open_after_filing);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i](*turn);
      EXPECT_EQ(trace_open(*turn), i + 1 < c.steps.size()) << "after step " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Many threads at once.

TEST_F(LatencyTest, ConcurrentWorkIsNeitherLostNorDoubled) {
  constexpr int kThreads = 8;
  const auto turn = spoken();
  for (int i = 0; i < kThreads; ++i) turn->line_queued();

  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int k = 0; k < 1000; ++k) turn->add("steps", 1);
      for (int k = 0; k < 100; ++k) turn->mark("x");
      turn->fact(i % 2 == 0 ? "even" : "odd", i);
      log.record(turn);  // eight filings race: one counts
      turn->line_ended(LineEnd::Played);
      (void)turn->to_json();
    });
  }
  for (auto& t : threads) t.join();

  const orvex_json::Value json = turn->to_json();
  EXPECT_EQ(member(*json.find("facts"), "steps"), "8000");
  EXPECT_EQ(json.find("stages")->as_array().size(), Timeline::kMaxMarks);
  EXPECT_EQ(log.recent(100).size(), 1u);
  EXPECT_EQ(summaries().size(), 1u);
  EXPECT_EQ(turn->disposition(), "silent");
  EXPECT_FALSE(trace_open(*turn));
}

}  // namespace
}  // namespace orvex_telemetry::latency
