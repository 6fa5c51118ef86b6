#include "desktop/telemetry/trace_diagnose.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_files.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_telemetry::trace::diagnose {
namespace {

using namespace std::chrono_literals;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kCaveat1 =
    "Only slow (above their name's p95), failed and one in ten other traces are kept, so typical cases are "
    "under-represented and the kept set is not a sample of all interactions.";
constexpr std::string_view kCaveat2 =
    "Operation tables (ops) are each operation's last 256 samples since the app started, not this window.";
constexpr std::string_view kCaveat3 =
    "No kept trace matches this window and filter. That is not evidence that nothing was slow: the interaction may "
    "not have been kept, may have left memory, or may not be traced (frame paint is not attributed to a trace).";
constexpr std::string_view kCaveat4 =
    "The window starts before the oldest trace still in memory (at most the last 2,000 kept, 20 MB): anything kept "
    "earlier has left memory, or the app started later, and is only in the trace files.";
constexpr std::string_view kCaveat5 =
    "Trace files are switched off (Settings ▸ Diagnostics ▸ Traces), so nothing that left memory can be read back.";
constexpr std::string_view kNextAsk =
    "Ask when the symptom happened (or have the person repeat it), then call perf.diagnose with since set just "
    "before it.";
constexpr std::string_view kNextTurns =
    "Spoken or typed turns: system.latency() for the turn's marks (speech end, STT, first token, first audio).";
constexpr std::string_view kNextRuns =
    "Runs: jobs.get(runId) for the run's journal (each wm.* call with ms and waitMs); runIds are the codeRun trace "
    "ids and the task step's `run` label.";
constexpr std::string_view kNextAlways =
    "Freezes and deliveries: system.stalls(), system.mailRecords(), system.healthTimeline(); the whole picture: "
    "system.diagnose().";

Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.as_array()) out.push_back(v.as_string());
  return out;
}

std::vector<std::string> ids(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.as_array()) out.push_back(v.find("traceId")->as_string());
  return out;
}

std::vector<std::string> keys(const Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, _] : object.as_object()) out.push_back(key);
  return out;
}

std::string text(const Value& object, std::string_view key) { return orvex_json::to_string(*object.find(key)); }

// Evidence of hand-written records, newest first; trace files on unless told.
Evidence evidence_of(std::vector<std::string_view> records, double now_ms = 1e6) {
  Evidence e;
  for (std::string_view r : records) e.rows.push_back(json(r));
  e.files = json(R"({"dir":null,"retentionDays":7,"enabled":true})");
  e.ops = json(R"({"ops":[],"stalls":[]})");
  e.live = json(R"({"inflight":[],"stalls60s":0,"cpu":{"corePct":null,"childrenPct":null},"memoryMb":null})");
  e.now_ms = now_ms;
  e.uptime_ms = 1000;
  e.version = "1.2.3";
  return e;
}

// ---------------------------------------------------------------------------------------------
// Arguments.

TEST(TraceDiagnoseArgs, DecodeAndRefuse) {
  struct Case {
    std::string_view args;
    std::string_view error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"({"since":null,"until":null,"kind":null,"workspace":null,"task":null,"traceId":null,"limit":null})", ""},
      {R"({"since":1,"until":2.5,"kind":"turn","workspace":"w","task":"t","traceId":"x","limit":0})", ""},
      {R"({"other":1})",
       "unknown field `other`, expected one of `since`, `until`, `kind`, `workspace`, `task`, `traceId`, `limit`"},
      {R"({"since":1,"since":2})", "duplicate field `since`"},
      {R"({"since":"yesterday"})", "invalid type: string \"yesterday\", expected f64"},
      {R"({"limit":-3})", "invalid value: integer `-3`, expected u64"},
      {R"({"limit":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"(7)", "invalid type: integer `7`, expected struct DiagnoseArgs"},
  };
  for (const Case& c : cases) {
    auto decoded = orvex_json::from_text<DiagnoseArgs>(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.args << ": " << decoded.error().message;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.args;
      EXPECT_EQ(decoded.error().message, c.error) << c.args;
    }
  }
  const std::pair<std::optional<std::uint64_t>, std::size_t> limits[] = {
      {std::nullopt, 5}, {0, 1}, {3, 3}, {20, 20}, {100, 20}};
  for (const auto& [limit, effective] : limits) EXPECT_EQ(DiagnoseArgs{.limit = limit}.effective_limit(), effective);
}

// ---------------------------------------------------------------------------------------------
// Traces filed into a recorder of its own.

struct ChildSpan {
  std::uint64_t id;
  std::uint64_t parent;
  const char* name;
  double at_ms;  // after the trace's start
  double dur_ms;
  SpanKind kind = SpanKind::Wall;
  Outcome outcome = Outcome::Ok;
  Labels labels{};
};

class TraceDiagnoseRecorded : public ::testing::Test {
 protected:
  TraceDiagnoseRecorded() {
    file("turn-1", TraceKind::Turn, "turn", 0ms, 1000, Outcome::Ok, {.workspace = std::string("ws-1")},
         {
             {2, 1, "model", 0, 700, SpanKind::Wait, Outcome::Ok, said("first token late")},
             {3, 2, "retry", 0, 100, SpanKind::Wall, Outcome::Ok, said("rate limited")},
             {4, 2, "hedge", 100, 50, SpanKind::Wall, Outcome::Ok, said("second provider")},
             {5, 2, "stream", 150, 20, SpanKind::Wall, Outcome::Error, said("socket closed", "socket")},
             {6, 3, "dns", 0, 10, SpanKind::Wall, Outcome::Timeout, said("lookup slow")},
             {7, 1, "tools", 700, 200},
             {8, 7, "parse", 700, 5},
         });
    Labels step = said("exit 1", "tool_failed");
    step.run = "run-9";
    file("task-42", TraceKind::Task, "task", 2000ms, 300, Outcome::Error, {.error = std::string("tool_failed")},
         {{2, 1, "step", 0, 250, SpanKind::Wall, Outcome::Error, step}});
    file("wb-3", TraceKind::Workbench, "window.open", 3000ms, 80, Outcome::Ok, {}, {});
    file("code-4", TraceKind::CodeRun, "code", 4000ms, 400, Outcome::Ok, {},
         {{2, 1, "compile", 0, 150, SpanKind::Wait, Outcome::Ok, said("cache miss")}});
    file("turn-5", TraceKind::Turn, "turn", 5000ms, 600, Outcome::Ok, {.workspace = std::string("ws-2")},
         {{2, 1, "model", 0, 600}}, {"task-42"});
    file("turn-6", TraceKind::Turn, "turn", 6000ms, 40.5, Outcome::Detached, {}, {});
  }

  static Labels said(const char* detail, std::optional<std::string> error = std::nullopt) {
    return Labels{.error = std::move(error), .detail = std::string(detail)};
  }

  void file(std::string id, TraceKind kind, const char* name, std::chrono::milliseconds offset, double dur_ms,
            Outcome outcome, Labels labels, std::vector<ChildSpan> spans, std::vector<std::string> links = {}) {
    auto trace_id = std::make_shared<const std::string>(id);
    const Instant start = base + offset;
    ASSERT_TRUE(tracer.open(trace_id, SpanId{1}, kind, Name::of_static(name), start));
    const double start_ms = round_ms(unix_ms(start));
    starts[id] = start_ms;
    for (const ChildSpan& s : spans) {
      tracer.push(Span{trace_id, SpanId{s.id}, SpanId{s.parent}, Name::of_static(s.name), s.kind, start_ms + s.at_ms,
                       s.dur_ms, s.outcome, s.labels});
    }
    for (const std::string& to : links) tracer.link(id, to, LinkWhy::TaskOf);
    tracer.end_root(id, outcome, std::move(labels), dur_ms);
  }

  Value diagnose(const DiagnoseArgs& args = {}) { return digest(args, gather("9.9.9", tracer, files, perf)); }

  orvex_clock::ManualClock clock;
  recorder::Tracer tracer{clock};
  files_repository::TraceFiles files{std::make_shared<orvex_clock::ManualClock>()};
  perf::Recorder perf;
  // An hour ago, so that every trace started before the gathering.
  const Instant base = std::chrono::steady_clock::now() - 1h;
  std::map<std::string, double> starts;
};

TEST_F(TraceDiagnoseRecorded, GatherTakesEveryKeptLineNewestFirst) {
  const Evidence e = gather("9.9.9", tracer, files, perf);
  std::vector<std::string> held;
  for (const Value& r : e.rows) held.push_back(r.find("traceId")->as_string());
  EXPECT_EQ(held, (std::vector<std::string>{"turn-6", "turn-5", "code-4", "wb-3", "task-42", "turn-1"}));
  EXPECT_EQ(e.rows[1], json(*tracer.line("turn-5")));
  EXPECT_EQ(orvex_json::to_string(e.files), R"({"dir":null,"retentionDays":7,"enabled":true})");
  EXPECT_TRUE(e.ops.find("ops")->is_array());
  EXPECT_TRUE(e.live.find("inflight")->is_array());
  EXPECT_EQ(e.version, "9.9.9");
  EXPECT_GT(e.now_ms, starts["turn-6"]);

  // A trace id filed again is held once, as its newest line.
  file("turn-6", TraceKind::Turn, "turn", 7000ms, 41, Outcome::Error, {}, {});
  const Evidence again = gather("9.9.9", tracer, files, perf);
  ASSERT_EQ(again.rows.size(), 6u);
  EXPECT_EQ(again.rows[0].find("outcome")->as_string(), "error");
}

TEST_F(TraceDiagnoseRecorded, FindingsStagesAndFailures) {
  const Value d = diagnose();
  EXPECT_EQ(keys(d), (std::vector<std::string>{"version", "window", "coverage", "findings", "slowest", "failed",
                                               "byKind", "ops", "stalls", "live", "sources", "next"}));
  EXPECT_EQ(text(d, "version"), R"("9.9.9")");
  EXPECT_TRUE(d.find("window")->find("sinceMs")->is_null());

  const Value& coverage = *d.find("coverage");
  EXPECT_EQ(text(coverage, "held"), "6");
  EXPECT_EQ(text(coverage, "matched"), "6");
  EXPECT_EQ(coverage.find("oldestHeldMs")->to_f64(), starts["turn-1"]);
  EXPECT_EQ(coverage.find("newestHeldMs")->to_f64(), starts["turn-6"]);
  EXPECT_EQ(text(coverage, "windowStartsBeforeMemory"), "false");
  EXPECT_EQ(texts(*coverage.find("caveats")), (std::vector<std::string>{std::string(kCaveat1), std::string(kCaveat2)}));

  // The longest first; a trace of only its root has no finding.
  EXPECT_EQ(ids(*d.find("slowest")), (std::vector<std::string>{"turn-1", "turn-5", "code-4", "task-42", "wb-3"}));
  EXPECT_EQ(orvex_json::to_string(*d.find("findings")),
            R"j([{"observed":"turn turn-1 took 1000 ms; model accounts for 530 ms (53%), time spent waiting )j"
            R"j((first token late; retry: rate limited; hedge: second provider; stream: socket closed)",)j"
            R"("traceId":"turn-1","stage":"model","stageMs":530.0,"share":0.53},)"
            R"j({"observed":"turn turn-5 took 600 ms; model accounts for 600 ms (100%)",)j"
            R"("traceId":"turn-5","stage":"model","stageMs":600.0,"share":1.0},)"
            // 62.5 % is written as 62: halves go to the even neighbour.
            R"j({"observed":"codeRun code-4 took 400 ms; (unattributed) accounts for 250 ms (62%)",)j"
            R"j("traceId":"code-4","stage":"(unattributed)","stageMs":250.0,"share":0.625},)j"
            R"j({"observed":"task task-42 took 300 ms; step accounts for 250 ms (83%) (exit 1)",)j"
            R"("traceId":"task-42","stage":"step","stageMs":250.0,"share":0.833}])");

  const Value& turn = d.find("slowest")->as_array()[0];
  EXPECT_EQ(keys(turn), (std::vector<std::string>{"traceId", "kind", "name", "startMs", "durMs", "outcome", "kept",
                                                  "unattributedMs", "droppedSpans", "labels", "links", "stages"}));
  EXPECT_EQ(turn.find("startMs")->to_f64(), starts["turn-1"]);
  EXPECT_EQ(text(turn, "kept"), R"("slow")");
  EXPECT_EQ(text(turn, "unattributedMs"), "100.0");
  EXPECT_EQ(text(turn, "droppedSpans"), "0");
  EXPECT_EQ(text(turn, "labels"), R"({"workspace":"ws-1"})");
  EXPECT_EQ(text(turn, "stages"),
            R"([{"name":"model","parent":"turn","kind":"wait","durMs":700.0,"selfMs":530.0,"outcome":"ok",)"
            R"("labels":{"detail":"first token late"}},)"
            R"({"name":"tools","parent":"turn","kind":"wall","durMs":200.0,"selfMs":195.0,"outcome":"ok","labels":{}},)"
            R"({"name":"retry","parent":"model","kind":"wall","durMs":100.0,"selfMs":90.0,"outcome":"ok",)"
            R"("labels":{"detail":"rate limited"}},)"
            R"({"name":"hedge","parent":"model","kind":"wall","durMs":50.0,"selfMs":50.0,"outcome":"ok",)"
            R"("labels":{"detail":"second provider"}},)"
            R"({"name":"stream","parent":"model","kind":"wall","durMs":20.0,"selfMs":20.0,"outcome":"error",)"
            R"("labels":{"error":"socket","detail":"socket closed"}}])");
  EXPECT_EQ(text(d.find("slowest")->as_array()[1], "links"), R"([{"traceId":"task-42","why":"taskOf"}])");
  EXPECT_EQ(text(d.find("slowest")->as_array()[4], "stages"), "[]");

  // Detached is not a failure; the root span counts among the failed spans.
  const Array& failed = d.find("failed")->as_array();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(keys(failed[0]),
            (std::vector<std::string>{"traceId", "kind", "name", "startMs", "durMs", "outcome", "spans"}));
  EXPECT_EQ(text(failed[0], "traceId"), R"("task-42")");
  EXPECT_EQ(text(failed[0], "spans"), R"([{"name":"task","outcome":"error","error":"tool_failed","detail":null},)"
                                      R"({"name":"step","outcome":"error","error":"tool_failed","detail":"exit 1"}])");

  EXPECT_EQ(text(d, "byKind"), R"({"codeRun":{"n":1,"p50Ms":400,"p95Ms":400,"worstMs":400},)"
                               R"("task":{"n":1,"p50Ms":300,"p95Ms":300,"worstMs":300},)"
                               R"("turn":{"n":3,"p50Ms":600,"p95Ms":1000,"worstMs":1000},)"
                               R"("workbench":{"n":1,"p50Ms":80,"p95Ms":80,"worstMs":80}})");
  EXPECT_EQ(text(d, "sources"), R"(["perf.traces","perf.trace","perf.ops","perf.live","perf.settings"])");
  EXPECT_EQ(texts(*d.find("next")),
            (std::vector<std::string>{std::string(kNextTurns), std::string(kNextRuns), std::string(kNextAlways)}));
}

TEST_F(TraceDiagnoseRecorded, Selection) {
  struct Case {
    std::string_view name;
    DiagnoseArgs args;
    std::vector<std::string> slowest;
  };
  const std::vector<Case> cases = {
      {"kind", {.kind = "turn"}, {"turn-1", "turn-5", "turn-6"}},
      {"workspace label", {.workspace = "ws-1"}, {"turn-1"}},
      {"task by its trace id, without a task label", {.task = "42"}, {"task-42"}},
      {"trace id or linked to it", {.trace_id = "task-42"}, {"turn-5", "task-42"}},
      {"since: only traces still running then", {.since = starts["turn-5"]}, {"turn-5", "turn-6"}},
      {"since: a trace started before but ending inside counts",
       {.since = starts["code-4"] + 100},
       {"turn-5", "code-4", "turn-6"}},
      {"until is inclusive", {.until = starts["wb-3"]}, {"turn-1", "task-42", "wb-3"}},
      {"until: a trace starting after it does not count", {.until = starts["wb-3"] - 0.001}, {"turn-1", "task-42"}},
      {"limit 0 gives one", {.limit = 0}, {"turn-1"}},
      {"conditions combine", {.kind = "turn", .workspace = "ws-2"}, {"turn-5"}},
  };
  for (const Case& c : cases) {
    const Value d = diagnose(c.args);
    EXPECT_EQ(ids(*d.find("slowest")), c.slowest) << c.name;
    if (!c.args.limit) {
      EXPECT_EQ(d.find("coverage")->find("matched")->to_u64(), c.slowest.size()) << c.name;
    }
  }
  EXPECT_EQ(diagnose({.limit = 0}).find("findings")->as_array().size(), 1u);
  // A task argument points at runs even when no task trace matched.
  EXPECT_EQ(texts(*diagnose({.kind = "workbench", .task = "none"}).find("next")),
            (std::vector<std::string>{std::string(kNextAsk), std::string(kNextRuns), std::string(kNextAlways)}));
}

// ---------------------------------------------------------------------------------------------
// Coverage, caveats and next steps.

TEST(TraceDiagnoseDigest, AnEmptyRecorder) {
  orvex_clock::ManualClock clock;
  recorder::Tracer tracer{clock};
  files_repository::TraceFiles files{std::make_shared<orvex_clock::ManualClock>()};
  files.configure({std::nullopt, 7, false});
  perf::Recorder perf;
  const Value d = digest({}, gather("0.1", tracer, files, perf));

  const Value& coverage = *d.find("coverage");
  EXPECT_EQ(orvex_json::to_string(coverage),
            fmt::format(R"({{"held":0,"matched":0,"oldestHeldMs":null,"newestHeldMs":null,)"
                        R"("windowStartsBeforeMemory":false,)"
                        R"("files":{{"dir":null,"retentionDays":7,"enabled":false}},"caveats":["{}","{}","{}","{}"]}})",
                        kCaveat1, kCaveat2, kCaveat3, kCaveat5));
  for (std::string_view key : {"findings", "slowest", "failed"}) EXPECT_EQ(text(d, key), "[]") << key;
  EXPECT_EQ(text(d, "byKind"), "{}");
  EXPECT_EQ(text(d, "stalls"), R"({"n":0,"worst":[]})");
  EXPECT_EQ(texts(*d.find("next")), (std::vector<std::string>{std::string(kNextAsk), std::string(kNextAlways)}));
  EXPECT_TRUE(d.find("window")->find("untilMs")->is_number());
}

TEST(TraceDiagnoseDigest, CaveatsAndNextSteps) {
  const std::vector<std::string_view> held = {
      R"({"traceId":"b","kind":"workbench","startMs":2000,"durMs":1,"droppedSpans":3})",
      R"({"traceId":"a","kind":"workbench","startMs":1000,"durMs":1,"droppedSpans":"3"})",
  };
  struct Case {
    std::string_view name;
    DiagnoseArgs args;
    std::string_view files;
    std::vector<std::string> caveats;
    std::vector<std::string> next;
  };
  const std::string dropped =
      "1 matching trace(s) dropped spans (past the cap, or ended after the trace was filed); their stages are "
      "incomplete.";
  const std::string older =
      "Older traces: the trace files /d/traces/YYYY-MM-DD.jsonl (UTC), one trace per line; ask the person or a "
      "coding agent to read them.";
  const std::string c1(kCaveat1), c2(kCaveat2), c3(kCaveat3), c4(kCaveat4), c5(kCaveat5);
  const std::string ask(kNextAsk), always(kNextAlways);
  const std::vector<Case> cases = {
      {"since at the oldest", {.since = 1000}, R"({"enabled":true})", {c1, c2, dropped}, {always}},
      {"since before the oldest", {.since = 999.5}, R"({"enabled":true})", {c1, c2, c4, dropped}, {always}},
      {"files off", {}, R"({"enabled":false,"dir":"/d/traces"})", {c1, c2, c5, dropped}, {always}},
      {"enabled must be the boolean true", {}, R"({"enabled":"true"})", {c1, c2, c5, dropped}, {always}},
      {"trace id not held",
       {.trace_id = "task-7"},
       R"({"dir":"/d/traces","enabled":true})",
       {c1, c2, c3, "Trace task-7 is not in memory; read it from the trace files for its day."},
       {ask, older, always}},
      {"nothing held and no folder", {.kind = "turn"}, R"({"dir":null,"enabled":true})", {c1, c2, c3}, {ask, always}},
      {"before memory and nothing selected",
       {.since = 5, .until = 10},
       R"({"dir":"/d/traces","enabled":false})",
       {c1, c2, c3, c4, c5},
       {ask, always}},
  };
  for (const Case& c : cases) {
    Evidence e = evidence_of(held);
    e.files = json(c.files);
    const Value d = digest(c.args, e);
    EXPECT_EQ(texts(*d.find("coverage")->find("caveats")), c.caveats) << c.name;
    EXPECT_EQ(texts(*d.find("next")), c.next) << c.name;
    EXPECT_EQ(*d.find("coverage")->find("files"), e.files) << c.name;
  }
  EXPECT_EQ(text(*digest({.since = 999.5}, evidence_of(held)).find("coverage"), "windowStartsBeforeMemory"), "true");
  EXPECT_EQ(text(*digest({.since = 999.5}, evidence_of(held)).find("window"), "sinceMs"), "999.5");
}

TEST(TraceDiagnoseDigest, LimitsAndDurationsByKind) {
  std::vector<std::string> owned;
  for (int i = 0; i < 25; ++i) {
    owned.push_back(fmt::format(R"({{"traceId":"r-{}","kind":"task","startMs":{},"durMs":{}}})", i, i, i));
  }
  std::vector<std::string_view> many(owned.begin(), owned.end());
  EXPECT_EQ(digest({.limit = 100}, evidence_of(many)).find("slowest")->as_array().size(), 20u);
  EXPECT_EQ(digest({}, evidence_of(many)).find("slowest")->as_array().size(), 5u);

  const Evidence e = evidence_of({
      R"({"kind":"turn","durMs":5})",
      R"({"kind":"task","durMs":10})",
      R"({"kind":"task","durMs":40})",
      R"({"kind":"task","durMs":30})",
      R"({"kind":"task","durMs":20})",
      R"({"durMs":2.5})",
      R"({"kind":null,"durMs":-1})",
      R"({"kind":3,"durMs":"x"})",
      R"({"kind":"turn","durMs":1.49})",
  });
  EXPECT_EQ(text(digest({}, e), "byKind"), R"({"task":{"n":4,"p50Ms":20,"p95Ms":40,"worstMs":40},)"
                                           R"("turn":{"n":2,"p50Ms":1,"p95Ms":5,"worstMs":5},)"
                                           R"("unknown":{"n":3,"p50Ms":0,"p95Ms":3,"worstMs":3}})");
}

TEST(TraceDiagnoseDigest, StallsOfTheWindow) {
  // Process start in trace time: 1,000,000 − 100,000 = 900,000.
  Evidence e = evidence_of({}, 1'000'000);
  e.uptime_ms = 100'000;
  e.ops = json(R"({"ops":[],"stalls":[)"
               R"({"atMs":49999,"gapMs":900,"webview":"host-ui","before":"a"},)"
               R"({"atMs":50000,"gapMs":300,"webview":"host-ui","before":"b"},)"
               R"({"atMs":50000.4444,"gapMs":500},)"
               R"({"atMs":52000,"gapMs":100},)"
               R"({"atMs":53000},)"
               R"({"atMs":54000,"gapMs":700},)"
               R"({"atMs":55000,"gapMs":600},)"
               R"({"atMs":"56000","gapMs":9999},)"
               R"({"gapMs":9999},)"
               R"({"atMs":60000,"gapMs":200},)"
               R"({"atMs":60001,"gapMs":800}]})");
  const Value d = digest({.since = 950'000, .until = 960'000}, e);
  EXPECT_EQ(text(d, "stalls"), R"({"n":7,"worst":[)"
                               R"({"atMs":954000.0,"gapMs":700,"webview":null,"before":null},)"
                               R"({"atMs":955000.0,"gapMs":600,"webview":null,"before":null},)"
                               R"({"atMs":950000.444,"gapMs":500,"webview":null,"before":null},)"
                               R"({"atMs":950000.0,"gapMs":300,"webview":"host-ui","before":"b"},)"
                               R"({"atMs":960000.0,"gapMs":200,"webview":null,"before":null}]})");
  // Without bounds every stall with a number for its time counts.
  EXPECT_EQ(digest({}, e).find("stalls")->find("n")->to_u64(), 9u);
}

TEST(TraceDiagnoseDigest, OperationsAndLiveAreCopiedAndCut) {
  Evidence e = evidence_of({});
  Array ops;
  for (int i = 0; i < 12; ++i) {
    ops.push_back(json(fmt::format(R"({{"name":"op-{}","owner":"core","p50Ms":1,"p95Ms":{},"worstMs":9,"n":2,)"
                                   R"("trend":[1,2]}})",
                                   i, i % 4)));
  }
  ops.push_back(json(R"({"name":"odd"})"));
  e.ops = Value(Object{{"ops", Value(std::move(ops))}});
  e.live = json(R"({"inflight":[)"
                R"({"name":"a","owner":"core","runningMs":1},{"name":"b","owner":"ui","runningMs":7},)"
                R"({"name":"c","owner":"trace","runningMs":7.5},{"name":"d","owner":"core"},)"
                R"({"name":"e","owner":"core","runningMs":3},{"name":"f","owner":"core","runningMs":7},)"
                R"({"name":"g","owner":"core","runningMs":2}],)"
                R"("stalls60s":2,"cpu":{"corePct":12.5,"childrenPct":1.0}})");
  const Value d = digest({}, e);
  std::vector<std::string> names;
  for (const Value& row : d.find("ops")->as_array()) names.push_back(row.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"op-3", "op-7", "op-11", "op-2", "op-6", "op-10", "op-1", "op-5", "op-9",
                                             "op-0"}));
  EXPECT_EQ(orvex_json::to_string(d.find("ops")->as_array()[0]),
            R"({"name":"op-3","owner":"core","p50Ms":1,"p95Ms":3,"worstMs":9,"n":2})");
  EXPECT_EQ(text(d, "live"),
            R"({"inflight":[{"name":"c","owner":"trace","runningMs":7.5},{"name":"b","owner":"ui","runningMs":7},)"
            R"({"name":"f","owner":"core","runningMs":7},{"name":"e","owner":"core","runningMs":3},)"
            R"({"name":"g","owner":"core","runningMs":2}],)"
            R"("stalls60s":2,"cpu":{"corePct":12.5,"childrenPct":1.0},"memoryMb":null})");
}

// ---------------------------------------------------------------------------------------------
// Records that are not what they should be.

TEST(TraceDiagnoseDigest, SpanTreesThatLoopEnd) {
  // B and A name each other as parent; C is its own parent and shares its id with "retry".
  const Value record =
      json(R"({"traceId":"cyc","kind":"turn","startMs":1,"durMs":500,"unattributedMs":0,"spans":[)"
           R"({"spanId":"s-1","parent":null,"name":"cyc","durMs":500},)"
           R"({"spanId":"s-2","parent":"s-3","name":"A","kind":"wall","durMs":300},)"
           R"({"spanId":"s-3","parent":"s-2","name":"B","durMs":100},)"
           R"({"spanId":"s-4","parent":"s-4","name":"C","durMs":80,"outcome":"timeout",)"
           R"("labels":{"detail":"late"}},)"
           R"({"spanId":"s-5","parent":"s-2","name":"D","durMs":50,"outcome":"error",)"
           R"("labels":{"detail":"boom"}},)"
           R"({"spanId":"s-4","parent":"s-2","name":"retry","durMs":20,"labels":{"detail":"again"}}]})");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Value& row : stages(record))
    rows.emplace_back(text(row, "name"), text(row, "parent") + " " + text(row, "selfMs"));
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{R"("A")", R"("B" 130.0)"},
                                                                    {R"("D")", R"("A" 50.0)"},
                                                                    {R"("B")", R"("A" 0.0)"},
                                                                    {R"("C")", R"("C" 0.0)"},
                                                                    {R"("retry")", R"("A" 0.0)"}}));
  const Value d = digest({}, evidence_of({orvex_json::to_string(record)}, 1e6));
  ASSERT_EQ(d.find("findings")->as_array().size(), 1u);
  EXPECT_EQ(text(d.find("findings")->as_array()[0], "observed"),
            R"j("turn cyc took 500 ms; A accounts for 130 ms (26%) (D: boom; retry: again; C: late)")j");
}

TEST(TraceDiagnoseDigest, MissingAndMistypedFieldsNeverFail) {
  const Evidence e = evidence_of({
      R"({})",
      R"({"traceId":5,"kind":7,"durMs":"slow","startMs":"x","spans":"none","links":3,"labels":[],)"
      R"("droppedSpans":-2,"outcome":1,"kept":"slow"})",
      R"({"traceId":"t","kind":"turn","durMs":-5,"outcome":"error","unattributedMs":"y","spans":)"
      R"([1,null,"s",{"parent":"s-1"},{"spanId":null,"parent":{"a":1},"durMs":"x"}]})",
      R"([1,2])",
      R"({"spans":[{"spanId":"s-1","parent":null},)"
      R"({"spanId":"s-2","parent":"s-1","name":7,"kind":"wait","durMs":true,"labels":{"detail":5}}],"durMs":0})",
      R"({"traceId":"l","links":[1,{"traceId":7},{"traceId":"x"}],"labels":{"task":3,"workspace":null}})",
  });
  const Value d = digest({.limit = 10}, e);
  EXPECT_EQ(text(*d.find("coverage"), "held"), "6");
  EXPECT_EQ(text(*d.find("coverage"), "oldestHeldMs"), "null");
  EXPECT_EQ(d.find("slowest")->as_array().size(), 6u);
  EXPECT_EQ(orvex_json::to_string(summary(e.rows[1])),
            R"({"traceId":5,"kind":7,"name":null,"startMs":"x","durMs":"slow","outcome":1,"kept":"slow",)"
            R"("unattributedMs":null,"droppedSpans":0,"labels":[],"links":3,"stages":[]})");
  EXPECT_EQ(orvex_json::to_string(summary(e.rows[3])),
            R"({"traceId":null,"kind":null,"name":null,"startMs":null,"durMs":null,"outcome":null,"kept":null,)"
            R"("unattributedMs":null,"droppedSpans":0,"labels":null,"links":null,"stages":[]})");
  EXPECT_EQ(orvex_json::to_string(failure(e.rows[2])),
            R"({"traceId":"t","kind":"turn","name":null,"startMs":null,"durMs":-5,"outcome":"error","spans":[]})");
  EXPECT_EQ(text(d, "failed"), "[" + orvex_json::to_string(failure(e.rows[2])) + "]");
  EXPECT_EQ(text(d, "byKind"),
            R"({"turn":{"n":1,"p50Ms":0,"p95Ms":0,"worstMs":0},"unknown":{"n":5,"p50Ms":0,"p95Ms":0,"worstMs":0}})");
  EXPECT_EQ(orvex_json::to_string(d.find("findings")->as_array()),
            R"j([{"observed":"trace  took 0 ms;  accounts for 0 ms (0%), time spent waiting","traceId":null,)j"
            R"("stage":"","stageMs":0.0,"share":0.0},)"
            R"j({"observed":"turn t took -5 ms;  accounts for 0 ms (0%)","traceId":"t","stage":"","stageMs":0.0,)j"
            R"("share":0.0}])");

  // Filters over mistyped fields select nothing rather than fail.
  for (const DiagnoseArgs& args : {DiagnoseArgs{.workspace = "w"}, DiagnoseArgs{.task = "3"},
                                   DiagnoseArgs{.trace_id = "7"}, DiagnoseArgs{.kind = "7"}}) {
    EXPECT_EQ(text(*digest(args, e).find("coverage"), "matched"), "0");
  }
  EXPECT_EQ(ids(*digest({.trace_id = "x"}, e).find("slowest")), std::vector<std::string>{"l"});
  EXPECT_TRUE(stages(Value()).empty());
  EXPECT_EQ(orvex_json::to_string(failure(Value("x"))),
            R"({"traceId":null,"kind":null,"name":null,"startMs":null,"durMs":null,"outcome":null,"spans":[]})");
}

}  // namespace
}  // namespace orvex_telemetry::trace::diagnose
