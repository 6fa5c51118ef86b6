#include "desktop/telemetry/trace_read.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/trace_files.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_telemetry::trace::read {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;
using recorder::KeepReason;

Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

std::vector<std::string> ids_of(const Value& answer) {
  std::vector<std::string> out;
  for (const Value& row : answer.find("traces")->as_array()) out.push_back(row.find("traceId")->as_string());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Owners.

TEST(TraceReadOwnerOf, FirstMatchingPrefixElseCore) {
  struct Case {
    std::string_view name;
    std::string_view owner;
  };
  const Case cases[] = {
      {"cmd.code.run", "codemode"},
      {"cmd.app.install", "packages"},
      {"cmd.apps.list", "packages"},  // "cmd.app." does not start it
      {"cmd.chat.send", "chat"},
      {"cmd.voice.start", "voice"},
      {"cmd.window.focus", "workbench"},
      {"cmd.workspace.open", "workbench"},
      {"cmd.terminal.write", "terminal"},
      {"cmd.system.state", "core"},
      {"isolate.start", "codemode"},
      {"app.load", "packages"},
      {"dev.reload", "packages"},
      {"window.open", "workbench"},
      {"workspace.switch", "workbench"},
      {"ui.main.lag", "ui"},
      {"pty.open", "terminal"},
      {"voice.call", "voice"},
      {"stt.final", "voice"},
      {"tts.speak", "voice"},
      {"model.request", "provider"},
      {"turn.end", "chat"},
      {"task.step", "chat"},
      {"mail.deliver", "agents"},
      {"ui", "core"},
      {"", "core"},
      {"model", "core"},
      {"Model.request", "core"},
      {"sqlite.query", "core"},
  };
  for (const Case& c : cases) EXPECT_EQ(owner_of(c.name), c.owner) << c.name;
}

// ---------------------------------------------------------------------------------------------
// The filter's arguments.

TEST(TraceFilterArgs, DecodeAndRefuse) {
  struct Case {
    std::string_view args;
    std::string_view error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"({"since":null,"kind":null,"lane":null,"workspace":null,"limit":null})", ""},
      {R"({"since":1.5,"kind":"turn","lane":"fast","workspace":"w","slowOnly":true,"errorsOnly":false,"limit":3})", ""},
      {R"({"slowOnly":null})", "invalid type: null, expected a boolean"},
      {R"({"errorsOnly":null})", "invalid type: null, expected a boolean"},
      {R"({"bogus":1})",
       "unknown field `bogus`, expected one of `since`, `kind`, `lane`, `workspace`, `slowOnly`, `errorsOnly`, "
       "`limit`"},
      {R"({"limit":1,"limit":2})", "duplicate field `limit`"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"since":"x"})", "invalid type: string \"x\", expected f64"},
      {R"("all")", "invalid type: string \"all\", expected struct TraceFilter"},
  };
  for (const Case& c : cases) {
    auto decoded = orvex_json::from_text<TraceFilter>(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.args << ": " << decoded.error().message;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.args;
      EXPECT_EQ(decoded.error().message, c.error) << c.args;
    }
  }
  const auto full = orvex_json::from_text<TraceFilter>(cases[2].args);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->since, 1.5);
  EXPECT_EQ(full->kind, "turn");
  EXPECT_EQ(full->lane, "fast");
  EXPECT_EQ(full->workspace, "w");
  EXPECT_TRUE(full->slow_only);
  EXPECT_FALSE(full->errors_only);
  EXPECT_EQ(full->limit, 3u);
}

TEST(TraceFilterArgs, EffectiveLimit) {
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t effective;
  };
  const Case cases[] = {{std::nullopt, 100}, {0, 1}, {1, 1}, {7, 7}, {2000, 2000}, {5000, 2000}, {UINT64_MAX, 2000}};
  for (const Case& c : cases) {
    TraceFilter f;
    f.limit = c.limit;
    EXPECT_EQ(f.effective_limit(), c.effective) << (c.limit ? *c.limit : 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Listing kept traces from a recorder of its own.

class TraceReadList : public ::testing::Test {
 protected:
  // Files a trace that started `offset` after the base instant.
  void file(std::string id, TraceKind kind, Outcome outcome, Labels labels, std::chrono::milliseconds offset,
            double dur_ms = 10.0) {
    auto trace_id = std::make_shared<const std::string>(id);
    // A name of its own: the first traces of a name count as slow.
    ASSERT_TRUE(tracer.open(trace_id, SpanId{1}, kind, Name("name-" + id), base + offset));
    tracer.end_root(id, outcome, std::move(labels), dur_ms);
  }

  double start_of(std::string_view id) {
    auto rows = tracer.rows([&](const recorder::TraceRow& r) { return r.trace_id == id; }, 1);
    EXPECT_EQ(rows.size(), 1u) << id;
    return rows.empty() ? 0 : rows[0].start_ms;
  }

  orvex_clock::ManualClock clock;
  recorder::Tracer tracer{clock};
  files_repository::TraceFiles files{std::make_shared<orvex_clock::ManualClock>()};
  const Instant base = std::chrono::steady_clock::now();
};

TEST_F(TraceReadList, FiltersNewestFirst) {
  file("a", TraceKind::Turn, Outcome::Ok, {.lane = Lane::Fast, .workspace = std::string("ws-1")}, 0ms);
  file("b", TraceKind::Task, Outcome::Error, {.lane = Lane::Task, .workspace = std::string("ws-2")}, 1s);
  file("c", TraceKind::CodeRun, Outcome::Timeout, {}, 2s);
  file("d", TraceKind::PackageCall, Outcome::Detached, {.lane = Lane::Package, .workspace = std::string("ws-1")}, 3s);
  file("e", TraceKind::Turn, Outcome::Cancelled, {.lane = Lane::Voice}, 4s);

  struct Case {
    std::string_view name;
    TraceFilter filter;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"none", {}, {"e", "d", "c", "b", "a"}},
      {"kind", {.kind = "turn"}, {"e", "a"}},
      {"kind is case-sensitive", {.kind = "Turn"}, {}},
      {"kind names no kind", {.kind = "voice"}, {}},
      {"lane", {.lane = "voice"}, {"e"}},
      {"lane names no lane", {.lane = "nope"}, {}},
      {"lane of rows with one", {.lane = "task"}, {"b"}},
      {"workspace", {.workspace = "ws-1"}, {"d", "a"}},
      {"slow only", {.slow_only = true}, {"d", "a"}},
      {"errors only, detached is not an error", {.errors_only = true}, {"e", "c", "b"}},
      {"slow and failed: none, failures are kept as errors", {.slow_only = true, .errors_only = true}, {}},
      {"since is inclusive", {.since = start_of("c")}, {"e", "d", "c"}},
      {"conditions combine", {.kind = "turn", .workspace = "ws-1"}, {"a"}},
      {"limit", {.limit = 2}, {"e", "d"}},
      {"limit 0 gives one", {.limit = 0}, {"e"}},
  };
  const KeepReason expected_reasons[] = {KeepReason::error, KeepReason::slow, KeepReason::error, KeepReason::error,
                                         KeepReason::slow};
  const auto all = tracer.rows(nullptr, 10);
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].kept, expected_reasons[i]) << all[i].trace_id;

  for (const Case& c : cases) {
    const Value answer = traces(c.filter, tracer, files);
    EXPECT_EQ(ids_of(answer), c.ids) << c.name;
    // The counts are over the whole ring, whatever the filter.
    EXPECT_EQ(orvex_json::to_string(*answer.find("kept")), R"({"slow":2,"errors":3,"sampled":0})") << c.name;
  }
}

TEST_F(TraceReadList, AnswerShapeAndLimits) {
  // Ten traces of one name build its history; the eleventh, fast and the 11th filed, is sampled.
  for (int i = 0; i < 10; ++i) {
    auto id = std::make_shared<const std::string>(fmt::format("warm-{}", i));
    ASSERT_TRUE(tracer.open(id, SpanId{1}, TraceKind::Startup, "warm", base));
    tracer.end_root(*id, Outcome::Ok, {}, 100.0);
  }
  auto sampled = std::make_shared<const std::string>("sampled");
  ASSERT_TRUE(tracer.open(sampled, SpanId{1}, TraceKind::Startup, "warm", base));
  tracer.end_root("sampled", Outcome::Ok, {}, 1.0);
  for (int i = 0; i < 139; ++i) file(fmt::format("x-{}", i), TraceKind::Workbench, Outcome::Ok, {}, 1s);

  files.configure({std::nullopt, 0, false});
  const Value answer = traces({}, tracer, files);
  std::vector<std::string> keys;
  for (const auto& [key, _] : answer.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"traces", "kept", "files"}));
  EXPECT_EQ(answer.find("traces")->as_array().size(), 100u);
  EXPECT_EQ(orvex_json::to_string(*answer.find("kept")), R"({"slow":149,"errors":0,"sampled":1})");
  EXPECT_EQ(orvex_json::to_string(*answer.find("files")), R"({"dir":null,"retentionDays":1,"enabled":false})");
  EXPECT_EQ(traces({.limit = 5000}, tracer, files).find("traces")->as_array().size(), 150u);
  EXPECT_EQ(ids_of(traces({.slow_only = true, .limit = 1}, tracer, files)), std::vector<std::string>{"x-138"});
  EXPECT_EQ(ids_of(traces({.kind = "startup", .slow_only = true}, tracer, files)).size(), 10u);

  // A row is the recorder's row as it is.
  const auto newest = tracer.rows(nullptr, 1);
  EXPECT_EQ(answer.find("traces")->as_array()[0], orvex_json::to_value(newest[0]));
}

TEST(TraceReadFileSettings, FolderAsLossyText) {
  using files_repository::FileConfig;
  EXPECT_EQ(orvex_json::to_string(file_settings(FileConfig{std::filesystem::path("/d/traces"), 7, true})),
            R"({"dir":"/d/traces","retentionDays":7,"enabled":true})");
  EXPECT_EQ(orvex_json::to_string(file_settings(FileConfig{std::filesystem::path("/d/x\xff"), 90, true})),
            "{\"dir\":\"/d/x\xEF\xBF\xBD\",\"retentionDays\":90,\"enabled\":true}");
}

TEST_F(TraceReadList, OneTraceByIdNewestFirst) {
  file("same", TraceKind::Turn, Outcome::Error, {}, 0ms, 5.0);
  file("same", TraceKind::Turn, Outcome::Timeout, {}, 1s, 6.0);
  const std::optional<Value> found = trace("same", tracer);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, json(*tracer.line("same")));
  EXPECT_EQ(found->find("outcome")->as_string(), "timeout");
  EXPECT_FALSE(trace("missing", tracer));
  EXPECT_FALSE(trace("", tracer));
}

// ---------------------------------------------------------------------------------------------
// Operations and the live view.

TEST(TraceReadOps, RowsPerNameAndReportMembers) {
  perf::Recorder recorder;
  for (int ms : {30, 10, 20}) recorder.record("model.request", std::chrono::milliseconds(ms));
  recorder.record("cmd.window.focus", 5ms);
  const Value report = json(R"({"frames":{"w":1},"stalls":[{"atMs":5,"gapMs":300}],"other":1})");

  const Value answer = ops_from(report, recorder.op_samples());
  EXPECT_EQ(orvex_json::to_string(answer),
            R"({"ops":[)"
            R"({"name":"cmd.window.focus","owner":"workbench","p50Ms":5,"p95Ms":5,"worstMs":5,"n":1,"trend":[5]},)"
            R"({"name":"model.request","owner":"provider","p50Ms":20,"p95Ms":30,"worstMs":30,"n":3,)"
            R"("trend":[30,10,20]}],)"
            R"("frames":{"w":1},"stalls":[{"atMs":5,"gapMs":300}],"resources":null,"startup":null})");

  // The live call reads the same recorder.
  const Value live_answer = ops(recorder);
  ASSERT_TRUE(live_answer.find("ops")->is_array());
  EXPECT_EQ(live_answer.find("ops")->as_array().size(), 2u);
}

class TraceReadLive : public ::testing::Test {
 protected:
  Value live_at(const Value& report, std::uint64_t now) {
    return live_from(list.snapshot(), tracer.open_now(), report, now);
  }

  perf::inflight::List list;
  orvex_clock::ManualClock clock;
  recorder::Tracer tracer{clock};
};

TEST_F(TraceReadLive, MainThreadFirstThenElsewhereThenOpenRoots) {
  list.mark_main_thread();
  perf::inflight::InFlight elsewhere;
  std::thread([&] { elsewhere = list.enter("model.request"); }).join();
  perf::inflight::InFlight on_main = list.enter("cmd.window.focus");
  ASSERT_TRUE(tracer.open(std::make_shared<const std::string>("turn-open"), SpanId{1}, TraceKind::Turn, "turn",
                          clock.steady_now()));
  clock.advance(1500ms);

  const Value answer = live_at(Value(orvex_json::Object()), 0);
  const auto& rows = answer.find("inflight")->as_array();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].find("name")->as_string(), "cmd.window.focus");
  EXPECT_EQ(rows[0].find("owner")->as_string(), "workbench");
  EXPECT_TRUE(rows[0].find("runningMs")->is_number());
  EXPECT_EQ(rows[1].find("name")->as_string(), "model.request");
  EXPECT_EQ(rows[1].find("owner")->as_string(), "provider");
  EXPECT_EQ(orvex_json::to_string(rows[2]), R"({"name":"turn","owner":"trace","runningMs":1500.0})");
  EXPECT_EQ(orvex_json::to_string(*answer.find("cpu")), R"({"corePct":null,"childrenPct":null})");
  EXPECT_TRUE(answer.find("memoryMb")->is_null());
}

TEST_F(TraceReadLive, StallsOfTheLastMinuteAndTheLatestResourceSample) {
  struct Case {
    std::string_view report;
    std::uint64_t now;
    std::string_view stalls60s;
    std::string_view cpu;
    std::string_view memory;
  };
  const Case cases[] = {
      // 60,000 ms old counts, 60,001 does not; the future counts; only unsigned integers count.
      {R"({"stalls":[{"atMs":40000},{"atMs":39999},{"atMs":100500},{"atMs":1.5},{"atMs":-5},{"atMs":"x"},{}]})", 100000,
       "2", R"({"corePct":null,"childrenPct":null})", "null"},
      {R"({"stalls":[{"atMs":0}]})", 60000, "1", R"({"corePct":null,"childrenPct":null})", "null"},
      {R"({"stalls":{"atMs":0},"resources":[]})", 0, "0", R"({"corePct":null,"childrenPct":null})", "null"},
      {R"({"resources":[{"core":{"cpu":1.0,"rssMb":10},"children":{"cpu":2.0}},)"
       R"({"core":{"cpu":12.5,"rssMb":321.4},"children":{"cpu":3.25}}]})",
       0, "0", R"({"corePct":12.5,"childrenPct":3.25})", "321.4"},
      {R"({"resources":[{"core":{"rssMb":7}}]})", 0, "0", R"({"corePct":null,"childrenPct":null})", "7"},
      {R"({"resources":"none"})", 0, "0", R"({"corePct":null,"childrenPct":null})", "null"},
  };
  for (const Case& c : cases) {
    const Value answer = live_at(json(c.report), c.now);
    EXPECT_EQ(orvex_json::to_string(*answer.find("stalls60s")), c.stalls60s) << c.report;
    EXPECT_EQ(orvex_json::to_string(*answer.find("cpu")), c.cpu) << c.report;
    EXPECT_EQ(orvex_json::to_string(*answer.find("memoryMb")), c.memory) << c.report;
    std::vector<std::string> keys;
    for (const auto& [key, _] : answer.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"inflight", "stalls60s", "cpu", "memoryMb"}));
  }
}

TEST_F(TraceReadLive, ReadsTheRecordersOwnReport) {
  perf::Recorder perf;
  perf.resources(json(R"({"core":{"cpu":30.0,"rssMb":99.5},"children":{"cpu":0.5}})"));
  perf.resources(json(R"({"core":{"cpu":4.5,"rssMb":100.0},"children":{"cpu":1.5}})"));
  const Value answer = live(perf, tracer, list);
  EXPECT_EQ(orvex_json::to_string(*answer.find("cpu")), R"({"corePct":4.5,"childrenPct":1.5})");
  EXPECT_EQ(orvex_json::to_string(*answer.find("memoryMb")), "100.0");
  EXPECT_EQ(orvex_json::to_string(*answer.find("stalls60s")), "0");
}

}  // namespace
}  // namespace orvex_telemetry::trace::read
