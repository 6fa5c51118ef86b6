#include "desktop/telemetry/latency_turn_trace.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_telemetry::latency {
namespace {

using namespace std::chrono_literals;
namespace tr = orvex_telemetry::trace;

// The lines of the traces the process-wide recorder kept, by trace id.
struct KeptLines final : tr::recorder::TraceSink {
  void kept(const tr::recorder::Trace& trace, std::shared_ptr<const std::string> line) override {
    std::lock_guard lock(mu);
    lines[*trace.trace_id] = *line;
  }
  std::optional<orvex_json::Value> line(const std::string& trace_id) {
    std::lock_guard lock(mu);
    auto it = lines.find(trace_id);
    if (it == lines.end()) return std::nullopt;
    auto value = orvex_json::read(it->second);
    EXPECT_TRUE(value.has_value()) << it->second;
    return value ? std::optional<orvex_json::Value>(std::move(*value)) : std::nullopt;
  }
  std::mutex mu;
  std::map<std::string, std::string> lines;
};

std::string text_of(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* m = v.find(key);
  return m != nullptr ? orvex_json::to_string(*m) : "<absent>";
}

double num(const orvex_json::Value& v, std::string_view key) {
  const orvex_json::Value* m = v.find(key);
  return m != nullptr && m->is_number() ? m->to_f64().value_or(-1) : -1;
}

// The child spans of a filed line, each as "<name> <kind> <start>-<end> <labels>" in milliseconds
// from the root's start; every child must hang under the root span.
std::vector<std::string> phases(const orvex_json::Value& line) {
  std::vector<std::string> out;
  const auto& spans = line.find("spans")->as_array();
  const orvex_json::Value& root = spans.front();
  const double base = num(root, "startMs");
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const orvex_json::Value& s = spans[i];
    EXPECT_EQ(text_of(s, "parent"), text_of(root, "spanId"));
    const auto start = std::llround(num(s, "startMs") - base);
    const auto end = start + std::llround(num(s, "durMs"));
    out.push_back(fmt::format("{} {} {}-{} {}", s.find("name")->as_string(), s.find("kind")->as_string(), start,
                              end, text_of(s, "labels")));
  }
  return out;
}

class TurnTraceClose : public ::testing::Test {
 protected:
  void SetUp() override { tr::recorder::tracer().set_sink(sink); }
  void TearDown() override { tr::recorder::tracer().set_sink(nullptr); }

  std::shared_ptr<KeptLines> sink = std::make_shared<KeptLines>();
};

struct MarkIn {
  std::string_view name;
  std::uint64_t at;
  std::string_view detail = "";  // JSON text; empty for none
};

struct Case {
  std::string_view about;
  std::vector<MarkIn> marks;
  std::string_view facts;  // a JSON object
  std::vector<std::string> spans;
  double dur_ms;
  std::string_view outcome;
  std::string_view labels;
};

TEST_F(TurnTraceClose, PhaseSpansAndRoot) {
  const Case cases[] = {
      {"a typed turn",
       {{"submitted", 2},
        {"provider.ready", 40},
        {"prompt.ready", 95},
        {"model.request", 96, R"({"step":1})"},
        {"model.firstToken", 700},
        {"model.done", 1500},
        {"answered", 1510}},
       R"({"provider":"acme","model":"m-1","inputTokens":1200,"outputTokens":85,"steps":1})",
       {R"(ingress wall 0-40 {})", R"(prompt.build wall 40-95 {})", R"(reply.filed wall 1500-1510 {})",
        R"(model.request wait 96-1500 {"step":1,"firstTokenMs":604.0})"},
       1510,
       R"("ok")",
       R"({"lane":"fast","provider":"acme","model":"m-1","tokensIn":1200,"tokensOut":85})"},
      {"a second request before any done: the first call runs to the turn's end",
       {{"model.request", 100}, {"model.request", 800}, {"model.done", 1200}, {"answered", 1300}},
       "{}",
       {R"(reply.filed wall 1200-1300 {})", R"(model.request wait 100-1300 {})",
        R"(model.request wait 800-1200 {})"},
       1300,
       R"("ok")",
       R"({"lane":"fast"})"},
      {"the reply is filed from the last done; a token after a call's done is not that call's",
       {{"model.request", 10, R"({"step":"one"})"},
        {"model.done", 50},
        {"model.firstToken", 55},
        {"model.request", 60, R"({"step":2})"},
        {"model.done", 90},
        {"answered", 100}},
       "{}",
       {R"(reply.filed wall 90-100 {})", R"(model.request wait 10-50 {})",
        R"(model.request wait 60-90 {"step":2})"},
       100,
       R"("ok")",
       R"({"lane":"fast"})"},
      {"a token before the next request belongs to the call without a done",
       {{"model.request", 10}, {"model.firstToken", 25}, {"model.request", 30}, {"model.done", 40}},
       "{}",
       {R"(model.request wait 10-40 {"firstTokenMs":15.0})", R"(model.request wait 30-40 {})"},
       40,
       R"("ok")",
       R"({"lane":"fast"})"},
      {"a spoken turn",
       {{"speech.end", 4000},
        {"turn.end", 4000},
        {"stt.start", 4001},
        {"stt.done", 4300},
        {"transcript.delivered", 4310},
        {"submitted", 4340},
        {"provider.ready", 4350},
        {"tts.request", 5000},
        {"tts.firstAudio", 5200},
        {"playback.start", 5250},
        {"answered", 5300}},
       "{}",
       {R"(speech.end wait 0-4000 {})", R"(stt wait 4001-4300 {})", R"(transcript wall 4300-4310 {})",
        R"(ingress wall 4310-4350 {})", R"(tts.firstAudio wait 5000-5200 {})", R"(playback wait 5200-5250 {})"},
       5300,
       R"("ok")",
       R"({"lane":"fast"})"},
      {"ingress ends at auth.checked, then submitted; no speech span without turn.end",
       {{"speech.end", 3}, {"submitted", 20}, {"auth.checked", 30}, {"task.closed", 40}, {"task.start", 45}},
       "{}",
       {R"(ingress wall 0-30 {})", R"(handoff wait 40-45 {})"},
       45,
       R"("ok")",
       R"({"lane":"fast"})"},
      {"no ingress without its end marks; a phase ending before its start is left out",
       {{"transcript.delivered", 5}, {"prompt.ready", 40}, {"provider.ready", 50}, {"answered", 60}},
       "{}",
       {R"(ingress wall 5-50 {})"},
       60,
       R"("ok")",
       R"({"lane":"fast"})"},
      {"nested tool runs, in the order of their ends",
       {{"run.start", 10}, {"run.start", 20}, {"run.done", 30}, {"run.done", 50}, {"run.done", 55},
        {"run.start", 56}, {"answered", 52}},
       "{}",
       {R"(run wall 20-30 {})", R"(run wall 10-50 {})"},
       52,
       R"("ok")",
       R"({"lane":"fast"})"},
      {"only downstream marks: the root lasts 0 ms",
       {{"queue.start", 10}, {"queue.done", 20}, {"task.model.request", 30}, {"task.model.done", 40}},
       "{}",
       {},
       0,
       R"("ok")",
       R"({"lane":"fast"})"},
      {"an error fact that is not a text: outcome error, no label; mistyped facts give no labels",
       {{"answered", 7}},
       R"({"error":503,"provider":7,"model":null,"inputTokens":"12","outputTokens":-1})",
       {},
       7,
       R"("error")",
       R"({"lane":"fast"})"},
      {"an error word",
       {{"answered", 7}},
       R"({"error":"rate_limited","inputTokens":3})",
       {},
       7,
       R"("error")",
       R"({"lane":"fast","tokensIn":3,"error":"rate_limited"})"},
  };
  const tr::Instant started = std::chrono::steady_clock::now() - 10s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.about);
    std::vector<Mark> marks;
    for (const MarkIn& m : c.marks) {
      std::optional<orvex_json::Value> detail;
      if (!m.detail.empty()) detail = orvex_json::read(m.detail).value();
      marks.push_back(Mark{std::move(detail), m.name, m.at});
    }
    const orvex_json::Value facts = orvex_json::read(c.facts).value();
    // A trace name of its own per case, so that the recorder keeps every case's trace.
    const std::string trace_id = tr::fresh_id("turn-close");
    tr::Root root = tr::begin_at(tr::TraceKind::Turn, tr::Name(trace_id), trace_id,
                                 tr::Labels{.lane = tr::Lane::Fast}, started);
    ASSERT_TRUE(root.active());
    turn_trace::close(std::move(root), started, marks, facts.as_object());

    const auto line = sink->line(trace_id);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(phases(*line), c.spans);
    EXPECT_DOUBLE_EQ(num(*line, "durMs"), c.dur_ms);
    EXPECT_EQ(text_of(*line, "outcome"), c.outcome);
    EXPECT_EQ(text_of(*line, "labels"), c.labels);
  }
}

TEST_F(TurnTraceClose, InertRootRecordsNothing) {
  const std::string trace_id = tr::fresh_id("turn-inert");
  const tr::Instant started = std::chrono::steady_clock::now();
  tr::Root first = tr::begin_at(tr::TraceKind::Turn, tr::Name(trace_id), trace_id, {}, started);
  tr::Root refused = tr::begin_at(tr::TraceKind::Turn, tr::Name(trace_id), trace_id, {}, started);
  ASSERT_TRUE(first.active());
  ASSERT_FALSE(refused.active());

  const std::vector<Mark> marks = {{std::nullopt, "submitted", 5}, {std::nullopt, "answered", 9000}};
  turn_trace::close(std::move(refused), started, marks, orvex_json::Object{{"error", "auth"}});
  first.set_duration_ms(12);
  { tr::Root ending = std::move(first); }

  const auto line = sink->line(trace_id);
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(phases(*line).empty());
  EXPECT_DOUBLE_EQ(num(*line, "durMs"), 12);
  EXPECT_EQ(text_of(*line, "outcome"), R"("ok")");
}

// A turn that is started dated back, marked on a clock the test moves and filed: its trace goes
// to the recorder with the phases of its marks, named "turn" under the id "turn-" and the turn's.
TEST_F(TurnTraceClose, FilingATimelineClosesItsTrace) {
  const auto uptime = std::chrono::steady_clock::now().time_since_epoch();
  orvex_clock::ManualClock clock(std::chrono::system_clock::now() -
                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(uptime));
  clock.advance(uptime);
  Log log;

  auto turn = Timeline::started_ms_ago(true, 4000, clock);
  turn->mark("speech.end");
  turn->mark("turn.end");
  clock.advance(300ms);
  turn->mark("transcript.delivered");
  clock.advance(50ms);
  turn->mark("provider.ready");
  turn->mark_with("model.request", orvex_json::Object{{"step", 1}});
  clock.advance(400ms);
  turn->mark("model.firstToken");
  clock.advance(100ms);
  turn->mark("model.done");
  turn->fact("provider", "acme");
  turn->fact("error", "timeout");  // a failed turn is always kept
  turn->add("inputTokens", 10);
  turn->add("outputTokens", 2);
  clock.advance(10ms);
  log.record(turn);  // spoken, no lines queued: closes at once

  const auto line = sink->line("turn-" + turn->id());
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(text_of(*line, "name"), R"("turn")");
  EXPECT_EQ(text_of(*line, "kind"), R"("turn")");
  EXPECT_EQ(phases(*line), (std::vector<std::string>{
                               R"(speech.end wait 0-4000 {})",
                               R"(ingress wall 4300-4350 {})",
                               R"(reply.filed wall 4850-4860 {})",
                               R"(model.request wait 4350-4850 {"step":1,"firstTokenMs":400.0})",
                           }));
  EXPECT_DOUBLE_EQ(num(*line, "durMs"), 4860);
  EXPECT_EQ(text_of(*line, "outcome"), R"("error")");
  EXPECT_EQ(text_of(*line, "labels"),
            R"({"lane":"voice","provider":"acme","tokensIn":10,"tokensOut":2,"error":"timeout"})");
}

}  // namespace
}  // namespace orvex_telemetry::latency
